"""tools/tipserver as a child process of a Python test, on 127.0.0.1.

    server = TipServer(TIPSERVER_PY, FOLDER, TIPS_JSON)   # server.url
    server.stop()

The tips go to FOLDER/tips.json, the port the server chose is read from
FOLDER/port, and with request_log the requests go to FOLDER/requests.log.
"""
import os
import subprocess
import sys
import time


class TipServer:
    """The tip server for a test's whole run; stop() ends it."""

    def __init__(self, script, folder, tips_json, request_log=False,
                 start_seconds=30):
        folder = os.fspath(folder)
        tips = os.path.join(folder, "tips.json")
        with open(tips, "w", encoding="utf-8") as out:
            out.write(tips_json)
        port_file = os.path.join(folder, "port")
        command = [sys.executable, os.fspath(script), "--tips", tips,
                   "--port-file", port_file]
        if request_log:
            command += ["--request-log", os.path.join(folder, "requests.log")]
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.url = None
        # A loaded machine starts Python slowly.
        deadline = time.monotonic() + start_seconds
        while self.url is None and time.monotonic() < deadline:
            try:
                with open(port_file, encoding="ascii") as text:
                    self.url = "http://127.0.0.1:%d" % int(text.read())
            except (OSError, ValueError):
                if self.process.poll() is not None:
                    break
                time.sleep(0.02)
        if self.url is None:
            self.stop()
            raise RuntimeError("the tip server did not come up")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
