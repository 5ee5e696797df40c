#!/usr/bin/env python3
"""Serving behind a cache: kesthost synchronises through Varnish (the VCL
the publisher writes) in front of the nginx of a published catalogue. The
second synchronisation is answered from the cache, a republished catalogue
stays unseen while the cached replies are fresh, and reaches the host once
their max-age has passed. nginx, Varnish and the host run on 127.0.0.1 in a
temporary folder and are stopped after the test.

  varnish_test.py --host KESTHOST --library LIBKESTNET
"""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import static_site  # noqa: E402
import varnish_cache  # noqa: E402

HOST = LIBRARY = None
MAX_AGE = 4  # seconds: short, and long enough for three runs of the host

KEST_XML = """<?xml version="1.0"?>\r
<HOST url="{url}">\r
\t<PID obj="list" id="1001" edition="2"/>\r
\t<TID obj="fields"/>\r
</HOST>\r
<KEYWORDS>\r
\t<KEYWORD id="1" name="title"/>\r
\t<KEYWORD id="2" name="body"/>\r
</KEYWORDS>\r
<TIPS>\r
</TIPS>\r
"""


def catalogue(tips):
    return json.dumps({"products": {"1001": {"editions": ["2"],
                                             "tips": tips}}}).encode()


FIRST = catalogue({"57": {"title": "Welcome", "body": "Press F1"},
                   "58": {"title": "Update ready", "body": "Restart now"}})
NEXT = catalogue({"57": {"title": "Welcome back", "body": "Press F2"},
                  "60": {"title": "New", "body": "Fresh"}})
FIRST_TIPS = ("tip ids (ANSI): 57 58\n", "tip 57\n  1: Welcome\n")
NEXT_TIPS = ("tip ids (ANSI): 57 60\n", "tip 57\n  1: Welcome back\n")
REQUESTS = 3  # the list and two tips


