#!/usr/bin/env python3
"""A tip server for kestnet's tests and demo (Python standard library only).

It listens on 127.0.0.1 only and serves the tips of a JSON file in the reply
format the library reads: every body is the byte 0xEA, a UTF-8 payload and
0xEA again.

  GET /<pid_obj>?pid=P&edtion=E  ->  "tids=" and the tip ids joined by "+"
  GET /<tid_obj>?tid=T           ->  the tip's name=value pairs joined by "*"

An unknown resource, product, edition or tip gets 404 with an empty body.
("edtion" is the key the library sends.) Query values are compared as the
raw bytes they percent-decode to: the library sends its texts in the
client's ANSI code page, so a product, edition or tip id of the tips file
matches when those bytes are its UTF-8 form or its form in the code page of
--ansi-code-page (default 1252; 936, 932 ... as Windows numbers them).

Tips file (--tips, default: sample_tips.json beside this file):

  {
    "pid_obj": "list",
    "tid_obj": "fields",
    "products": {
      "1001": {
        "editions": ["2"],            optional; absent: every edition
        "tids": ["57", "57", ""],     optional; absent: the keys of "tips"
        "tips": {
          "57": {"title": "Welcome", "body": "Press F1"},
          "58": [["title", "a"], ["title", "b"]]    pairs keep repeats
        }
      }
    }
  }

A fields request looks the tip up in every product, in file order. The
replies are those that tools/publish writes, and the tips file is checked
as it checks a catalogue: one whose replies clients would read as other tip
ids or fields (or refuse) is refused at start, naming each product, tip and
field. --unchecked serves it as it stands, for tests of how the library
meets a faulty server.

Script (--script FILE or --script-json TEXT): replies that take the place of
the normal ones, for tests. A list of rules, or {"replies": [rules]}. The
first rule that matches a request and is not used up answers it; a request
that no rule answers gets the normal reply. The object form may also hold
"keep_alive": true, which keeps each connection open for further requests
instead of closing it after one reply, and "protocol": "HTTP/1.0", which
answers as an HTTP/1.0 server does: an HTTP/1.0 status line, no chunked
bodies ("chunks" then sends the body whole) and the connection closed after
every reply. A rule:

  match, all given keys must hold (no key: every request):
    "target":  the exact request target, e.g. "/list?pid=1001&edtion=2"
    "path":    the path alone, e.g. "/fields"
    "request": the request's number, counted from 1 over all requests
  "times":   how many matching requests it answers (default: all of them)
  "every":   answers only every so many matching requests: the first, then
             the one "every" later, ... (default 1: each of them); the
             others go on to the next rule
  "reply":   what it answers with:
    "tips"    the normal reply (default; "status"/"delay"/"chunks" apply)
    "framed"  0xEA + "text" in UTF-8 + 0xEA ("text" default: normal payload)
    "cut"     as "framed" without the last 0xEA
    "empty"   an empty body
    "html"    a small HTML page
    "raw"     the bytes of "hex" exactly, e.g. "ea6100ea"
    "filler"  a frame of "size" bytes in all: 0xEA, "a" * (size - 2), 0xEA
    "hang"    accepts the request and never answers: until the server
              stops, or at most "seconds" seconds, then closes unanswered
    "drop"    closes the connection without any answer
    "connections"  0xEA + the number of connections accepted before this
              request's own, in decimal + 0xEA
    "peak_in_flight"  0xEA + the most requests the server held at once (from
              their arrival until their reply goes out) before this one, in
              decimal + 0xEA; a "delay" on the replies makes overlap visible
    "user_agent"  0xEA + the request's User-Agent header + 0xEA
  "status":  the HTTP status (default 200; "tips" keeps its own)
  "delay":   seconds to wait before answering
  "chunks":  send the body in this many pieces, chunked transfer encoding,
             with "chunk_pause" seconds (default 0.05) between pieces

Example: fail the first tip-id request only, then answer normally:
  [{"path": "/list", "times": 1, "reply": "empty"}]

The first line on stdout is "listening on http://127.0.0.1:PORT". With
--port-file the port is also written to that file (complete once it
exists). With --request-log every request target received is appended to
that file, one line each, flushed at once. SIGTERM or SIGINT stops the
server cleanly.
"""

import argparse
import codecs
import json
import os
import signal
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                "..", "publish"))
from kestnet_publish import catalogue as catalogues  # noqa: E402

