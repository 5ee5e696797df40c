#!/usr/bin/env python3
"""A name lookup that never ends costs a request at most the connect limit.

kesthost synchronises in a private mount namespace whose resolv.conf names
a DNS server on 127.0.0.53 that takes every question and answers none. The
system resolver would wait 30 s a lookup; each of the run's two attempts at
the tip-id list must end at the 10 s connect limit instead, and
KestNetCleanup return right after, with no resolver thread held.

    resolver_bound_test.py KESTHOST LIBRARY

Needs root (the namespace, the mount, port 53); exits 77, skipped, without.
"""
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
CONNECT_LIMIT = 10
ATTEMPTS = 2
# The resolver's own wait for one lookup, far above the connect limit.
RESOLV_CONF = "nameserver 127.0.0.53\noptions timeout:15 attempts:2\n"
KEST_XML = """<?xml version="1.0"?>
<HOST url="http://tips.resolver-test.example:8080">
\t<PID obj="list" id="1001" edition="2"/>
\t<TID obj="fields"/>
</HOST>
<KEYWORDS>
\t<KEYWORD id="1" name="title"/>
</KEYWORDS>
<TIPS>
</TIPS>
"""


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("resolver_bound_test: skipped (needs root and unshare)")
        return SKIP
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        silent.bind(("127.0.0.53", 53))
    except OSError as error:
        print(f"resolver_bound_test: skipped (no silent DNS server: {error})")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="kestnet-resolver-") as folder:
        folder = pathlib.Path(folder)
        host = folder / "kesthost"
        shutil.copy2(sys.argv[1], host)
        shutil.copy2(sys.argv[2], folder / "libkestnet.so")
        (folder / "kest.xml").write_text(KEST_XML, encoding="ascii")
        resolv = folder / "resolv.conf"
        resolv.write_text(RESOLV_CONF, encoding="ascii")
        started = time.monotonic()
        result = subprocess.run(
            ["unshare", "--mount", "--", "sh", "-c",
             'mount --bind "$0" /etc/resolv.conf && exec "$@"',
             str(resolv), str(host), "sync"],
            cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, timeout=180)
        elapsed = time.monotonic() - started
        silent.close()
        log = (folder / "kestnet.log").read_text(encoding="latin-1",
                                                  errors="replace")
    print(f"resolver_bound_test: sync and clean-up in {elapsed:.1f} s")
    problems = []
    if result.returncode != 0:
        problems.append(f"kesthost exited {result.returncode}: "
                        f"{result.stderr.strip()}")
    bound = ATTEMPTS * CONNECT_LIMIT + 10
    if elapsed > bound:
        problems.append(f"took {elapsed:.1f} s, more than {bound} s: a "
                        "lookup outlived the connect limit")
    timed_out = log.count("Timeout was reached")
    if timed_out != ATTEMPTS:
        problems.append(f"{timed_out} attempts timed out in kestnet.log, "
                        f"not {ATTEMPTS}:\n{log}")
    for problem in problems:
        print("resolver_bound_test: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
