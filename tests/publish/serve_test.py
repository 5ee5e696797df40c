#!/usr/bin/env python3
"""kestnet-publish serve against nginx on one published site: every request
(the library's, hostile ones, conditional and range requests, other
methods, malformed ones) gets the same status, headers (but Date and
Server) and body from both, and a republish is served at once. serve runs
with fcntl hidden, as on Windows. nginx and serve listen on 127.0.0.1 and
are stopped after each test."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
PACKAGE = os.path.join(ROOT, "tools", "publish")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import static_site  # noqa: E402
from publish_test import CATALOGUE, NESTED, targets  # noqa: E402

# The publisher's command line, imported where fcntl does not exist.
SERVE = ("import sys; sys.modules['fcntl'] = None; sys.path.insert(0, {!r}); "
         "from kestnet_publish.cli import main; sys.exit(main(sys.argv[1:]))"
         .format(os.path.abspath(PACKAGE)))
IGNORED = ("date", "server")


def exchange(port, request):
    """The raw reply to the raw request on a connection of its own."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


def compared(reply):
    """The status line, the headers in order but Date and Server, and the
    body."""
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [line for line in lines[1:]
               if line.split(":", 1)[0].lower() not in IGNORED]
    return [lines[0]] + headers, body


def request(target, method="GET", headers=(), version="HTTP/1.1"):
    lines = [f"{method} {target} {version}", "Host: 127.0.0.1",
             "Connection: close", *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Serve:
    def __init__(self, outdir):
        self.process = subprocess.Popen(
            [sys.executable, "-c", SERVE, "serve", outdir,
             "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        if not first.startswith("serving "):
            self.stop()
            raise RuntimeError(f"serve did not start: {first!r}")
        self.port = int(first.split("http://127.0.0.1:")[1].split()[0])
        # A line per request: read on, so that a full pipe never stops it.
        self.reader = threading.Thread(target=self.process.stdout.read,
                                       daemon=True)
        self.reader.start()

    def stop(self):
        self.process.terminate()
        status = self.process.wait(10)
        if hasattr(self, "reader"):
            self.reader.join(10)
        self.process.stdout.close()
        return status


class ServeAsNginx(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestnet-serve-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)  # nginx's workers read the site

    def sites(self, catalogue, *options):
        nginx = static_site.StaticSite(os.path.join(self.folder, "nginx"),
                                       publish_options=options)
        nginx.start(json.dumps(catalogue).encode("utf-8"))
        self.addCleanup(nginx.stop)
        serve = Serve(nginx.outdir)
        self.addCleanup(serve.stop)
        return nginx, serve

    def assertSame(self, nginx, serve, raw):
        self.assertEqual(compared(exchange(serve.port, raw)),
                         compared(exchange(nginx.port, raw)), raw)

    def test_every_request_is_answered_as_nginx_answers_it(self):
        nginx, serve = self.sites(CATALOGUE, "--max-age", "60")
        etag = dict(line.split(": ", 1) for line in compared(
            exchange(nginx.port, request("/fields?tid=57")))[0][1:])["ETag"]
        hostile = [
            "/fields?tid=..", "/fields?tid=.", "/fields?tid=../nginx.conf",
            "/fields?tid=%2e%2e", "/fields?tid=%35%37", "/fields?tid=57/..",
            "/fields?tid=57&tid=58", "/fields?x=1&tid=57", "/fields?tid=" +
            "7" * 101, "/fields?tid=" + "a" * 20000, "/list?tid=57",
            "/list?pid=1001", "/list?pid=..&edtion=2", "/fields/tid=57",
            "/fields", "/", "/nginx.conf", "/../nginx.conf", "//fields?tid=57",
            "/./fields?tid=57", "/site/fields/tid=57", "/.kestnet-missing",
            "/FIELDS?tid=57", "/fields?TID=57", "/fields?tid=57#x",
            "http://127.0.0.1/fields?tid=..", "http://127.0.0.1/fields?tid=57",
            "HTTP://localhost:1/list?pid=1001&edtion=2",
            "http://a@b/fields?tid=57", "http://127.0.0.1//fields?tid=57",
            "http://127.0.0.1?tid=57",
        ]
        requests = [request(target) for target in targets(CATALOGUE) + hostile]
        requests += [request("/fields?tid=57", method) for method in
                     ("HEAD", "POST", "PUT", "DELETE", "OPTIONS", "get")]
        conditions = [
            f"If-None-Match: {etag}", f"If-None-Match: W/{etag}",
            'If-None-Match: "0-0"', f'If-None-Match: "0-0", {etag}',
            "If-None-Match: *", "Range: bytes=1-3", "Range: bytes=-4",
            "Range: bytes=5-", "Range: bytes=0-99"]
        requests += [request("/fields?tid=57", headers=[header])
                     for header in conditions]
        requests += [
            b"GARBAGE\r\n\r\n",
            b"GET /fields?tid=57 HTTP/1.1\r\n\r\n",  # no Host
            b"GET /fields?tid=57 HTTP/1.0\r\n\r\n",
            b"GET /list?pid=1002&edtion=7 HTTP/1.0\r\n\r\n",
        ]
        for raw in requests:
            with self.subTest(raw=raw[:60]):
                self.assertSame(nginx, serve, raw)
        # Unsatisfiable: nginx's page of its own, serve's body is empty.
        for header in ("Range: bytes=3-1", "Range: bytes=99-",
                       "Range: bytes=-0"):
            lines = [compared(exchange(port, request(
                "/fields?tid=57", headers=[header])))[0] for port in
                (nginx.port, serve.port)]
            for line in lines:
                self.assertIn("Content-Range: bytes */29", line)
            self.assertEqual(lines[0][0], lines[1][0], header)
        modified = dict(line.split(": ", 1) for line in compared(
            exchange(nginx.port, request("/fields?tid=57")))[0][1:])[
                "Last-Modified"]
        for headers in ([f"If-Modified-Since: {modified}"],
                        ["If-Modified-Since: Mon, 04 Jan 2100 00:00:00 GMT"],
                        [f"If-Modified-Since: {modified}",
                         'If-None-Match: "0-0"']):
            self.assertSame(nginx, serve, request("/fields?tid=57",
                                                  headers=headers))

    def test_resources_in_folders_and_at_the_root(self):
        nginx, serve = self.sites(NESTED)
        for target in targets(NESTED) + ["/?tid=1", "/api/v1/list"]:
            self.assertSame(nginx, serve, request(target))

    def test_a_connection_stays_open_as_with_nginx(self):
        _, serve = self.sites(CATALOGUE)
        with socket.create_connection(("127.0.0.1", serve.port), 10) as s:
            for _ in range(2):
                s.sendall(b"GET /fields?tid=57 HTTP/1.1\r\nHost: x\r\n\r\n")
                reply = b""
                while not reply.endswith(b"\xeatitle=Welcome*body=Press F1"
                                         b"\xea"):
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, reply)
                    reply += chunk
                self.assertIn(b"\r\nConnection: keep-alive\r\n", reply)

    def test_a_republish_is_served_at_once_and_stop_ends_cleanly(self):
        nginx, serve = self.sites(CATALOGUE)
        changed = json.loads(json.dumps(CATALOGUE))
        changed["products"]["1002"]["tips"]["59"]["title"] = "Hello"
        nginx.publish(json.dumps(changed).encode("utf-8"))
        reply = exchange(serve.port, request("/fields?tid=59"))
        self.assertTrue(reply.endswith(b"\xeatitle=Hello\xea"), reply)
        self.assertSame(nginx, serve, request("/fields?tid=59"))
        self.assertEqual(serve.stop(), 0)

    def test_a_folder_without_a_site_is_refused(self):
        done = subprocess.run([sys.executable, "-c", SERVE, "serve",
                               self.folder], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn("has no site folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
