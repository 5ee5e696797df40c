"""kestnet-publish serve: a published site on this machine, for a host's
developer who runs no nginx (Windows included). Standard library only.

  kestnet-publish serve SITE [--listen HOST:PORT]

SITE is the folder kestnet-publish wrote (its site/ and nginx.conf). Each
request is answered as the nginx.conf beside it answers: a GET or HEAD of a
raw target in exactly the form the library sends, with plain names (also
in absolute form, "http://host/...", as through a proxy), gets
its reply file (for a list, the product's every-edition file when no file
names the edition) with the same headers: Content-Type
application/octet-stream, ETag and Last-Modified from the file, the
Cache-Control of nginx.conf's max-age, 304 for a matching If-None-Match or
If-Modified-Since, 206 for one byte range. Everything else, a malformed
request included, is 404 with an empty body. The site is looked up at every
request, so a republish is served at once. Multiple ranges get the whole
reply, as a server may answer them.

It listens on 127.0.0.1:8080 unless told otherwise (port 0: one the system
chooses), in plain HTTP whatever TLS the site's nginx has. The first line
on stdout says where; then one line per request. Ctrl-C (or SIGTERM) stops
it.
"""

import argparse
import email.utils
import ipaddress
import os
import re
import signal
import socket
import stat
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_LISTEN = "127.0.0.1:8080"
DEFAULT_MAX_AGE = 300

# The request forms of nginx.conf's maps, as Python writes them: an id, a
# path segment, the resource, the query; each checked in the raw target.
MAX_ID_LENGTH = 100
ID = r"(?!\.\.?(?:&|$))[A-Za-z0-9._~-]{0,%d}" % MAX_ID_LENGTH
SEGMENT = r"(?!\.\.?(?:/|\?))[A-Za-z0-9._~-]+"
RESOURCE = rf"{SEGMENT}(?:/{SEGMENT})*"
TARGET = re.compile(
    rf"/(?:(?P<resource>{RESOURCE}))?\?(?P<query>pid=(?P<pid>{ID})&edtion="
    rf"{ID}|tid={ID})")
# An absolute target (as a proxy sends it): nginx answers it by its path.
ABSOLUTE = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://[A-Za-z0-9.:_\[\]-]*(?=/)")
MAX_AGE = re.compile(r'add_header Cache-Control "public, max-age=([0-9]+)";')
SINGLE_RANGE = re.compile(r"bytes=([0-9]*)-([0-9]*)")


def reply_files(target):
    """The site-relative files that may answer a raw target, the first
    that exists answering; [] when no file may."""
    match = TARGET.fullmatch(target)
    if match is None:
        return []
    prefix = match.group("resource") + "/" if match.group("resource") else ""
    files = [prefix + match.group("query")]
    if match.group("pid") is not None:
        files.append(prefix + "pid=" + match.group("pid"))
    return files


def site_max_age(outdir):
    """The max-age of the site's nginx.conf, or the publisher's default."""
    try:
        with open(os.path.join(outdir, "nginx.conf"), encoding="utf-8") as f:
            found = MAX_AGE.search(f.read())
    except OSError:
        return DEFAULT_MAX_AGE
    return int(found.group(1)) if found else DEFAULT_MAX_AGE


def read_reply(site, relative):
    """(bytes, mtime) of the regular file site/relative, or None."""
    try:
        with open(os.path.join(site, *relative.split("/")), "rb") as f:
            status = os.fstat(f.fileno())
            if not stat.S_ISREG(status.st_mode):
                return None
            return f.read(), int(status.st_mtime)
    except OSError:
        return None


def etag_matches(header, etag):
    """If-None-Match against one strong ETag, compared weakly as nginx
    does; "*" matches any."""
    for tag in (part.strip() for part in header.split(",")):
        if tag == "*" or (tag[2:] if tag.startswith("W/") else tag) == etag:
            return True
    return False


class ServeHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kestnet-publish"
    sys_version = ""

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def __getattr__(self, name):
        # Any other method (POST, PUT, ...) is not a reply; the connection
        # ends, since the body it may carry is left unread.
        if name.startswith("do_"):
            return self.refuse
        raise AttributeError(name)

    def refuse(self):
        self.close_connection = True
        self.not_found()

    def not_found(self):
        self.send_status(404)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", "0")
        self.send_connection()
        self.end_headers()
        self.note(404)

    def send_error(self, code, message=None, explain=None):
        # A request nginx would refuse (400, 414, ...) gets its 404 too, and
        # the connection ends, as nginx ends it.
        self.close_connection = True
        if self.request_version == "HTTP/0.9":
            self.request_version = "HTTP/1.0"
        self.not_found()

    def send_status(self, code):
        self.send_response_only(code)
        self.send_header("Server", self.version_string())
        self.send_header("Date", self.date_time_string())

    def send_connection(self):
        self.send_header("Connection",
                         "close" if self.close_connection else "keep-alive")

    def note(self, code):
        shown = self.requestline[:200] + ("..." if len(self.requestline) > 200
                                          else "")
        print(f"{code} {shown}", flush=True)

    def answer(self, body):
        if self.request_version == "HTTP/1.1" and "Host" not in self.headers:
            self.send_error(400)
            return
        site = os.path.join(self.server.outdir, "site")
        found = None
        # The target as it came: http.server's path has "//" folded.
        target = ABSOLUTE.sub("", self.requestline.split()[1], count=1)
        for relative in reply_files(target):
            found = read_reply(site, relative)
            if found is not None:
                break
        if found is None:
            self.not_found()
            return
        data, mtime = found
        etag = '"%x-%x"' % (mtime, len(data))
        modified = email.utils.formatdate(mtime, usegmt=True)
        cache = f"public, max-age={self.server.max_age}"
        none_match = self.headers.get("If-None-Match")
        since = self.headers.get("If-Modified-Since")
        if (none_match is not None or since is not None) and \
                (none_match is None or etag_matches(none_match, etag)) and \
                (since is None or since.strip() == modified):
            self.send_status(304)
            self.send_header("Last-Modified", modified)
            self.send_connection()
            self.send_header("ETag", etag)
            self.send_header("Cache-Control", cache)
            self.end_headers()
            self.note(304)
            return
        part = self.byte_range(len(data))
        if part == "unsatisfiable":
            self.send_status(416)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "0")
            self.send_connection()
            self.send_header("Cache-Control", cache)
            self.send_header("Content-Range", f"bytes */{len(data)}")
            self.end_headers()
            self.note(416)
            return
        code = 200 if part is None else 206
        sent = data if part is None else data[part[0]:part[1] + 1]
        self.send_status(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(sent)))
        self.send_header("Last-Modified", modified)
        self.send_connection()
        self.send_header("ETag", etag)
        self.send_header("Cache-Control", cache)
        if part is None:
            self.send_header("Accept-Ranges", "bytes")
        else:
            self.send_header("Content-Range",
                             f"bytes {part[0]}-{part[1]}/{len(data)}")
        self.end_headers()
        if body:
            try:
                self.wfile.write(sent)
            except ConnectionError:
                pass  # the client went away
        self.note(code)

    def byte_range(self, size):
        """(first, last) of a single Range, None for the whole reply, or
        "unsatisfiable"."""
        header = self.headers.get("Range")
        match = SINGLE_RANGE.fullmatch(header.strip()) if header else None
        if match is None or match.group(1) == match.group(2) == "":
            return None
        first, last = match.group(1), match.group(2)
        if first == "":
            count = int(last)
            if count == 0:
                return "unsatisfiable"
            return max(size - count, 0), size - 1
        if int(first) >= size:
            return "unsatisfiable"
        end = size - 1 if last == "" else min(int(last), size - 1)
        return (int(first), end) if end >= int(first) else "unsatisfiable"

    def log_message(self, format, *args):
        pass  # note() writes the one line a request gets


class ServeServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64
    # On Windows SO_REUSEADDR lets a second server take a port in use, and
    # the first would go on unasked; elsewhere it only skips TIME_WAIT.
    allow_reuse_address = os.name != "nt"

    def __init__(self, address, outdir, max_age):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, ServeHandler)
        self.outdir = outdir
        self.max_age = max_age


def listen_address(text):
    """(host, port) of HOST:PORT, HOST an IP address, [IPv6] or localhost;
    raises ValueError."""
    match = re.fullmatch(r"(.+):([0-9]{1,5})", text)
    if not match or int(match.group(2)) > 65535:
        raise ValueError(f"--listen {text!r}: not HOST:PORT")
    host = match.group(1)
    if host == "localhost":
        return "127.0.0.1", int(match.group(2))
    bare = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    try:
        return str(ipaddress.ip_address(bare)), int(match.group(2))
    except ValueError:
        raise ValueError(f"--listen {text!r}: HOST must be an IP address or "
                         "localhost") from None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="kestnet-publish serve", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("site", metavar="SITE",
                        help="the folder kestnet-publish wrote")
    parser.add_argument("--listen", default=DEFAULT_LISTEN,
                        help="HOST:PORT to listen on (default: %(default)s)")
    return parser.parse_args(argv)


def stop(signum, frame):
    raise KeyboardInterrupt


def main(argv):
    arguments = parse_arguments(argv)
    outdir = os.path.abspath(arguments.site)
    if not os.path.isdir(os.path.join(outdir, "site")):
        print(f"kestnet-publish serve: {arguments.site} has no site folder: "
              "give the folder kestnet-publish wrote", file=sys.stderr)
        return 2
    try:
        address = listen_address(arguments.listen)
        server = ServeServer(address, outdir, site_max_age(outdir))
    except ValueError as error:
        print(f"kestnet-publish serve: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"kestnet-publish serve: cannot listen on {arguments.listen}: "
              f"{error.strerror or error}", file=sys.stderr)
        return 1
    host, port = server.server_address[:2]
    shown = f"[{host}]" if ":" in host else host
    print(f"serving {outdir} on http://{shown}:{port} "
          f"(kest.xml: <HOST url=\"http://{shown}:{port}\">); Ctrl-C stops it",
          flush=True)
    signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0
