#!/usr/bin/env python3
"""Starts tip servers and static sites on the build machine for a test
program that cannot.

A Windows test program runs under Wine, where there is no Windows Python to
start tools/tipserver/tipserver.py with. This broker runs the test program
as its child (CTest's emulator command goes after "--") and starts tip
servers for it on request:

  tip_server_broker.py -- PROGRAM [ARGS...]

It listens on 127.0.0.1 with a port of the system's choice and tells the
child that port in the environment variable KESTNET_TIP_BROKER. Each
connection controls one tip server; everything on it is bytes:

  -> start SCRIPT_BYTES TIPS_BYTES\\n, then the script JSON and the tips JSON
     (either may be empty: no script, the sample tips)
  <- port N\\n                       the server listens on 127.0.0.1:N
  <- failed REASON\\n                it did not come up; the connection ends
  -> requests\\n
  <- requests BYTES\\n, then the request log (one target a line)
  -> stop\\n
  <- stopped\\n                      the server has ended; the connection ends

Or a connection controls one static site (static_site.py: a catalogue
published with tools/publish and served by nginx on 127.0.0.1):

  -> site http|https|http2 SIZE\\n, then the catalogue JSON
  <- port N\\n                       nginx listens on 127.0.0.1:N (https: a
                                     certificate for localhost; http2:
                                     https that offers HTTP/2 as well)
  <- failed REASON\\n                it did not come up; the connection ends
  -> publish SIZE\\n, then another catalogue
  <- published\\n | failed REASON\\n
  -> requests\\n
  <- requests BYTES\\n, then the request line of each request nginx has
     answered ("GET /?... HTTP/2.0"), one a line
  -> stop\\n
  <- stopped\\n

A connection that closes, or that breaks the protocol, stops its server too.
When the child ends, every server still running is stopped and the broker
exits with the child's status. Nothing it was given names a file or a
command: the tips and catalogues go to folders of the broker's own.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import static_site

HERE = os.path.dirname(os.path.abspath(__file__))
TIPSERVER = os.path.join(HERE, "..", "..", "tools", "tipserver", "tipserver.py")

# Bounds: a script or tips file larger than this is refused; a server gets
# 15 s to come up (Python starts slowly on a loaded machine) and 10 s to go;
# a client that sends nothing for 10 minutes is treated as gone.
MAX_PAYLOAD = 4 << 20
START_SECONDS = 15.0
STOP_SECONDS = 10.0
IDLE_SECONDS = 600.0
MAX_SERVERS = 64


class TipServer:
    """One tipserver.py child with its own folder."""

    def __init__(self, script, tips):
        self.folder = tempfile.mkdtemp(prefix="kestnet-tipserver-")
        self.process = None
        self.port = 0
        self.request_log = os.path.join(self.folder, "requests.log")
        self.output = os.path.join(self.folder, "output.txt")
        port_file = os.path.join(self.folder, "port")
        # The tests show how the library meets any server, a faulty one too.
        command = [sys.executable, TIPSERVER, "--port-file", port_file,
                   "--request-log", self.request_log, "--unchecked"]
        try:
            if tips:
                tips_file = os.path.join(self.folder, "tips.json")
                with open(tips_file, "wb") as out:
                    out.write(tips)
                command += ["--tips", tips_file]
            if script:
                # A file, not an argument: a script can pass the system's
                # limit on the length of one argument.
                script_file = os.path.join(self.folder, "script.json")
                with open(script_file, "wb") as out:
                    out.write(script)
                command += ["--script", script_file]
            with open(self.output, "wb") as output:
                self.process = subprocess.Popen(
                    command, stdin=subprocess.DEVNULL, stdout=output,
                    stderr=subprocess.STDOUT)
            self.port = self._wait_for_port(port_file)
        except BaseException:
            self.stop()
            raise

    def failure(self):
        """The server's last line of output, for a start that failed."""
        try:
            with open(self.output, "rb") as output:
                lines = output.read().splitlines()
        except OSError:
            lines = []
        return printable(lines[-1] if lines else b"did not come up")

    def _wait_for_port(self, port_file):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            try:
                with open(port_file, encoding="ascii") as text:
                    return int(text.read().strip())
            except (OSError, ValueError):
                pass
            if self.process.poll() is not None:
                return 0
            time.sleep(0.02)
        return 0

    def requests(self):
        try:
            with open(self.request_log, "rb") as log:
                return log.read()
        except OSError:
            return b""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Site:
    """One static site (static_site.py) in a folder of the broker's own."""

    def __init__(self, catalogue, tls, http2=False):
        self.folder = tempfile.mkdtemp(prefix="kestnet-site-")
        os.chmod(self.folder, 0o755)  # nginx's workers read the site
        self.site = static_site.StaticSite(os.path.join(self.folder, "site"),
                                           tls, http2=http2)
        self.port = 0
        self.error = b"did not come up"
        try:
            self.port = self.site.start(catalogue)
        except (OSError, static_site.SiteError,
                subprocess.TimeoutExpired) as error:
            self.error = str(error).encode("utf-8", "replace")

    def failure(self):
        return printable(self.error)

    def publish(self, catalogue):
        """b"published", or b"failed " and the reason."""
        try:
            self.site.publish(catalogue)
            return b"published"
        except (OSError, static_site.SiteError,
                subprocess.TimeoutExpired) as error:
            return b"failed " + printable(str(error).encode("utf-8", "replace"))

    def requests(self):
        return b"".join(line + b"\n" for line in self.site.requests())

    def stop(self):
        self.site.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def printable(text):
    """One line of at most 300 printable ASCII bytes, for the protocol."""
    return bytes(c if 32 <= c < 127 else 63 for c in text[:300])