FRAME = b"\xea"
HTML_PAGE = b"<html><head><title>Not here</title></head><body></body></html>\n"
REPLY_KINDS = ("tips", "framed", "cut", "empty", "html", "raw", "filler",
               "hang", "drop", "connections", "peak_in_flight",
               "user_agent")
PROTOCOLS = ("HTTP/1.1", "HTTP/1.0")


class Reply:
    """One answer: status, body and how to send it."""

    def __init__(self, status, body, content_type="application/octet-stream"):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.delay = 0.0
        self.chunks = 0
        self.chunk_pause = 0.05
        self.hang = False
        self.hang_seconds = None
        self.drop = False


class Tips:
    """The tips file, answering the two request forms."""

    def __init__(self, data, ansi_encoding="cp1252"):
        self.pid_obj = str(data.get("pid_obj", "list"))
        self.tid_obj = str(data.get("tid_obj", "fields"))
        self.products = data.get("products", {})
        self.encodings = ("utf-8", ansi_encoding)

    def matches(self, text, raw):
        """True when raw is text in UTF-8 or in the ANSI code page."""
        if raw is None:
            return False
        for encoding in self.encodings:
            try:
                if str(text).encode(encoding) == raw:
                    return True
            except UnicodeEncodeError:
                pass  # a character the code page lacks: not this form
        return False

    def find(self, mapping, raw):
        """The value of the first key of mapping that raw names, or None."""
        for key, value in mapping.items():
            if self.matches(key, raw):
                return value
        return None

    def payload(self, path, query):
        """The reply text for a request, or None when there is nothing."""
        if path == "/" + self.pid_obj:
            product = self.find(self.products, query.get("pid"))
            if product is None:
                return None
            editions = product.get("editions")
            if editions is not None and not any(
                    self.matches(edition, query.get("edtion"))
                    for edition in editions):
                return None
            tids = product.get("tids", list(product.get("tips", {})))
            return catalogues.list_text(str(tid) for tid in tids)
        if path == "/" + self.tid_obj and "tid" in query:
            for product in self.products.values():
                fields = self.find(product.get("tips", {}), query["tid"])
                if fields is not None:
                    pairs = fields.items() if isinstance(fields, dict) else fields
                    return catalogues.fields_text(pairs)
        return None


def parse_query(query):
    """Query keys to the raw bytes of their percent-decoded values; the first
    of a repeated key. http.server reads the request line as Latin-1, so
    encoding it so gives back the bytes that came."""
    values = {}
    for part in query.split("&") if query else []:
        name, _, value = part.partition("=")
        values.setdefault(urllib.parse.unquote(name),
                          urllib.parse.unquote_to_bytes(
                              value.encode("latin-1", "replace")))
    return values


def unscripted_text(tips, target):
    """The payload a server without a script answers target with, or None
    (404). tools/publish writes these replies as files."""
    split = urllib.parse.urlsplit(target)
    return tips.payload(split.path, parse_query(split.query))


def ansi_encoding(code_page):
    """The Python codec of a Windows code page number ("1252", "936")."""
    name = "cp" + code_page
    try:
        codecs.lookup(name)
    except LookupError:
        raise ValueError(f"unknown ANSI code page {code_page!r}") from None
    return name


def framed(text):
    return FRAME + text.encode("utf-8") + FRAME


def normal_reply(normal_text):
    """The unscripted answer: the framed payload, or 404 with no body."""
    if normal_text is None:
        return Reply(404, b"")
    return Reply(200, framed(normal_text))


class Script:
    """The scripted replies, used up in request order."""

    def __init__(self, rules):
        self.keep_alive = False
        self.protocol = "HTTP/1.1"
        if isinstance(rules, dict):
            self.keep_alive = bool(rules.get("keep_alive", False))
            self.protocol = rules.get("protocol", self.protocol)
            if self.protocol not in PROTOCOLS:
                raise ValueError(f"unknown protocol {self.protocol!r}")
            rules = rules.get("replies", [])
        for rule in rules:
            kind = rule.get("reply", "tips")
            if kind not in REPLY_KINDS:
                raise ValueError(f"unknown reply kind {kind!r}")
            bytes.fromhex(rule.get("hex", ""))  # a bad "hex" fails at start
            if kind == "filler" and not isinstance(rule.get("size"), int):
                raise ValueError('a "filler" reply needs an integer "size"')
        self.rules = [dict(rule, used=0, seen=0) for rule in rules]

    def take(self, number, target, path):
        """The first matching rule that is not used up, counted as used."""
        for rule in self.rules:
            if "target" in rule and rule["target"] != target:
                continue
            if "path" in rule and rule["path"] != path:
                continue
            if "request" in rule and rule["request"] != number:
                continue
            if "times" in rule and rule["used"] >= rule["times"]:
                continue
            rule["seen"] += 1
            if (rule["seen"] - 1) % int(rule.get("every", 1)) != 0:
                continue
            rule["used"] += 1
            return rule
        return None


