#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that records what it relays, for tests.

Whatever host a request names, the proxy connects to 127.0.0.1 at the
request's port: a test can name a host that only the proxy "resolves"
(tips.proxied.test), so a request that arrives there went through it. It
also serves one file of its own at /proxy.pac (an auto-config script) to a
request that names no host, as a plain web server would.

As a module: RecordingProxy(script=..., auth=...).start() ... records() ...
stop(). Each record is one line:

  GET http://host:port/path     a request relayed as plain HTTP
  CONNECT host:port             a tunnel opened (HTTPS through the proxy)
  PAC /proxy.pac                the script fetched
  AUTH scheme                   a Proxy-Authorization header arrived with
                                that scheme (its token is never kept)

With auth="negotiate", "ntlm" or "basic" a request without a
Proxy-Authorization header is answered 407 with that challenge; one that
carries any is let through (the proxy checks no credentials: it shows what
the client sent). Every socket wait is bounded, and stop() ends the
listener and every relay.
"""

import socket
import threading

# Bounds: a client or the target that sends nothing for this long is
# dropped; a request head longer than this is refused.
IDLE_SECONDS = 15.0
MAX_HEAD = 64 * 1024

CHALLENGES = {"negotiate": "Negotiate", "ntlm": "NTLM",
              "basic": 'Basic realm="proxy"'}


class RecordingProxy:
    def __init__(self, script=None, auth=None):
        self.script = script.encode() if isinstance(script, str) else script
        self.auth = auth
        self.port = 0
        self._records = []
        self._lock = threading.Lock()
        self._listener = None
        self._sockets = set()
        self._threads = []
        self._stopping = False

    def start(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._spawn(self._accept)
        return self.port

    def records(self):
        with self._lock:
            return list(self._records)

    def clear(self):
        with self._lock:
            self._records.clear()

    def stop(self):
        self._stopping = True
        with self._lock:
            sockets = list(self._sockets)
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self._threads:
            thread.join(IDLE_SECONDS + 1)
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    # --- internals ---------------------------------------------------

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _record(self, line):
        with self._lock:
            self._records.append(line)

    def _track(self, s):
        s.settimeout(IDLE_SECONDS)
        with self._lock:
            self._sockets.add(s)

    def _forget(self, s):
        with self._lock:
            self._sockets.discard(s)
        try:
            s.close()
        except OSError:
            pass

    def _accept(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._track(client)
            self._spawn(self._serve, client)

    @staticmethod
    def _read_head(s, buffered=b""):
        data = buffered
        while b"\r\n\r\n" not in data:
            if len(data) > MAX_HEAD:
                return None, b""
            chunk = s.recv(4096)
            if not chunk:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1").split("\r\n"), rest

    def _serve(self, client):
        try:
            rest = b""
            while not self._stopping:
                lines, rest = self._read_head(client, rest)
                if not lines:
                    return
                method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                if target.startswith("/"):
                    self._serve_script(client, target)
                    return
                authorization = headers.get("proxy-authorization")
                if authorization:
                    self._record("AUTH " + authorization.split(" ", 1)[0])
                if self.auth and not authorization:
                    # Answered on the same connection: NTLM and Negotiate
                    # belong to the connection they were asked on.
                    length = int(headers.get("content-length", "0") or 0)
                    client.sendall(
                        b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                        b"Proxy-Authenticate: " +
                        CHALLENGES[self.auth].encode() +
                        b"\r\nContent-Length: 0\r\n\r\n")
                    rest = rest[length:]
                    continue
                if method == "CONNECT":
                    self._record("CONNECT " + target)
                    self._tunnel(client, target, rest)
                else:
                    self._record("%s %s" % (method, target))
                    self._relay(client, method, target, lines[1:], rest)
                return
        except OSError:
            pass
        finally:
            self._forget(client)

    def _serve_script(self, client, target):
        if target != "/proxy.pac" or self.script is None:
            client.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                           b"Connection: close\r\n\r\n")
            return
        self._record("PAC " + target)
        client.sendall(b"HTTP/1.1 200 OK\r\n"
                       b"Content-Type: application/x-ns-proxy-autoconfig\r\n"
                       b"Content-Length: %d\r\nConnection: close\r\n\r\n"
                       % len(self.script) + self.script)

    @staticmethod
    def _port_of(authority, default):
        host, _, port = authority.rpartition(":")
        if not host or not port.isdigit():
            return default
        return int(port)

    def _open_target(self, port):
        upstream = socket.create_connection(("127.0.0.1", port), IDLE_SECONDS)
        self._track(upstream)
        return upstream

    def _tunnel(self, client, target, rest):
        try:
            upstream = self._open_target(self._port_of(target, 443))
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\n"
                           b"Content-Length: 0\r\n\r\n")
            return
        try:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            self._pump_both(client, upstream)
        finally:
            self._forget(upstream)

    def _relay(self, client, method, target, header_lines, rest):
        # "http://host:port/path" -> the path, sent on a connection of its
        # own that the target closes after its answer.
        without_scheme = target.split("://", 1)[-1]
        authority, slash, path = without_scheme.partition("/")
        try:
            upstream = self._open_target(self._port_of(authority, 80))
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\n"
                           b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            kept = [line for line in header_lines
                    if line.split(":", 1)[0].strip().lower() not in
                    ("proxy-connection", "proxy-authorization", "connection")]
            head = "\r\n".join(["%s /%s HTTP/1.1" % (method, path)] + kept +
                               ["Connection: close", "", ""])
            upstream.sendall(head.encode("latin-1") + rest)
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                client.sendall(chunk)
        finally:
            self._forget(upstream)

    def _pump_both(self, a, b):
        done = threading.Event()

        def pump(source, sink):
            try:
                while True:
                    chunk = source.recv(65536)
                    if not chunk:
                        break
                    sink.sendall(chunk)
            except OSError:
                pass
            finally:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                done.set()

        other = threading.Thread(target=pump, args=(b, a), daemon=True)
        other.start()
        pump(a, b)
        other.join(IDLE_SECONDS + 1)
