#!/usr/bin/env python3
"""The published site in the servers operators already run: Apache httpd
(apache.conf), Caddy (Caddyfile) and an nginx that includes
nginx-server.conf. Each answers every request as the tip server does and
nothing else, and kesthost synchronises through it, over HTTP and over
HTTPS (HTTP/2 where the server offers it). The servers and the host run on
127.0.0.1 in a temporary folder and are stopped after each test.

  servers_test.py --host KESTHOST --library LIBKESTNET
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import publish_test  # noqa: E402  (the catalogue, its requests, get)
import static_site  # noqa: E402
import web_servers  # noqa: E402
from varnish_test import KEST_XML  # noqa: E402  (product 1001, edition 2)

HOST = LIBRARY = None
PORT_TRIES = 5

SERVERS = [web_servers.ApacheServer, web_servers.CaddyServer,
           web_servers.NginxIncluding]
HOSTILE = ["/fields?tid=..", "/fields?tid=%35%37", "/fields?tid=57%00",
           "/fields?tid=57&x=1", "/fields?x=1&tid=57", "/fields/tid=57",
           "/list/pid=1001&edtion=2", "/fields", "/list", "/", "/nginx.conf",
           "/apache.conf", "/Caddyfile", "/empty-reply", "/.kestnet-missing",
           "/site/fields/tid=57", "/fields?tid=a/../57", "/list?tid=57",
           "/fields?tid=57#x", "/fields/../fields?tid=57"]


class OtherServers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestnet-servers-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)  # the servers' users read the site
        self.catalogue = os.path.join(self.folder, "catalogue.json")
        with open(self.catalogue, "w", encoding="utf-8") as out:
            json.dump(publish_test.CATALOGUE, out)

    def serve(self, kind, tls):
        """A site published for kind on a free port, and kind serving it."""
        options = []
        if tls:
            cert, key = static_site.make_certificates(
                os.path.join(self.folder, "tls"))
            options = ["--tls-cert", cert, "--tls-key", key]
        error = None
        for attempt in range(PORT_TRIES):
            port = static_site.free_port()
            outdir = os.path.join(self.folder, f"{kind.name}-{attempt}")
            static_site.run([sys.executable, publish_test.PUBLISH,
                             self.catalogue, outdir, "--listen",
                             f"127.0.0.1:{port}", *options])
            server = kind(os.path.join(self.folder, f"run-{attempt}"), outdir,
                          port, tls)
            try:
                server.start()
            except web_servers.ServerError as failure:
                error = failure
                continue
            self.addCleanup(server.stop)
            return server
        raise error

    def sync(self, url, ca_file=None):
        host = os.path.join(self.folder, "host")
        shutil.rmtree(host, ignore_errors=True)
        os.mkdir(host)
        shutil.copy(HOST, host)
        shutil.copy(LIBRARY, os.path.join(host, "libkestnet.so"))
        with open(os.path.join(host, "kest.xml"), "w", newline="",
                  encoding="ascii") as out:
            out.write(KEST_XML.format(url=url))
        environment = dict(os.environ)
        if ca_file:
            environment["KESTNET_TEST_CA_FILE"] = ca_file
        done = subprocess.run(
            [os.path.join(host, os.path.basename(HOST)), "sync",
             "--keywords", "1,2"], cwd=host, capture_output=True, text=True,
            timeout=120, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.partition("== after\n")[2]

    def test_each_answers_as_the_tip_server_and_nothing_else(self):
        tips = publish_test.TipServer(self.folder, self.catalogue)
        self.addCleanup(tips.stop)
        expected = {target: publish_test.get(tips.port, target)[:2]
                    for target in publish_test.targets(publish_test.CATALOGUE)}
        for kind in SERVERS:
            with self.subTest(server=kind.name):
                server = self.serve(kind, tls=False)
                for target, answer in expected.items():
                    self.assertEqual(publish_test.get(server.port, target)[:2],
                                     answer, target)
                for target in HOSTILE:
                    # The status plays no part for the library: the body
                    # does.
                    status, body, _ = publish_test.get(server.port, target)
                    self.assertIn(status, (400, 404), target)
                    self.assertEqual(body, b"", target)
                for method in ("POST", "PUT", "DELETE"):
                    status, body, _ = publish_test.get(
                        server.port, "/fields?tid=57", method)
                    self.assertIn((status, body), [(404, b""), (405, b"")],
                                  method)
                status, _, reply = publish_test.get(server.port,
                                                    "/fields?tid=A.b_c-d~9")
                self.assertEqual(status, 200)
                self.assertEqual(reply.getheader("Content-Type"),
                                 "application/octet-stream")
                self.assertEqual(reply.getheader("Cache-Control"),
                                 "public, max-age=300")
                self.assertIsNotNone(reply.getheader("ETag"))
                self.assertIsNotNone(reply.getheader("Last-Modified"))
                self.assertEqual(publish_test.get(
                    server.port, "/fields?tid=57", "HEAD")[0], 200)
                tips_read = self.sync(f"http://127.0.0.1:{server.port}")
                self.assertIn("tip ids (ANSI): 57 58 A.b_c-d~9\n", tips_read)
                self.assertIn("tip 57\n  1: Welcome\n  2: Press F1\n",
                              tips_read)
                server.stop()

    def test_each_serves_https_with_http2_to_the_library(self):
        for kind in SERVERS:
            with self.subTest(server=kind.name):
                server = self.serve(kind, tls=True)
                ca = os.path.join(self.folder, "tls", "ca.pem")
                context = ssl.create_default_context(cafile=ca)
                context.set_alpn_protocols(["h2", "http/1.1"])
                with socket.create_connection(("127.0.0.1", server.port),
                                              10) as raw:
                    with context.wrap_socket(
                            raw, server_hostname="localhost") as tls:
                        self.assertEqual(tls.selected_alpn_protocol(), "h2")
                tips_read = self.sync(f"https://localhost:{server.port}", ca)
                self.assertIn("tip 58\n  1: Café au lait\n", tips_read)
                server.stop()


if __name__ == "__main__":
    for name in ("--host", "--library"):
        at = sys.argv.index(name)
        globals()[name[2:].upper()] = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    unittest.main()
