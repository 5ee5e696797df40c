#!/usr/bin/env python3
"""A tip catalogue published with tools/publish and served by nginx on
127.0.0.1, for tests. Everything it makes (the site, nginx's pid, logs and
temp folders, the test CA and certificate) stays inside one folder.

As a module: StaticSite(folder, tls, http2=...).start(catalogue) ...
republish(...) ... stop(). The broker (tip_server_broker.py) uses it for
Windows tests.

As a command, for the POSIX test programs:

  static_site.py serve --folder DIR --catalogue FILE [--tls [--http2]]
                 --port-file FILE
      publishes, starts nginx, writes the port to FILE once nginx answers
      (written aside and renamed), and stops nginx on SIGTERM or SIGINT,
      or when the program that started it ends
  static_site.py publish --folder DIR --catalogue FILE
      publishes FILE again into the site that "serve" runs in DIR
  static_site.py requests --folder DIR
      prints the request line of each request that site has answered
      ("GET /?... HTTP/2.0"), one a line, from nginx's access log

With --tls, DIR/tls/ca.pem is a CA made for the run and nginx presents a
certificate for "localhost" that it signed; --http2 has nginx offer HTTP/2
there too (ALPN), whether or not the published nginx.conf asks for it. Started as root, nginx serves
as an unprivileged user: DIR and the folders above it must let others in.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLISH = os.path.join(HERE, "..", "..", "tools", "publish", "kestnet-publish")

# Bounds: a publish or an openssl run gets 60 s, nginx 15 s to answer and
# 10 s to stop; a port taken meanwhile by someone else is tried anew up to
# five times.
COMMAND_SECONDS = 60.0
START_SECONDS = 15.0
STOP_SECONDS = 10.0
PORT_TRIES = 5
# nginx writes its access log from a buffer at least once a second: the log
# is read once it has not grown for LOG_QUIET_SECONDS, within LOG_SECONDS.
LOG_QUIET_SECONDS = 1.5
LOG_SECONDS = 10.0

# The certificate's extensions: a server certificate for localhost only.
SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
"""


class SiteError(Exception):
    pass


def run(command, **options):
    done = subprocess.run(command, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=COMMAND_SECONDS,
                          **options)
    if done.returncode != 0:
        text = (done.stderr or done.stdout).decode("utf-8", "replace")
        raise SiteError(f"{os.path.basename(command[0])} failed: "
                        f"{text.strip()[-300:]}")
    return done


