#!/usr/bin/env python3
"""Varnish on 127.0.0.1 in front of a published site, with the VCL that
tools/publish writes beside it (OUTDIR/varnish.vcl), for tests and
benchmarks. Its working folder, VCL and shared memory stay inside one
folder of the caller's, so it meets no system service of the varnish
package.

  cache = VarnishCache(folder, site.outdir, origin_port); cache.start()
  ... cache.port, cache.counters("MAIN.cache_hit") ... cache.stop()
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import static_site  # noqa: E402  (stop_group)

# Bounds: 30 s for varnishd to compile the VCL and listen, 10 s to stop.
START_SECONDS = 30.0
STOP_SECONDS = 10.0


class CacheError(Exception):
    pass


class VarnishCache:
    def __init__(self, folder, site_folder, origin_port):
        self.folder = os.path.abspath(folder)
        self.vcl = os.path.join(site_folder, "varnish.vcl")
        self.work = os.path.join(self.folder, "varnish")
        self.origin_port = origin_port
        self.process = None
        self.port = 0
        os.makedirs(self.folder, exist_ok=True)
        # Started as root, varnishd compiles the VCL and serves as users of
        # its own: they must reach the folder and read the VCL.
        os.chmod(self.folder, 0o755)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        """Starts varnishd; its port. Raises CacheError."""
        with open(self.vcl, encoding="utf-8") as f:
            vcl, count = re.subn(r'\.port = "\d+";',
                                 f'.port = "{self.origin_port}";', f.read())
        if count != 1:
            raise CacheError(f"{self.vcl}: no single backend port to set")
        vcl_file = os.path.join(self.folder, "kestnet.vcl")
        with open(vcl_file, "w", encoding="utf-8") as out:
            out.write(vcl)
        os.chmod(vcl_file, 0o644)
        command = ["varnishd", "-F", "-n", self.work, "-a", "127.0.0.1:0",
                   "-T", "127.0.0.1:0", "-f", vcl_file, "-s", "malloc,64m",
                   "-l", "8M"]
        if os.getuid() != 0:
            command += ["-j", "none"]
        output = open(os.path.join(self.folder, "varnishd.out"), "wb")
        with output:
            # A group of its own: the cache process goes with it in stop().
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            port = self._listen_port()
            if port:
                self.port = port
                return port
            time.sleep(0.1)
        self.stop()
        with open(os.path.join(self.folder, "varnishd.out"), "rb") as f:
            raise CacheError("varnishd did not start: " +
                             f.read().decode("utf-8", "replace")[-400:])

    def _listen_port(self):
        done = subprocess.run(
            ["varnishadm", "-n", self.work, "-t", "5", "debug.listen_address"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=30)
        found = re.search(r"127\.0\.0\.1 (\d+)", done.stdout)
        return int(found.group(1)) if done.returncode == 0 and found else 0

    def counters(self, *names):
        """The current value of each counter named, such as MAIN.cache_hit."""
        command = ["varnishstat", "-n", self.work, "-1", "-j"]
        for name in names:
            command += ["-f", name]
        done = subprocess.run(command, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30,
                              check=True)
        found = json.loads(done.stdout)
        found = found.get("counters", found)  # the layout of Varnish 6.5+
        return {name: found[name]["value"] for name in names}

    def stop(self):
        process, self.process = self.process, None
        self.port = 0
        static_site.stop_group(process, STOP_SECONDS)
