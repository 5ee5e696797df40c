#!/usr/bin/env python3
"""tools/tipserver: its lookups and scripted replies, over HTTP on 127.0.0.1.

A query value is matched as the raw bytes it decodes to, in UTF-8 or in the
ANSI code page the server was started for; the tips file is the same for
every code page.
"""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "tools", "tipserver", "tipserver.py")

TIPS = {"pid_obj": "list", "tid_obj": "fields", "products": {
    "Caf\u00e9": {"editions": ["\u00e9d"], "tips": {
        "Caf\u00e9": {"title": "one"},
        "\u4e2d\u6587": {"title": "two"}}}}}


class Server:
    """tipserver.py with TIPS and the given options, stopped on exit."""

    def __init__(self, *options):
        self.folder = tempfile.TemporaryDirectory()
        tips = os.path.join(self.folder.name, "tips.json")
        with open(tips, "w", encoding="utf-8") as tips_file:
            json.dump(TIPS, tips_file)
        port_file = os.path.join(self.folder.name, "port")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--tips", tips, "--port-file", port_file,
             "--unchecked", *options], stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        for _ in range(300):
            if os.path.exists(port_file) or self.process.poll() is not None:
                break
            time.sleep(0.05)
        with open(port_file, encoding="ascii") as port:
            self.base = f"http://127.0.0.1:{port.read().strip()}"

    def status(self, target):
        try:
            with urllib.request.urlopen(self.base + target, timeout=10) as reply:
                return reply.status
        except urllib.error.HTTPError as error:
            return error.code

    def body(self, target):
        with urllib.request.urlopen(self.base + target, timeout=10) as reply:
            return reply.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stderr.close()
        self.folder.cleanup()


class TipServerTest(unittest.TestCase):
    def test_utf8_or_the_ansi_code_page(self):
        cases = [
            # options, request target, status
            ((), "/fields?tid=Caf%E9", 200),         # 1252, the default
            ((), "/fields?tid=Caf%C3%A9", 200),      # UTF-8
            ((), "/fields?tid=%D6%D0%CE%C4", 404),   # 936 bytes under 1252
            ((), "/fields?tid=Caf%3F", 404),         # "?" for the missing e
            ((), "/list?pid=Caf%E9&edtion=%E9d", 200),
            ((), "/list?pid=Caf%E9&edtion=d", 404),
            (("--ansi-code-page", "936"), "/fields?tid=%D6%D0%CE%C4", 200),
            (("--ansi-code-page", "936"), "/fields?tid=%E4%B8%AD%E6%96%87",
             200),
            (("--ansi-code-page", "936"), "/fields?tid=Caf%E9", 404),
        ]
        servers = {}
        try:
            for options, target, status in cases:
                with self.subTest(options=options, target=target):
                    if options not in servers:
                        servers[options] = Server(*options)
                    self.assertEqual(servers[options].status(target), status)
        finally:
            for server in servers.values():
                server.__exit__()

    def test_a_rule_answers_every_so_many_requests(self):
        script = '[{"path": "/fields", "every": 2, "reply": "empty", "status": 500}]'
        with Server("--script-json", script) as server:
            self.assertEqual([server.status("/fields?tid=Caf%E9")
                              for _ in range(5)], [500, 200, 500, 200, 500])

    def test_peak_in_flight_counts_requests_held_at_once(self):
        script = json.dumps([
            {"path": "/peak", "reply": "peak_in_flight"},
            {"path": "/fields", "delay": 0.5}])
        with Server("--script-json", script) as server:
            self.assertEqual(server.body("/peak"), b"\xea0\xea")
            askers = [threading.Thread(
                target=server.status, args=("/fields?tid=Caf%E9",))
                for _ in range(3)]
            for asker in askers:
                asker.start()
            for asker in askers:
                asker.join()
            # The three delayed requests overlapped; the question itself is
            # not counted.
            self.assertEqual(server.body("/peak"), b"\xea3\xea")

    def test_an_http_1_0_server_closes_every_connection(self):
        script = json.dumps({"protocol": "HTTP/1.0", "keep_alive": True,
                             "replies": [{"path": "/fields", "chunks": 3}]})
        with Server("--script-json", script) as server:
            host, port = server.base[len("http://"):].split(":")
            connection = http.client.HTTPConnection(host, int(port), timeout=10)
            try:
                connection.request("GET", "/fields?tid=Caf%E9")
                reply = connection.getresponse()
                self.assertEqual(reply.version, 10)
                self.assertIsNone(reply.getheader("Transfer-Encoding"))
                self.assertEqual(reply.read(), b"\xeatitle=one\xea")
                self.assertTrue(reply.will_close)
            finally:
                connection.close()

    def test_an_unknown_code_page_is_refused_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run(
                [sys.executable, SERVER, "--ansi-code-page", "99999",
                 "--port-file", os.path.join(folder, "port")],
                capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("unknown ANSI code page", run.stderr)


if __name__ == "__main__":
    unittest.main()