def make_certificates(folder):
    """A CA and a certificate for localhost signed by it; (cert, key)."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, cert = (os.path.join(folder, "localhost.key"),
                 os.path.join(folder, "localhost.pem"))
    request = os.path.join(folder, "localhost.csr")
    extensions = os.path.join(folder, "localhost.ext")
    with open(extensions, "w", encoding="ascii") as out:
        out.write(SERVER_EXTENSIONS)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", ca_key, "-out", ca, "-days", "2",
         "-subj", "/CN=kestnet test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
         "-out", request, "-subj", "/CN=localhost"])
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca,
         "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
         "-extfile", extensions])
    # nginx's master reads them as root; the key needs no other reader.
    return cert, key


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class StaticSite:
    """One published site and the nginx serving it."""

    def __init__(self, folder, tls=False, publish_options=(), http2=False):
        self.folder = os.path.abspath(folder)
        self.tls = tls
        self.publish_options = list(publish_options)  # --max-age, ...
        # Every TLS site offers HTTP/2 (the publisher writes it); callers
        # say so when they rely on it.
        self.http2 = tls and http2
        self.outdir = os.path.join(self.folder, "site")
        self.catalogue = os.path.join(self.folder, "catalogue.json")
        self.process = None
        self.port = 0
        self.options = []
        os.makedirs(self.folder, exist_ok=True)
        os.chmod(self.folder, 0o755)  # nginx's workers must get in

    @property
    def ca_file(self):
        return os.path.join(self.folder, "tls", "ca.pem") if self.tls else ""

    @property
    def base_url(self):
        scheme = "https://localhost" if self.tls else "http://127.0.0.1"
        return f"{scheme}:{self.port}" if self.port else ""

    def publish(self, catalogue):
        """Publishes catalogue (bytes) with the options of the running site."""
        with open(self.catalogue, "wb") as out:
            out.write(catalogue)
        run([sys.executable, PUBLISH, self.catalogue, self.outdir]
            + self.options)

    def start(self, catalogue):
        """Publishes catalogue and starts nginx; its port. Raises SiteError
        when nginx does not come up."""
        tls = []
        if self.tls:
            cert, key = make_certificates(os.path.join(self.folder, "tls"))
            tls = ["--tls-cert", cert, "--tls-key", key]
        failure = "nginx did not start"
        for _ in range(PORT_TRIES):
            port = free_port()
            self.options = (["--listen", f"127.0.0.1:{port}"] + tls +
                            self.publish_options)
            self.publish(catalogue)
            if self._start_nginx(port):
                self.port = port
                self._save_state()
                return port
            failure = self._last_error()
        raise SiteError(failure)

    def _start_nginx(self, port):
        output = open(os.path.join(self.folder, "nginx.out"), "wb")
        with output:
            # A group of its own: nginx's workers go with it in stop().
            self.process = subprocess.Popen(
                ["nginx", "-p", self.outdir, "-e", "logs/error.log",
                 "-c", "nginx.conf"],
                stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.process = None
                return False
            if answers(port):
                return True
            time.sleep(0.02)
        self.stop()
        return False

    def requests(self):
        """The request line of each request answered so far, in order."""
        log = os.path.join(self.outdir, "logs", "access.log")

        def size():
            try:
                return os.path.getsize(log)
            except OSError:
                return -1

        deadline = time.monotonic() + LOG_SECONDS
        last, quiet_since = size(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = size()
            if now != last:
                last, quiet_since = now, time.monotonic()
            elif now > 0 and time.monotonic() - quiet_since >= LOG_QUIET_SECONDS:
                break
        lines = []
        try:
            with open(log, "rb") as records:
                for record in records:
                    # combined: ADDRESS - USER [TIME] "REQUEST" STATUS ...
                    parts = record.split(b'"')
                    if len(parts) > 1:
                        lines.append(parts[1])
        except OSError:
            pass
        return lines

    def _last_error(self):
        for name in (os.path.join(self.outdir, "logs", "error.log"),
                     os.path.join(self.folder, "nginx.out")):
            try:
                with open(name, "rb") as log:
                    lines = log.read().decode("utf-8", "replace").splitlines()
            except OSError:
                continue
            if lines:
                return lines[-1][-300:]
        return "nginx did not start"

    def _save_state(self):
        with open(os.path.join(self.folder, "options.json"), "w") as out:
            json.dump({"tls": self.tls, "http2": self.http2,
                       "options": self.options}, out)

    @classmethod
    def running_in(cls, folder):
        """The site that "serve" runs in folder, for a republish."""
        with open(os.path.join(folder, "options.json")) as state:
            saved = json.load(state)
        site = cls(folder, saved["tls"], http2=saved.get("http2", False))
        site.options = saved["options"]
        return site

    def stop(self):
        process, self.process = self.process, None
        self.port = 0
        stop_group(process)


def stop_group(process, seconds=STOP_SECONDS):
    """Stops a server started in a process group of its own: SIGTERM (for
    nginx its fast shutdown, workers first), then, after seconds, SIGKILL
    to the whole group, for a master that hung or died and left workers
    holding the port. Nothing for None."""
    if process is None:
        return
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
            return
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass
    process.wait()


def write_port(path, port):
    partial = path + ".partial"
    with open(partial, "w", encoding="ascii") as out:
        out.write(f"{port}\n")
    os.replace(partial, path)


def serve(arguments):
    stopping = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stopping.set())
    site = StaticSite(arguments.folder, arguments.tls, http2=arguments.http2)
    parent = os.getppid()
    try:
        with open(arguments.catalogue, "rb") as catalogue:
            port = site.start(catalogue.read())
        write_port(arguments.port_file, port)
        # A timed wait: on some systems a signal does not wake a plain wait.
        # A test program that died cannot stop nginx: its end does.
        while not stopping.wait(0.2) and os.getppid() == parent:
            if site.process is None or site.process.poll() is not None:
                print("static_site: nginx ended", file=sys.stderr)
                return 1
        return 0
    except (OSError, SiteError, subprocess.TimeoutExpired) as error:
        print(f"static_site: {error}", file=sys.stderr)
        return 1
    finally:
        site.stop()


def publish(arguments):
    try:
        with open(arguments.catalogue, "rb") as catalogue:
            StaticSite.running_in(arguments.folder).publish(catalogue.read())
        return 0
    except (OSError, ValueError, KeyError, SiteError,
            subprocess.TimeoutExpired) as error:
        print(f"static_site: {error}", file=sys.stderr)
        return 1


def requests(arguments):
    try:
        for line in StaticSite.running_in(arguments.folder).requests():
            sys.stdout.buffer.write(line + b"\n")
        return 0
    except (OSError, ValueError, KeyError) as error:
        print(f"static_site: {error}", file=sys.stderr)
        return 1


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    serving = commands.add_parser("serve")
    serving.add_argument("--folder", required=True)
    serving.add_argument("--catalogue", required=True)
    serving.add_argument("--tls", action="store_true")
    serving.add_argument("--http2", action="store_true")
    serving.add_argument("--port-file", required=True)
    publishing = commands.add_parser("publish")
    publishing.add_argument("--folder", required=True)
    publishing.add_argument("--catalogue", required=True)
    listing = commands.add_parser("requests")
    listing.add_argument("--folder", required=True)
    arguments = parser.parse_args(argv)
    return {"serve": serve, "publish": publish,
            "requests": requests}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