class Broker:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Condition()
        self.servers = set()
        self.starting = 0
        self.closing = False

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # the listener was closed: the broker is ending
            threading.Thread(target=self.control, args=(connection,),
                             daemon=True).start()

    def control(self, connection):
        server = None
        try:
            connection.settimeout(IDLE_SECONDS)
            reader = connection.makefile("rb")
            words = reader.readline(200).split()
            if len(words) == 3 and words[0] == b"start":
                sizes = [int(word) for word in words[1:]]
                payloads = self.payloads(connection, reader, sizes)
                if payloads is not None:
                    server = self.launch(connection,
                                         lambda: TipServer(*payloads))
                if server is not None and self.serve_tip_server(
                        connection, reader, server):
                    server = None
            elif (len(words) == 3 and words[0] == b"site"
                  and words[1] in (b"http", b"https", b"http2")):
                payloads = self.payloads(connection, reader, [int(words[2])])
                if payloads is not None:
                    server = self.launch(
                        connection,
                        lambda: Site(payloads[0], words[1] != b"http",
                                     words[1] == b"http2"))
                if server is not None and self.serve_site(
                        connection, reader, server):
                    server = None
        except (OSError, ValueError):
            pass
        finally:
            if server is not None:
                self.retire(server)
            connection.close()

    def payloads(self, connection, reader, sizes):
        """The payloads of those sizes, or None (refused or cut short)."""
        if any(size < 0 or size > MAX_PAYLOAD for size in sizes):
            connection.sendall(b"failed too large\n")
            return None
        payloads = [reader.read(size) for size in sizes]
        if any(len(p) != size for p, size in zip(payloads, sizes)):
            return None
        return payloads

    def launch(self, connection, make):
        """The server make() starts, in the set while it runs; None when the
        broker is busy or ending, or the server did not come up (the
        client is told)."""
        with self.lock:
            busy = self.closing or self.starting + len(
                self.servers) >= MAX_SERVERS
            self.starting += 0 if busy else 1
        if busy:
            connection.sendall(b"failed busy\n")
            return None
        server = None
        try:
            server = make()
        finally:
            with self.lock:
                self.starting -= 1
                self.lock.notify_all()
                if server is not None:
                    self.servers.add(server)
                late = self.closing
        if late:
            self.retire(server)  # the broker is ending
            return None
        if server.port == 0:
            connection.sendall(b"failed " + server.failure() + b"\n")
            self.retire(server)
            return None
        connection.sendall(b"port %d\n" % server.port)
        return server

    # The commands on a server's connection; True once "stop" stopped it.
    def serve_tip_server(self, connection, reader, server):
        for line in iter(lambda: reader.readline(200), b""):
            command = line.strip()
            if command == b"requests":
                log = server.requests()
                connection.sendall(b"requests %d\n" % len(log) + log)
            elif command == b"stop":
                self.stop_for(connection, server)
                return True
            else:
                return False
        return False

    def serve_site(self, connection, reader, server):
        for line in iter(lambda: reader.readline(200), b""):
            words = line.split()
            if len(words) == 2 and words[0] == b"publish":
                payloads = self.payloads(connection, reader, [int(words[1])])
                if payloads is None:
                    return False
                connection.sendall(server.publish(payloads[0]) + b"\n")
            elif words == [b"requests"]:
                log = server.requests()
                connection.sendall(b"requests %d\n" % len(log) + log)
            elif words == [b"stop"]:
                self.stop_for(connection, server)
                return True
            else:
                return False
        return False

    def stop_for(self, connection, server):
        self.retire(server)
        connection.sendall(b"stopped\n")

    def retire(self, server):
        # Stopped before it leaves the set: a broker that is ending meanwhile
        # still finds it, and stops it again rather than leave it running.
        server.stop()
        with self.lock:
            self.servers.discard(server)

    def close(self):
        self.listener.close()
        with self.lock:
            self.closing = True
            # A server coming up now is in the set once it is up.
            self.lock.wait_for(lambda: self.starting == 0, START_SECONDS + 5)
            servers = list(self.servers)
            self.servers.clear()
        for server in servers:
            server.stop()


def main(argv):
    if len(argv) < 2 or argv[0] != "--":
        print("usage: tip_server_broker.py -- PROGRAM [ARGS...]",
              file=sys.stderr)
        return 2
    broker = Broker()
    threading.Thread(target=broker.serve, daemon=True).start()
    environment = dict(os.environ, KESTNET_TIP_BROKER=str(broker.port))
    child = subprocess.Popen(argv[1:], env=environment)

    # CTest ends a test that runs too long with a signal: pass it on, so
    # that the child and every server end with the broker.
    def forward(signum, frame):
        if child.poll() is None:
            child.send_signal(signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        status = child.wait()
    finally:
        broker.close()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