def scripted_reply(rule, normal_text, connections, peak_in_flight,
                   user_agent=""):
    """The Reply a script rule gives; normal_text is the normal payload,
    connections the number of connections accepted before this one,
    peak_in_flight the most requests held at once before this one."""
    kind = rule.get("reply", "tips")
    status = rule.get("status", 200)
    text = rule.get("text", normal_text if normal_text is not None else "")
    if kind == "tips":
        reply = normal_reply(normal_text)
        if "status" in rule:
            reply.status = status
    elif kind == "framed":
        reply = Reply(status, framed(text))
    elif kind == "cut":
        reply = Reply(status, FRAME + text.encode("utf-8"))
    elif kind == "empty":
        reply = Reply(status, b"")
    elif kind == "html":
        reply = Reply(status, HTML_PAGE, "text/html")
    elif kind == "raw":
        reply = Reply(status, bytes.fromhex(rule.get("hex", "")))
    elif kind == "connections":
        reply = Reply(status, framed(str(connections)))
    elif kind == "peak_in_flight":
        reply = Reply(status, framed(str(peak_in_flight)))
    elif kind == "user_agent":
        reply = Reply(status, framed(user_agent))
    elif kind == "filler":
        size = rule["size"]
        reply = Reply(status, (FRAME + b"a" * max(size - 2, 0) + FRAME)[:size])
    else:
        reply = Reply(status, b"")
        reply.hang = kind == "hang"
        if "seconds" in rule:
            reply.hang_seconds = float(rule["seconds"])
        reply.drop = kind == "drop"
    reply.delay = float(rule.get("delay", 0))
    reply.chunks = int(rule.get("chunks", 0))
    reply.chunk_pause = float(rule.get("chunk_pause", reply.chunk_pause))
    return reply


class TipServer(ThreadingHTTPServer):
    daemon_threads = True
    # Clients that open several connections at once (six, as browsers do)
    # must not find the listen queue full.
    request_queue_size = 64

    def __init__(self, port, tips, script, request_log):
        super().__init__(("127.0.0.1", port), TipRequestHandler)
        self.tips = tips
        self.script = script
        self.request_log = request_log
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.requests = 0
        self.connections = 0
        self.in_flight = 0
        self.peak_in_flight = 0

    def count_connection(self):
        """Counts a connection accepted; returns how many came before it."""
        with self.lock:
            self.connections += 1
            return self.connections - 1

    def arrive(self):
        """Counts a request held from now on; returns the most held at once
        before it."""
        with self.lock:
            peak = self.peak_in_flight
            self.in_flight += 1
            self.peak_in_flight = max(self.peak_in_flight, self.in_flight)
            return peak

    def leave(self):
        """Counts a request whose reply goes out (or that was given up)."""
        with self.lock:
            self.in_flight -= 1

    def choose(self, target, connection, peak_in_flight, user_agent=""):
        """Logs the request and returns the Reply for it; connection is the
        number of connections accepted before the request's own,
        peak_in_flight the most requests held at once before it."""
        split = urllib.parse.urlsplit(target)
        normal_text = unscripted_text(self.tips, target)
        with self.lock:
            self.requests += 1
            if self.request_log is not None:
                # The target as it came, byte for byte (http.server reads the
                # request line as Latin-1).
                self.request_log.write(target.encode("latin-1", "replace")
                                       + b"\n")
                self.request_log.flush()
            rule = self.script.take(self.requests, target, split.path)
        if rule is not None:
            return scripted_reply(rule, normal_text, connection,
                                  peak_in_flight, user_agent)
        return normal_reply(normal_text)


class TipRequestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # chunked transfer encoding needs it

    def setup(self):
        super().setup()
        self.connection_number = self.server.count_connection()

    def do_GET(self):
        peak = self.server.arrive()
        self.held = True
        try:
            self.answer(peak)
        finally:
            self.release()

    def release(self):
        """Ends this request's count in flight, once. It ends as the reply
        starts: a client may see the whole reply and ask again before this
        thread would get further."""
        if self.held:
            self.held = False
            self.server.leave()

    def answer(self, peak_in_flight):
        script = self.server.script
        # http.server writes the status line with this version.
        self.protocol_version = script.protocol
        http10 = script.protocol == "HTTP/1.0"
        keep_alive = script.keep_alive and not http10
        self.close_connection = True
        # The target as the request line has it: http.server folds a
        # leading "//" of self.path into one '/', which a web server does not.
        parts = self.requestline.split(" ")
        target = parts[1] if len(parts) >= 2 else self.path
        reply = self.server.choose(target, self.connection_number,
                                   peak_in_flight,
                                   self.headers.get("User-Agent", ""))
        if reply.hang:
            self.server.stopping.wait(reply.hang_seconds)
            return
        if reply.drop:
            return
        if reply.delay > 0 and self.server.stopping.wait(reply.delay):
            return
        self.release()
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            if keep_alive:
                self.close_connection = False
            elif not http10:
                self.send_header("Connection", "close")
            if reply.chunks > 0 and not http10:
                self.send_chunked(reply)
            else:
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)
        except ConnectionError:
            pass  # the client gave up (a time-out, a refused size)

    def send_chunked(self, reply):
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        body = reply.body
        size = max(-(-len(body) // reply.chunks), 1)
        pieces = [body[i:i + size] for i in range(0, len(body), size)]
        for index, piece in enumerate(pieces):
            if index > 0 and self.server.stopping.wait(reply.chunk_pause):
                return
            self.wfile.write(b"%X\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def log_message(self, format, *args):
        pass  # the request log is the record; keep stderr for real errors


def parse_arguments(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tips", default=os.path.join(here, "sample_tips.json"),
                        help="tips file (default: %(default)s)")
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1 (default: chosen by the system)")
    parser.add_argument("--port-file", help="write the port to this file")
    parser.add_argument("--request-log",
                        help="append each request target to this file")
    parser.add_argument("--ansi-code-page", default="1252",
                        help="the clients' ANSI code page, beside UTF-8, in "
                             "which query values may come (default: "
                             "%(default)s)")
    parser.add_argument("--unchecked", action="store_true",
                        help="serve the tips file without checking it")
    scripts = parser.add_mutually_exclusive_group()
    scripts.add_argument("--script", help="scripted replies, a JSON file")
    scripts.add_argument("--script-json", help="scripted replies, JSON text")
    return parser.parse_args(argv)


def main(argv):
    arguments = parse_arguments(argv)
    try:
        encoding = ansi_encoding(arguments.ansi_code_page)
        with open(arguments.tips, encoding="utf-8") as tips_file:
            if arguments.unchecked:
                data = json.load(tips_file)
            else:
                data = catalogues.load_json(tips_file, arguments.tips)
                catalogues.check(catalogues.read(data), encoding)
        tips = Tips(data, encoding)
        rules = []
        if arguments.script:
            with open(arguments.script, encoding="utf-8") as script_file:
                rules = json.load(script_file)
        elif arguments.script_json:
            rules = json.loads(arguments.script_json)
        script = Script(rules)
    except catalogues.Refused as refused:
        print(f"tipserver: refused {arguments.tips} (--unchecked serves it "
              "as it stands):", file=sys.stderr)
        for problem in refused.problems:
            print("  " + problem, file=sys.stderr)
        return 2
    except (OSError, ValueError, TypeError, AttributeError) as error:
        print(f"tipserver: {error}", file=sys.stderr)
        return 2

    request_log = None
    if arguments.request_log:
        request_log = open(arguments.request_log, "ab")
    server = TipServer(arguments.port, tips, script, request_log)
    port = server.server_address[1]

    def stop(signum, frame):
        server.stopping.set()

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)

    serving = threading.Thread(target=server.serve_forever)
    serving.start()
    print(f"listening on http://127.0.0.1:{port}", flush=True)
    if arguments.port_file:
        # Written aside and renamed, so a reader never sees half a number.
        partial = arguments.port_file + ".partial"
        with open(partial, "w", encoding="ascii") as port_file:
            port_file.write(f"{port}\n")
        os.replace(partial, arguments.port_file)

    # A timed wait: on some systems a signal does not wake a plain wait.
    while not server.stopping.wait(0.2):
        pass
    server.shutdown()
    serving.join()
    server.server_close()
    if request_log is not None:
        request_log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
