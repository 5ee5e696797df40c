#!/usr/bin/env python3
"""tools/publish: the published site against the tip server, nginx's
answers to hostile requests, refused catalogues and options, and the switch
to a republished catalogue while readers ask. nginx and the tip server run
on 127.0.0.1 in a temporary folder of each test and are stopped after it."""

import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
PUBLISH = os.path.join(ROOT, "tools", "publish", "kestnet-publish")
TIPSERVER = os.path.join(ROOT, "tools", "tipserver", "tipserver.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import static_site  # noqa: E402

# Products with and without editions, a tip-id list with an empty id and a
# tip of another product, a tip that two products hold alike, an
# unlisted tip, pairs that repeat, non-ASCII values, quoted separators, and
# ids with every plain character.
CATALOGUE = {
    "pid_obj": "list", "tid_obj": "fields",
    "products": {
        "1001": {"editions": ["2", "3"], "tips": {
            "57": {"title": "Welcome", "body": "Press F1"},
            "58": {"title": "Café au lait", "body": "日本語 '*' = ok"},
            "A.b_c-d~9": [["title", "a"], ["title", "b"], ["", "nameless"]]}},
        "1002": {"tids": ["57", "", "59"], "tips": {
            "": {"title": "Nameless"}, "59": {"title": "Fifty-nine"},
            "57": {"title": "Welcome", "body": "Press F1"},
            "60": {"title": "Unlisted: its file stays for lists cached"}}},
        "1003": {"editions": [""], "tips": {"61": {"title": "x"}}},
    }}
# Resources in sub-folders and at the root.
NESTED = {"pid_obj": "api/v1/list", "tid_obj": "",
          "products": {"7": {"tips": {"1": {"title": "root"}}}}}


def targets(catalogue, editions=("2", "3", "", "9")):
    """Every request the library makes for the catalogue, and a few the
    server does not know."""
    found = []
    for pid, product in catalogue["products"].items():
        for edition in editions:
            found.append(f"/{catalogue['pid_obj']}?pid={pid}&edtion={edition}")
        for tid in list(product.get("tips", {})) + product.get("tids", []):
            found.append(f"/{catalogue['tid_obj']}?tid={tid}")
    return found + [f"/{catalogue['pid_obj']}?pid=9999&edtion=2",
                    f"/{catalogue['tid_obj']}?tid=9999"]


def framed(text):
    return b"\xea" + text.encode("utf-8") + b"\xea"


def get(port, target, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        # skip_accept_encoding: the target goes out exactly as given.
        connection.putrequest(method, target, skip_accept_encoding=True)
        connection.endheaders()
        reply = connection.getresponse()
        return reply.status, reply.read(), reply
    finally:
        connection.close()


def raw_request(port, request):
    """The status and body nginx answers a request of raw bytes with."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


class TipServer:
    def __init__(self, folder, catalogue_file, *options):
        port_file = tempfile.mktemp(dir=folder, suffix=".port")
        self.process = subprocess.Popen(
            [sys.executable, TIPSERVER, "--tips", catalogue_file,
             "--port-file", port_file, *options], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("the tip server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class SiteTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestnet-publish-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)  # nginx's workers read the site

    def serve(self, catalogue, tls=False):
        site = static_site.StaticSite(tempfile.mkdtemp(dir=self.folder), tls)
        site.start(json.dumps(catalogue).encode("utf-8"))
        self.addCleanup(site.stop)
        return site

    def tip_server(self, catalogue):
        path = os.path.join(self.folder, "catalogue.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(catalogue, out)
        server = TipServer(self.folder, path)
        self.addCleanup(server.stop)
        return server

    def publish(self, catalogue, outdir, *options):
        path = os.path.join(self.folder, "input.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(catalogue, out)
        return subprocess.run([sys.executable, PUBLISH, path, outdir,
                               *options], capture_output=True, text=True,
                              timeout=60)


class PublishedReplies(SiteTest):
    def test_nginx_answers_every_request_as_the_tip_server_does(self):
        for catalogue in (CATALOGUE, NESTED):
            with self.subTest(pid_obj=catalogue["pid_obj"]):
                server = self.tip_server(catalogue)
                site = self.serve(catalogue)
                for target in targets(catalogue):
                    status, body, _ = get(site.port, target)
                    self.assertEqual((status, body),
                                     get(server.port, target)[:2], target)
                site.stop()
                server.stop()

    def test_replies_carry_the_caching_headers(self):
        site = self.serve(CATALOGUE)
        status, _, reply = get(site.port, "/fields?tid=57")
        self.assertEqual(status, 200)
        self.assertEqual(reply.getheader("Content-Type"),
                         "application/octet-stream")
        self.assertEqual(reply.getheader("Cache-Control"),
                         "public, max-age=300")
        self.assertIsNotNone(reply.getheader("ETag"))
        self.assertIsNotNone(reply.getheader("Last-Modified"))
        # The names look like file types; the replies stay bytes.
        self.assertEqual(get(site.port, "/fields?tid=A.b_c-d~9")[2]
                         .getheader("Content-Type"), "application/octet-stream")

        outdir = os.path.join(self.folder, "aged")
        self.assertEqual(self.publish(CATALOGUE, outdir, "--max-age", "60")
                         .returncode, 0)
        with open(os.path.join(outdir, "nginx.conf")) as conf:
            self.assertIn('"public, max-age=60"', conf.read())


class Http2(SiteTest):
    def test_tls_offers_http2_and_plain_http_stays_http1(self):
        site = self.serve(CATALOGUE, tls=True)
        context = ssl.create_default_context(cafile=site.ca_file)
        context.set_alpn_protocols(["h2", "http/1.1"])
        with socket.create_connection(("127.0.0.1", site.port), 10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                self.assertEqual(tls.selected_alpn_protocol(), "h2")
        # A client that asks for HTTP/1.1 alone still gets it.
        context.set_alpn_protocols(["http/1.1"])
        with socket.create_connection(("127.0.0.1", site.port), 10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                self.assertEqual(tls.selected_alpn_protocol(), "http/1.1")
                tls.sendall(b"GET /fields?tid=57 HTTP/1.1\r\nHost: localhost"
                            b"\r\nConnection: close\r\n\r\n")
                reply = b""
                while chunk := tls.recv(65536):
                    reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply[:40])
        self.assertTrue(reply.endswith(framed("title=Welcome*body=Press F1")))


class HostileRequests(SiteTest):
    def test_nothing_but_a_reply_and_nothing_outside_site(self):
        site = self.serve(CATALOGUE)
        # Files beside and above the served tree that must never be served.
        with open(os.path.join(site.outdir, "secret"), "w") as out:
            out.write("secret")
        long_value = "7" * 101
        hostile = [
            "/fields?tid=..", "/fields?tid=.", "/fields?tid=../nginx.conf",
            "/fields?tid=..%2fnginx.conf", "/fields?tid=%2e%2e%2f",
            "/fields?tid=%2e%2e", "/fields?tid=%35%37", "/fields?tid=57%00",
            "/fields?tid=57/..", "/fields?tid=a/../57", "/fields?tid=/etc/passwd",
            "/fields?tid=57&tid=58", "/fields?tid=57&x=1", "/fields?x=1&tid=57",
            "/fields?tid=" + long_value, "/fields?tid=" + "a" * 20000,
            "/fields?pid=1001&edtion=2", "/list?tid=57", "/list?pid=1001",
            "/list?pid=1001&edtion=2/../3", "/list?pid=..&edtion=2",
            "/fields/tid=57", "/list/pid=1001&edtion=2", "/fields/", "/fields",
            "/", "/nginx.conf", "/secret", "/../secret", "/../nginx.conf",
            "/fields/../../nginx.conf", "/./fields?tid=57", "//fields?tid=57",
            "/etc/passwd", "//etc/passwd", "/.kestnet-missing",
            "/site/fields/tid=57", "/logs/error.log", "/fields?tid=57#x",
            "http://127.0.0.1/../nginx.conf", "http://127.0.0.1/fields?tid=..",
        ]
        for target in hostile:
            status, body, _ = get(site.port, target)
            self.assertEqual((status, body), (404, b""), target)
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            self.assertEqual(get(site.port, "/fields?tid=57", method)[:2],
                             (404, b""), method)
        self.assertEqual(raw_request(site.port, b"GARBAGE\r\n\r\n"),
                         (404, b""))
        # The plain request still works, also as HEAD.
        self.assertEqual(get(site.port, "/fields?tid=57")[0], 200)
        self.assertEqual(get(site.port, "/fields?tid=57", "HEAD")[0], 200)


class RefusedCatalogues(SiteTest):
    def test_unservable_ids_are_named_and_nothing_is_written(self):
        bad = {"pid_obj": "list?x", "tid_obj": "fields",
               "products": {
                   "10/01": {"editions": ["2", "a b"], "tips": {
                       "Café": {"title": "x"}, "..": {"title": "x"},
                       "ok": {"title": "x"}}},
                   # Plain names on each side of a line break.
                   "1003": {"tips": {"a\nb": {"title": "x"}}},
                   "1002": {"tids": ["7" * 101, "ok"], "tips": {}}}}
        outdir = os.path.join(self.folder, "out")
        done = self.publish(bad, outdir)
        self.assertEqual(done.returncode, 2)
        for named in ("'list?x'", "'10/01'", "'a b'", "'Café'", "'..'",
                      "'a\\nb'",
                      "'" + "7" * 101 + "'", "ANSI code page"):
            self.assertIn(named, done.stderr)
        self.assertNotIn("'ok'", done.stderr)
        self.assertFalse(os.path.exists(outdir))

    def test_catalogues_that_clients_would_misread_write_nothing(self):
        # Each was published with exit status 0 before its replies were
        # read back (reply_rules_test.py holds the whole table).
        cases = [
            ({"57": {"title": "With = and *star*", "body": "b"}}, {},
             "tip '57', field 'title'"),
            ({"57": {"title": "Don't panic", "body": "Press F1"}}, {},
             "tip '57', field 'title'"),
            ({"a" * 60: {"title": "t"}}, {}, "60 bytes"),
            ({"57": {"title": "t"}}, {"tids": ["57", "58"]},
             "lists tip '58'"),
            ({"57": {"title": "t"}}, {"editions": "12"}, '"editions" is "12"'),
            ({"57": {"title": "a\0b"}}, {}, "NUL"),
            ({"57": {"title": 7}}, {}, "is 7, not a string"),
        ]
        outdir = os.path.join(self.folder, "out")
        for tips, extra, named in cases + [(None, None, "at least one")]:
            catalogue = {"products": {"1": dict(extra, tips=tips)}} \
                if tips is not None else {"products": {}}
            done = self.publish(catalogue, outdir)
            self.assertEqual(done.returncode, 2, catalogue)
            self.assertIn("refused, nothing written", done.stderr)
            self.assertIn(named, done.stderr)
            self.assertFalse(os.path.exists(outdir), catalogue)

        # A site already published stays as it was.
        self.assertEqual(self.publish(CATALOGUE, outdir).returncode, 0)
        before = sorted(os.walk(outdir))
        link = os.readlink(os.path.join(outdir, "site"))
        for tips, extra, _ in cases:
            catalogue = {"products": {"1": dict(extra, tips=tips)}}
            self.assertEqual(self.publish(catalogue, outdir).returncode, 2)
        self.assertEqual(sorted(os.walk(outdir)), before)
        self.assertEqual(os.readlink(os.path.join(outdir, "site")), link)

    def test_the_tip_server_refuses_the_same_catalogue_unless_unchecked(self):
        path = os.path.join(self.folder, "bad.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump({"products": {"1": {"tips": {
                "57": {"title": "Don't panic", "body": "b"}}}}}, out)
        done = subprocess.run([sys.executable, TIPSERVER, "--tips", path],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("tip '57', field 'title'", done.stderr)
        server = TipServer(self.folder, path, "--unchecked")
        self.addCleanup(server.stop)
        self.assertEqual(get(server.port, "/fields?tid=57")[:2],
                         (200, framed("title=Don't panic*body=b")))

    def test_the_same_resource_for_both_requests_is_refused(self):
        done = self.publish({"pid_obj": "tips", "tid_obj": "tips",
                             "products": {"1": {"tips": {"2": {"t": "x"}}}}},
                            os.path.join(self.folder, "o"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("both 'tips'", done.stderr)

    def test_options_that_would_change_the_configuration_are_refused(self):
        cert = os.path.join(self.folder, "a$b.pem")
        open(cert, "w").close()
        cases = [
            ["--listen", "127.0.0.1:80; include /etc/passwd"],
            ["--listen", "127.0.0.1"], ["--listen", "example.com:80"],
            ["--listen", "127.0.0.1:0"], ["--listen", "127.0.0.1:70000"],
            ["--tls-cert", cert, "--tls-key", cert],
            ["--tls-cert", os.path.join(self.folder, "none.pem"),
             "--tls-key", os.path.join(self.folder, "none.pem")],
            ["--tls-cert", cert], ["--max-age", "-1"],
        ]
        for options in cases:
            outdir = os.path.join(self.folder, "o")
            done = self.publish(CATALOGUE, outdir, *options)
            self.assertEqual(done.returncode, 2, options)
            self.assertFalse(os.path.exists(outdir), options)


class Republishing(SiteTest):
    TIPS = 1500

    @classmethod
    def version(cls, mark, extra):
        tips = {str(i): {"title": f"{mark} {i}"} for i in range(cls.TIPS)}
        tips.update({tid: {"title": f"{mark} {tid}"} for tid in extra})
        return {"pid_obj": "list", "tid_obj": "fields",
                "products": {"1": {"editions": ["2"], "tips": tips}}}

    def test_readers_see_one_whole_catalogue_or_the_other(self):
        # B changes every tip and adds one. A reader that got B's list must
        # get B's tips; one that got A's may get either (the switch may come
        # between two requests); every reply is whole.
        site = self.serve(self.version("A", []))
        lists = {mark: framed("tids=" + "+".join(
            self.version(mark, extra)["products"]["1"]["tips"]))
            for mark, extra in (("A", []), ("B", ["new"]))}
        problems = []
        done = threading.Event()
        saw = {"A": 0, "B": 0}

        def read():
            connection = http.client.HTTPConnection("127.0.0.1", site.port,
                                                    timeout=10)

            def fetch(target):
                connection.request("GET", target)
                return connection.getresponse().read()

            while not done.is_set():
                listed = fetch("/list?pid=1&edtion=2")
                mark = "B" if listed == lists["B"] else "A"
                if listed != lists[mark]:
                    problems.append(("list", listed[:40]))
                    return
                saw[mark] += 1
                tids = listed[6:-1].decode().split("+")
                allowed = "B" if mark == "B" else "AB"
                for tid in tids[::100] + tids[-1:]:
                    body = fetch("/fields?tid=" + tid)
                    if body not in [framed(f"title={m} {tid}") for m in allowed]:
                        problems.append((mark, tid, body))
            connection.close()

        reader = threading.Thread(target=read)
        reader.start()
        try:
            while saw["A"] == 0 and reader.is_alive():
                time.sleep(0.01)
            for _ in range(2):
                site.publish(json.dumps(self.version("B", ["new"])).encode())
        finally:
            time.sleep(0.2)
            done.set()
            reader.join(30)
        self.assertEqual(problems, [])
        self.assertGreater(saw["B"], 0)
        # The live tree and the one before stay; older ones are removed.
        trees = [e for e in os.listdir(site.outdir) if e.startswith("site.")
                 and os.path.isdir(os.path.join(site.outdir, e))
                 and not os.path.islink(os.path.join(site.outdir, e))]
        self.assertEqual(len(trees), 2)


class Remembering(SiteTest):
    """A republish keeps the options the site was published with."""

    def conf(self, outdir):
        with open(os.path.join(outdir, "nginx.conf")) as conf:
            return conf.read()

    def test_a_republish_without_options_keeps_https_and_says_what_changes(self):
        cert, key = static_site.make_certificates(
            os.path.join(self.folder, "tls"))
        outdir = os.path.join(self.folder, "out")
        first = self.publish(CATALOGUE, outdir, "--tls-cert", cert,
                             "--tls-key", key, "--max-age", "60",
                             "--listen", "127.0.0.1:8443")
        self.assertEqual(first.returncode, 0, first.stderr)
        for with_manifest in (True, False):
            if not with_manifest:
                # A site published before there was a manifest: its
                # nginx.conf tells the options.
                os.remove(os.path.join(outdir, "kestnet-site.json"))
            again = self.publish(CATALOGUE, outdir)
            self.assertEqual(again.returncode, 0, again.stderr)
            conf = self.conf(outdir)
            self.assertIn(f'ssl_certificate "{cert}";', conf)
            self.assertIn("listen 127.0.0.1:8443 ssl http2;", conf)
            self.assertIn('"public, max-age=60"', conf)
            self.assertNotIn("nginx.conf changed", again.stdout)
            self.assertNotIn("->", again.stdout.split("published into")[0])
            self.assertIn("https://127.0.0.1:8443", again.stdout)

        changed = self.publish(CATALOGUE, outdir, "--max-age", "30",
                               "--listen", "127.0.0.1:9000")
        self.assertEqual(changed.returncode, 0, changed.stderr)
        self.assertIn("max-age: 60 -> 30 seconds\n", changed.stdout)
        self.assertIn("listen: 127.0.0.1:8443 -> 127.0.0.1:9000\n",
                      changed.stdout)
        self.assertIn("ssl http2", self.conf(outdir))

        plain = self.publish(CATALOGUE, outdir, "--no-tls")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertIn("HTTPS: off from now", plain.stdout)
        self.assertNotIn("ssl", self.conf(outdir))
        self.assertIn("max-age=30", self.conf(outdir))

    def test_a_certificate_that_does_not_match_its_key_writes_nothing(self):
        one = static_site.make_certificates(os.path.join(self.folder, "a"))
        two = static_site.make_certificates(os.path.join(self.folder, "b"))
        outdir = os.path.join(self.folder, "out")
        done = self.publish(CATALOGUE, outdir, "--tls-cert", one[0],
                            "--tls-key", two[1])
        self.assertEqual(done.returncode, 2)
        self.assertIn("does not match the key", done.stderr)
        self.assertFalse(os.path.exists(outdir))
        # And a remembered pair whose key was since replaced.
        self.assertEqual(self.publish(CATALOGUE, outdir, "--tls-cert", one[0],
                                      "--tls-key", one[1]).returncode, 0)
        shutil.copy(two[1], one[1])
        before = sorted(os.walk(outdir))
        done = self.publish(CATALOGUE, outdir)
        self.assertEqual(done.returncode, 2)
        self.assertIn("does not match the key", done.stderr)
        self.assertEqual(sorted(os.walk(outdir)), before)


def changed(catalogue):
    """The catalogue with tip 58 changed, tip 59 dropped and 62 added."""
    edited = json.loads(json.dumps(catalogue))
    edited["products"]["1001"]["tips"]["58"]["title"] = "Changed"
    product = edited["products"]["1002"]
    product["tids"] = ["57", "", "62"]
    del product["tips"]["59"]
    product["tips"]["62"] = {"title": "New"}
    return edited


class Changing(SiteTest):
    def files(self, outdir):
        """relative path -> (inode, mtime) of the live tree."""
        tree = os.path.join(outdir, "site")
        found = {}
        for folder, _, names in os.walk(tree, followlinks=True):
            for name in names:
                path = os.path.join(folder, name)
                info = os.stat(path)
                found[os.path.relpath(path, tree)] = (info.st_ino,
                                                      info.st_mtime_ns)
        return found

    def test_only_changed_replies_are_new_files_and_the_summary_names_them(self):
        outdir = os.path.join(self.folder, "out")
        first = self.publish(CATALOGUE, outdir)
        self.assertIn("product 1001: new, 3 tips\n", first.stdout)
        before = self.files(outdir)
        time.sleep(0.01)  # a rewritten file would get another time

        edited = changed(CATALOGUE)
        preview = self.publish(edited, outdir, "--dry-run")
        self.assertEqual(preview.returncode, 0, preview.stderr)
        self.assertEqual(self.files(outdir), before)
        done = self.publish(edited, outdir)
        self.assertEqual(done.returncode, 0, done.stderr)
        after = self.files(outdir)
        new = {path for path in after if after[path] != before.get(path)}
        self.assertEqual(new, {"fields/tid=58", "fields/tid=62",
                               "list/pid=1002"})
        self.assertNotIn("fields/tid=59", after)
        for output in (preview.stdout, done.stdout):
            self.assertIn("product 1001: 0 tips added, 1 changed, 0 removed "
                          "(3 listed)", output)
            self.assertIn("product 1002: 1 tip added, 0 changed, 1 removed",
                          output)
            self.assertIn("product 1003: unchanged (1 tip)", output)
        urls = ["/fields?tid=58", "/fields?tid=59", "/fields?tid=62",
                "/list?pid=1002&edtion=*"]
        for url in urls:
            self.assertIn("  " + url + "\n", preview.stdout)
        self.assertIn("dry run: nothing written", preview.stdout)
        with open(os.path.join(outdir, "changed-urls.txt")) as listed:
            self.assertEqual(sorted(listed.read().split()), urls)

        again = self.publish(edited, outdir)
        self.assertIn("no reply changes", again.stdout)
        self.assertEqual(self.files(outdir), after)

    def test_check_and_version_write_nothing(self):
        path = os.path.join(self.folder, "c.json")
        with open(path, "w") as out:
            json.dump(CATALOGUE, out)
        outdir = os.path.join(self.folder, "out")
        for command in ([path, "--check"], [path, outdir, "--check"]):
            done = subprocess.run([sys.executable, PUBLISH, *command],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("fine, 3 products", done.stdout)
        self.assertFalse(os.path.exists(outdir))
        bad = self.publish({"products": {"1": {"tips": {
            "57": {"title": "Don't", "body": "b"}}}}}, outdir, "--check")
        self.assertEqual(bad.returncode, 2)
        self.assertFalse(os.path.exists(outdir))

        version = subprocess.run([sys.executable, PUBLISH, "--version"],
                                 capture_output=True, text=True, timeout=60)
        with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
            project = re.search(r"project\(kestnet VERSION ([0-9.]+)",
                                cmake.read()).group(1)
        self.assertEqual(version.stdout, f"kestnet-publish {project}\n")


class Errors(SiteTest):
    def run_publish(self, data, outdir, *options):
        path = os.path.join(self.folder, "tips.json")
        with open(path, "wb") as out:
            out.write(data)
        return subprocess.run([sys.executable, PUBLISH, path, outdir,
                               *options], capture_output=True, text=True,
                              timeout=60)

    def test_each_fault_is_named_with_its_status_and_nothing_is_written(self):
        outdir = os.path.join(self.folder, "out")
        tips = os.path.join(self.folder, "tips.json")
        cases = [
            (b'{"products": {\n  "1": {"tips": {"57": {"title": "a",}}}\n}}',
             2, [f"{tips}:2:38: not JSON", '  2 |   "1": {"tips": {"57": {"title": "a",}}}',
                 "    | " + " " * 37 + "^\n"]),
            (b'{"products": {"1": {"tips": {"57": {"title": "caf\xe9"}}}}}',
             2, [f"{tips}:1:50: not UTF-8", "the byte 0xE9"]),
            (json.dumps({"products": {"1": {"tids": ["57", "58", "57"],
                                            "tips": {"57": {"t": "a"},
                                                     "58": {"t": "b"}}}}})
             .encode(), 2, ["product '1' lists tip '57' more than once"]),
            (json.dumps({"products": {"1": {"tips": {
                "57": {"title": "Don't panic", "body": "b"}}}}}).encode(), 2,
             ["typographic \u2019", "or pair it"]),
        ]
        for data, status, named in cases:
            done = self.run_publish(data, outdir)
            self.assertEqual(done.returncode, status, done.stderr)
            for text in named:
                self.assertIn(text, done.stderr)
            self.assertNotIn("Errno", done.stderr)
            self.assertFalse(os.path.exists(outdir))

        # A byte-order mark is no fault.
        good = json.dumps(CATALOGUE).encode()
        self.assertEqual(self.run_publish(b"\xef\xbb\xbf" + good, outdir)
                         .returncode, 0)
        # A missing catalogue is the caller's to mend, a folder the system
        # refuses is not.
        missing = subprocess.run(
            [sys.executable, PUBLISH, os.path.join(self.folder, "none.json"),
             outdir], capture_output=True, text=True, timeout=60)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("no catalogue file", missing.stderr)
        blocked = self.run_publish(good, os.path.join(tips, "out"))
        self.assertEqual(blocked.returncode, 1, blocked.stderr)
        self.assertIn("Not a directory", blocked.stderr)
        self.assertNotIn("Errno", missing.stderr + blocked.stderr)


if __name__ == "__main__":
    unittest.main()