class BehindVarnish(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestnet-varnish-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)  # nginx's and Varnish's users read it
        self.site = static_site.StaticSite(
            os.path.join(self.folder, "site"),
            publish_options=["--max-age", str(MAX_AGE)])
        self.site.start(FIRST)
        self.addCleanup(self.site.stop)
        self.cache = varnish_cache.VarnishCache(
            os.path.join(self.folder, "cache"), self.site.outdir,
            self.site.port)
        self.cache.start()
        self.addCleanup(self.cache.stop)
        self.host = os.path.join(self.folder, "host")
        os.mkdir(self.host)
        shutil.copy(HOST, self.host)
        shutil.copy(LIBRARY, os.path.join(self.host, "libkestnet.so"))
        with open(os.path.join(self.host, "kest.xml"), "w", newline="",
                  encoding="ascii") as out:
            out.write(KEST_XML.format(url=self.cache.base_url))

    def sync(self):
        """kesthost's tips after one synchronisation, and how many of its
        requests the cache answered and passed to the origin."""
        before = self.cache.counters("MAIN.cache_hit", "MAIN.backend_req")
        done = subprocess.run(
            [os.path.join(self.host, os.path.basename(HOST)), "sync",
             "--keywords", "1,2"], cwd=self.host, capture_output=True,
            text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        # A worker adds its counts to the shared ones when it goes idle, so
        # they can trail the replies by a moment: wait, bounded, until every
        # request of the sync shows as a hit or a fetch.
        deadline = time.monotonic() + 5
        while True:
            after = self.cache.counters("MAIN.cache_hit", "MAIN.backend_req")
            hits = after["MAIN.cache_hit"] - before["MAIN.cache_hit"]
            fetched = after["MAIN.backend_req"] - before["MAIN.backend_req"]
            if hits + fetched >= REQUESTS or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        return done.stdout.partition("== after\n")[2], hits, fetched

    def assertServes(self, tips, expected):
        for text in expected:
            self.assertIn(text, tips)

    def test_the_cache_answers_until_max_age_then_the_republished_tips(self):
        tips, hits, fetched = self.sync()
        cached_at = time.monotonic()
        self.assertServes(tips, FIRST_TIPS)
        self.assertEqual((hits, fetched), (0, REQUESTS))

        tips, hits, fetched = self.sync()
        self.assertServes(tips, FIRST_TIPS)
        self.assertEqual((hits, fetched), (REQUESTS, 0))

        self.site.publish(NEXT)
        tips, hits, fetched = self.sync()
        if time.monotonic() - cached_at < MAX_AGE:
            self.assertServes(tips, FIRST_TIPS)
            self.assertEqual((hits, fetched), (REQUESTS, 0))
        elif fetched > 0:
            # A slow run straddled the max-age: what it fetched again is
            # cached anew from its end on.
            cached_at = time.monotonic()

        time.sleep(max(0.0, cached_at + MAX_AGE + 0.5 - time.monotonic()))
        tips, hits, fetched = self.sync()
        self.assertServes(tips, NEXT_TIPS)
        self.assertNotIn("tip 58\n", tips)
        self.assertEqual(hits, 0)

    def test_the_key_is_the_query_and_the_headers_are_the_origins(self):
        def get(target, method="GET"):
            connection = http.client.HTTPConnection("127.0.0.1",
                                                    self.cache.port, 10)
            try:
                connection.putrequest(method, target, skip_host=True,
                                      skip_accept_encoding=True)
                connection.putheader("Host", "tips.example.com")
                connection.endheaders()
                reply = connection.getresponse()
                return reply.status, reply.read(), reply
            finally:
                connection.close()

        one = get("/fields?tid=57")
        two = get("/fields?tid=58")
        self.assertEqual(one[:2], (200, b"\xeatitle=Welcome*body=Press F1\xea"))
        self.assertEqual(two[:2],
                         (200, b"\xeatitle=Update ready*body=Restart now\xea"))
        self.assertEqual(one[2].getheader("Cache-Control"),
                         f"public, max-age={MAX_AGE}")
        self.assertEqual(one[2].getheader("Content-Type"),
                         "application/octet-stream")
        self.assertEqual(get("/fields?tid=57", "HEAD")[0], 200)
        for method in ("POST", "PUT", "DELETE", "PURGE"):
            self.assertEqual(get("/fields?tid=57", method)[:2], (404, b""),
                             method)
        self.assertEqual(get("/fields?tid=99")[:2], (404, b""))


class DocumentedCommand(unittest.TestCase):
    def test_the_command_of_the_docs_serves_from_loopback_as_typed(self):
        # The line of docs/publishing.md, run from the folder that holds
        # OUTDIR with a port of this test's and a working folder of its own.
        with open(os.path.join(HERE, "..", "..", "docs", "publishing.md"),
                  encoding="utf-8") as docs:
            command = next(line for line in docs.read().splitlines()
                           if line.startswith("varnishd -F "))
        self.assertIn("-a 127.0.0.1:6081 ", command)
        folder = tempfile.mkdtemp(prefix="kestnet-varnish-docs-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        site = static_site.StaticSite(os.path.join(folder, "served"))
        site.start(FIRST)
        self.addCleanup(site.stop)
        port = static_site.free_port()
        typed = command.replace("OUTDIR", "served/site").replace(
            "127.0.0.1:6081", f"127.0.0.1:{port}")
        typed += f" -n {folder}/work" + (" -j none" if os.getuid() else "")
        process = subprocess.Popen(["sh", "-c", "exec " + typed], cwd=folder,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.addCleanup(static_site.stop_group, process)
        deadline = time.monotonic() + 30
        while not static_site.answers(port):
            self.assertIsNone(process.poll(), typed)
            self.assertLess(time.monotonic(), deadline, typed)
            time.sleep(0.1)
        listening = subprocess.run(
            ["varnishadm", "-n", f"{folder}/work", "-t", "5",
             "debug.listen_address"], capture_output=True, text=True,
            timeout=30).stdout
        self.assertIn(f"127.0.0.1 {port}", listening)
        self.assertNotIn("0.0.0.0", listening)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/fields?tid=57")
        self.assertEqual(connection.getresponse().read(),
                         b"\xeatitle=Welcome*body=Press F1\xea")
        connection.close()


if __name__ == "__main__":
    for name in ("--host", "--library"):
        at = sys.argv.index(name)
        globals()[name[2:].upper()] = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    unittest.main()
