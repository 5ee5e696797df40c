#!/usr/bin/env python3
"""The tip server over HTTP/2 on TLS, for the tests and the bench of a
run's pacing: the tips, scripts and replies of tipserver.py, and what only
an HTTP/2 server shows.

It listens on 127.0.0.1 only and offers HTTP/2 alone (ALPN "h2"), with at
most 128 streams at once per connection, as nginx does. Needs Debian's
python3-h2 (scripts/setup-packages.sh); everything else is the standard
library.

  h2_tipserver.py (--tls-cert CERT --tls-key KEY | --tls-folder DIR)
                  [--tips FILE] [--script FILE | --script-json TEXT]
                  [--port-file FILE] [--request-log FILE] [--timed-log FILE]
                  [--unchecked]

--timed-log appends each request as "SECONDS TARGET", the seconds since
the server started. --tls-folder makes a self-signed certificate for localhost there
(cert.pem, which is also the CA file a client trusts, and key.pem).

The script is tipserver.py's, with these keys beside "replies" in its
object form:

  "serial": true    the streams are answered one after another, in the
                    order they arrived: each waits for the reply before it,
                    then for its own "delay"
  "header_bytes": N every reply carries a header "x-padding" that makes its
                    header block about N bytes (a rule may set its own)

"hang" holds a stream unanswered (until the server stops, or "seconds");
"drop" resets the stream. "connections" and "peak_in_flight" count
connections and streams; "user_agent" answers the request's User-Agent. The first line on stdout is
"listening on https://localhost:PORT"; SIGTERM or SIGINT stops it.
"""

import argparse
import asyncio
import os
import signal
import ssl
import subprocess
import sys
import time

# Debian's python3-h2 is pure Python: a Python of its own (pyenv, a venv)
# finds it where Debian installs it.
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
try:
    import h2  # noqa: F401
except ImportError:
    sys.path.append(DEBIAN_PACKAGES)
try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
    import h2.settings
except ImportError:
    print("h2_tipserver: needs python3-h2 (scripts/setup-packages.sh)",
          file=sys.stderr)
    sys.exit(3)

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import tipserver  # noqa: E402

MAX_STREAMS = 128
# Bytes of a reply's headers beside the padding: the status and the
# content type and length, as HPACK leaves them in libcurl's buffer.
HEADER_BASE = 64


def make_certificate(folder):
    """A self-signed certificate for localhost in folder; (cert, key)."""
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True,
                   timeout=60)
    return cert, key


class Server:
    """What the connections share: the tips, the script, the counts."""

    def __init__(self, tips, script, options, request_log, timed_log=None):
        self.tips = tips
        self.script = script
        self.serial = bool(options.get("serial", False))
        self.header_bytes = int(options.get("header_bytes", 0))
        self.request_log = request_log
        self.timed_log = timed_log
        self.started = time.monotonic()
        self.turn = asyncio.Lock()  # FIFO: the serial streams' order
        self.stopping = asyncio.Event()
        self.requests = 0
        self.connections = 0
        self.in_flight = 0
        self.peak_in_flight = 0

    def choose(self, target, connection, user_agent):
        """The Reply for a request, logged; the counts of tipserver.py."""
        self.requests += 1
        if self.request_log is not None:
            self.request_log.write(target.encode("latin-1", "replace") + b"\n")
            self.request_log.flush()
        if self.timed_log is not None:
            seconds = time.monotonic() - self.started
            self.timed_log.write(f"{seconds:.3f} {target}\n")
            self.timed_log.flush()
        peak = self.peak_in_flight
        self.in_flight += 1
        self.peak_in_flight = max(self.peak_in_flight, self.in_flight)
        path = target.split("?", 1)[0]
        normal_text = tipserver.unscripted_text(self.tips, target)
        rule = self.script.take(self.requests, target, path)
        if rule is None:
            return tipserver.normal_reply(normal_text), None
        return (tipserver.scripted_reply(rule, normal_text, connection, peak,
                                         user_agent), rule)


class Connection(asyncio.Protocol):
    def __init__(self, server):
        self.server = server
        self.number = server.connections
        server.connections += 1
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=False, header_encoding="latin-1"))
        # Headers as they are, without Huffman coding: pure Python codes a
        # padding of 64 KiB slowly, and the client's buffer holds them
        # decoded either way.
        encode = self.h2.encoder.encode
        self.h2.encoder.encode = lambda headers, huffman=False: encode(
            headers, huffman=False)
        self.transport = None
        self.tasks = {}
        self.window_open = asyncio.Event()

    def connection_made(self, transport):
        self.transport = transport
        self.h2.local_settings = h2.settings.Settings(
            client=False,
            initial_values={
                h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: MAX_STREAMS})
        self.h2.initiate_connection()
        self.flush()

    def connection_lost(self, exc):
        for task in self.tasks.values():
            task.cancel()

    def flush(self):
        data = self.h2.data_to_send()
        if data and not self.transport.is_closing():
            self.transport.write(data)

    def data_received(self, data):
        try:
            events = self.h2.receive_data(data)
        except h2.exceptions.ProtocolError:
            self.flush()
            self.transport.close()
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                headers = dict(event.headers)
                target = headers.get(":path", "/")
                self.tasks[event.stream_id] = asyncio.ensure_future(
                    self.answer(event.stream_id, target,
                                headers.get("user-agent", "")))
            elif isinstance(event, h2.events.WindowUpdated):
                self.window_open.set()
            elif isinstance(event, h2.events.StreamReset):
                task = self.tasks.pop(event.stream_id, None)
                if task is not None:
                    task.cancel()
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.transport.close()
        self.flush()

    async def answer(self, stream_id, target, user_agent):
        server = self.server
        reply, rule = server.choose(target, self.number, user_agent)
        try:
            if server.serial:
                async with server.turn:
                    await self.reply(stream_id, reply, rule)
            else:
                await self.reply(stream_id, reply, rule)
        except (h2.exceptions.StreamClosedError,
                h2.exceptions.ProtocolError, ConnectionError):
            pass  # the client gave up on the stream or the connection
        finally:
            server.in_flight -= 1
            self.tasks.pop(stream_id, None)

    async def wait(self, seconds):
        """Sleeps; True when the server stops meanwhile."""
        try:
            await asyncio.wait_for(self.server.stopping.wait(), seconds)
            return True
        except asyncio.TimeoutError:
            return False

    async def reply(self, stream_id, reply, rule):
        if reply.hang:
            await self.wait(reply.hang_seconds
                            if reply.hang_seconds is not None else 1e9)
            return
        if reply.drop:
            self.h2.reset_stream(stream_id)
            self.flush()
            return
        if reply.delay > 0 and await self.wait(reply.delay):
            return
        headers = [(":status", str(reply.status)),
                   ("content-type", reply.content_type),
                   ("content-length", str(len(reply.body)))]
        padding = int((rule or {}).get("header_bytes",
                                       self.server.header_bytes))
        if padding > HEADER_BASE:
            headers.append(("x-padding", "a" * (padding - HEADER_BASE)))
        self.h2.send_headers(stream_id, headers, end_stream=not reply.body)
        self.flush()
        body = reply.body
        while body:
            room = min(self.h2.local_flow_control_window(stream_id),
                       self.h2.max_outbound_frame_size, len(body))
            if room <= 0:
                self.window_open.clear()
                await self.window_open.wait()
                continue
            self.h2.send_data(stream_id, body[:room],
                              end_stream=room == len(body))
            body = body[room:]
            self.flush()


def parse_arguments(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tips", default=os.path.join(here, "sample_tips.json"))
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--request-log")
    parser.add_argument("--timed-log")
    parser.add_argument("--unchecked", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-folder")
    scripts = parser.add_mutually_exclusive_group()
    scripts.add_argument("--script")
    scripts.add_argument("--script-json")
    arguments = parser.parse_args(argv)
    if not arguments.tls_folder and not (arguments.tls_cert and
                                         arguments.tls_key):
        parser.error("give --tls-cert and --tls-key, or --tls-folder")
    return arguments


def load(arguments):
    """(tips, script, script options) from the files named."""
    import json
    with open(arguments.tips, encoding="utf-8") as tips_file:
        data = json.load(tips_file)
    if not arguments.unchecked:
        catalogue = tipserver.catalogues
        catalogue.check(catalogue.read(data), "cp1252")
    rules = []
    if arguments.script:
        with open(arguments.script, encoding="utf-8") as script_file:
            rules = json.load(script_file)
    elif arguments.script_json:
        rules = json.loads(arguments.script_json)
    options = rules if isinstance(rules, dict) else {}
    return tipserver.Tips(data), tipserver.Script(rules), options


async def serve(arguments, tips, script, options, context):
    request_log = (open(arguments.request_log, "ab")
                   if arguments.request_log else None)
    timed_log = (open(arguments.timed_log, "a", encoding="latin-1")
                 if arguments.timed_log else None)
    server = Server(tips, script, options, request_log, timed_log)
    loop = asyncio.get_running_loop()
    listener = await loop.create_server(lambda: Connection(server),
                                        "127.0.0.1", arguments.port,
                                        ssl=context)
    port = listener.sockets[0].getsockname()[1]
    for number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(number, server.stopping.set)
    print(f"listening on https://localhost:{port}", flush=True)
    if arguments.port_file:
        partial = arguments.port_file + ".partial"
        with open(partial, "w", encoding="ascii") as port_file:
            port_file.write(f"{port}\n")
        os.replace(partial, arguments.port_file)
    await server.stopping.wait()
    listener.close()
    await listener.wait_closed()
    for log in (request_log, timed_log):
        if log is not None:
            log.close()


def main(argv):
    arguments = parse_arguments(argv)
    try:
        tips, script, options = load(arguments)
        cert, key = arguments.tls_cert, arguments.tls_key
        if arguments.tls_folder:
            cert, key = make_certificate(arguments.tls_folder)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["h2"])
    except (OSError, ValueError, TypeError, subprocess.SubprocessError,
            tipserver.catalogues.Refused) as error:
        print(f"h2_tipserver: {error}", file=sys.stderr)
        return 2
    asyncio.run(serve(arguments, tips, script, options, context))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
