#!/usr/bin/env python3
"""The distance bench of ./dev bench: whole synchronisations of 10, 100 and
1,000 tips from the published site (tools/publish, nginx, HTTP/2 on its TLS
listen) at round trips of 0, 20, 50 and 100 ms, over HTTP and HTTPS, by
the Linux build and the Windows DLLs under Wine (x86 and x64), beside
curl's command line fetching the same URLs. Python standard library only.

  bench_distance.py --linux-bin DIR [--win-bin DIR] [--win64-bin DIR]
                    --work DIR --out FILE [--quick | --smoke]

LINUX_BIN holds timing_host and libkestnet.so (a build with test seams, so
that the library trusts the bench's CA through KESTNET_TEST_CA_FILE), WIN_BIN
(x86, client "wine-x86") and WIN64_BIN (x64, client "wine-x64")
timing_host.exe and kestnet.dll (each one's build folder is the one above,
whose Wine prefix and wineserver bench/bench.sh starts; Wine's Schannel
takes the bench's certificate without a CA). A sync is what a host waits for:
KestNetSynchronization, then KestNetCleanup, timed by bench/timing_host in a
process of its own, from a host folder whose kest.xml already holds the
served tips, so every run refills the same tips.

The round trip is a real delay on the path: bench/delay_proxy.py, on
127.0.0.1 in front of nginx, holds every chunk for half of it each way and
lets a new connection's first bytes through one round trip late (the
handshake); 0 ms is nginx itself, no proxy. Before the cells, a request on
a new connection and one more on it are timed through each proxy: two round
trips and one.

curl's peers (the curl program, one process per sync, timed from outside)
fetch the same URLs, the list and each tip's fields, all named up front, so
they skip the one round trip a sync spends on the list before it knows the
tips: one at a time (one connection, HTTP/2 over TLS where offered, as the
library asks), 6 connections over HTTP/1.1 (--parallel --parallel-max 6),
and HTTP/2 with the requests multiplexed on one connection (--parallel
--parallel-max 100, HTTPS only: the site offers HTTP/2 over TLS alone).
nginx's log gives each run's protocols (HTTP and TLS) and number of
connections.

Each cell runs its clients in turn, round after round, until 5 rounds or a
client has spent RUN_BUDGET_SECONDS in the cell: the slow cells (1,000 tips
one at a time at 100 ms is 100 s) run once and are marked so. --quick runs
the cells of the goals once each (50 ms: 1,000 tips over HTTPS and HTTP,
100 over HTTPS) without curl's one-at-a-time peer; --smoke 10 tips at 0
and 20 ms, once. FILE is in the shape of Google Benchmark's output (one
median entry per client and cell), for bench_report.py.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bench_sync  # noqa: E402  (the bench's tips and kest.xml)
import delay_proxy  # noqa: E402
import static_site  # noqa: E402  (publishing, ports)

ROUND_TRIPS_MS = (0, 20, 50, 100)
TIP_COUNTS = (10, 100, 1000)
SCHEMES = ("http", "https")
# (scheme, tips, round trip in ms) -> the most seconds a sync may take.
GOALS = {("https", 1000, 50): 1.0, ("http", 1000, 50): 12.0,
         ("https", 100, 50): 0.3}
MAX_ROUNDS = 5
RUN_BUDGET_SECONDS = 10.0
# A run that takes longer failed: 1,000 tips one at a time at 100 ms is
# 100 s, the library's whole-run limit 10 minutes.
RUN_TIMEOUT_SECONDS = 900
FIRST_TIP = {10: 600000, 100: 610000, 1000: 620000}
LOG_FORMAT = "kest_distance"


def catalogue():
    """The tip server's tips file: product "N" with N tips, per count."""
    products = {}
    for count in TIP_COUNTS:
        tips = {}
        for i in range(count):
            tid = str(FIRST_TIP[count] + i)
            tips[tid] = {name: bench_sync.field_value(name, tid)
                         for _, name in bench_sync.FIELDS}
        products[str(count)] = {"editions": [bench_sync.EDITION],
                                "tips": tips}
    return {"pid_obj": "list", "tid_obj": "fields", "products": products}


def tids(count):
    return [str(FIRST_TIP[count] + i) for i in range(count)]


def urls(base, count):
    """Those of one sync, as the library builds them: the list, each tip."""
    return ([f"{base}/list?pid={count}&edtion={bench_sync.EDITION}"] +
            [f"{base}/fields?tid={tid}" for tid in tids(count)])


class Site:
    """The catalogue published by tools/publish and served by nginx on one
    port of 127.0.0.1; over TLS with HTTP/2 on, and with a log of the
    protocol and connection of every request."""

    def __init__(self, folder, tls, cert=None, key=None):
        self.folder = folder
        self.tls = tls
        self.process = None
        self.port = static_site.free_port()
        options = ["--listen", f"127.0.0.1:{self.port}"]
        if tls:
            options += ["--tls-cert", cert, "--tls-key", key]
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)  # nginx's workers must get in
        path = os.path.join(folder, "catalogue.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(catalogue(), out)
        static_site.run([sys.executable, static_site.PUBLISH, path,
                         os.path.join(folder, "out")] + options)
        self.log = os.path.join(folder, "out", "logs", "access.log")
        self._adapt_conf(os.path.join(folder, "out", "nginx.conf"))

    def _adapt_conf(self, path):
        with open(path) as f:
            conf = f.read()
        # The bench reads what each request spoke and on which connection.
        conf, found = re.subn(
            r"^(\s*)access_log [^;]*;",
            rf"\1log_format {LOG_FORMAT} '$server_protocol $connection $status $ssl_protocol';"
            rf"\n\1access_log logs/access.log {LOG_FORMAT};",
            conf, count=1, flags=re.M)
        if found != 1:
            sys.exit("bench_distance: no access_log line in the published"
                     " nginx.conf")
        if self.tls:
            # HTTP/2 on the TLS listen, unless the publisher turns it on.
            conf = re.sub(r"^(\s*listen [^;]* ssl)(;)", r"\1 http2\2", conf,
                          flags=re.M)
        with open(path, "w") as f:
            f.write(conf)

    def start(self):
        out = os.path.join(self.folder, "out")
        self.process = subprocess.Popen(
            ["nginx", "-p", out, "-e", "logs/error.log", "-c", "nginx.conf"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + static_site.START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if static_site.answers(self.port):
                return
            time.sleep(0.05)
        self.stop()
        sys.exit(f"bench_distance: nginx did not start in {out}")

    def log_size(self):
        try:
            return os.path.getsize(self.log)
        except OSError:
            return 0

    def requests_since(self, offset, expected):
        """(protocol, connection, status, TLS version or "-") of the
        requests logged after offset; waits a little for the last ones of a
        run."""
        deadline = time.monotonic() + 2
        while True:
            with open(self.log, "rb") as f:
                f.seek(offset)
                lines = f.read().decode("ascii", "replace").splitlines()
            if len(lines) >= expected or time.monotonic() > deadline:
                return [tuple(line.split()) for line in lines
                        if len(line.split()) == 4]
            time.sleep(0.02)

    def stop(self):
        process, self.process = self.process, None
        if process is None:
            return
        process.terminate()
        try:
            process.wait(static_site.STOP_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class Proxies:
    """bench/delay_proxy.py in a process of its own: one listening port
    per (round trip, site)."""

    def __init__(self, work, routes):
        port_file = os.path.join(work, "proxy.ports")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "delay_proxy.py"),
             "--port-file", port_file] +
            [f"{rtt}:{port}" for rtt, port in routes],
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                sys.exit("bench_distance: the delaying proxy did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            ports = [int(line) for line in f]
        self.ports = dict(zip(routes, ports))

    def stop(self):
        process, self.process = self.process, None
        if process is not None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Host:
    """A host folder: timing_host and the library, kest.xml beside them."""

    def __init__(self, folder, files, command, env=None):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        for source in files:
            shutil.copy2(source, folder)
        self.command = command
        self.env = env

    def run(self, base, count):
        bench_sync.kest(os.path.join(self.folder, "kest.xml"), base,
                        str(count), tids(count))
        done = subprocess.run(self.command + ["sync"], cwd=self.folder,
                              env=self.env, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_SECONDS)
        lines = [l for l in done.stdout.splitlines() if l.startswith("{")]
        if done.returncode != 0 or not lines:
            sys.exit(f"bench_distance: {' '.join(self.command)} failed:\n"
                     f"{done.stdout}{done.stderr}")
        result = json.loads(lines[-1])
        if result["tips"] != count:
            sys.exit(f"bench_distance: {self.folder}: {result['tips']} of"
                     f" {count} tips after the sync")
        return result["sync_ms"] / 1000.0


class CurlPeer:
    """curl's command line on the URLs of one sync."""

    def __init__(self, folder, options, ca_file):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.options = options
        self.ca_file = ca_file

    def run(self, base, count):
        config = os.path.join(self.folder, "urls.conf")
        with open(config, "w") as out:
            for url in urls(base, count):
                out.write(f'url = "{url}"\noutput = "/dev/null"\n')
        command = ["curl", "-s", "-S", "-f", "-K", config] + self.options
        if base.startswith("https:"):
            command += ["--cacert", self.ca_file]
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_SECONDS)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"bench_distance: {' '.join(command)} failed:"
                     f" {done.stderr.strip()[-300:]}")
        return seconds


def median_entry(name, values, unit, **extra):
    entry = {"name": name + "_median", "run_name": name,
             "run_type": "aggregate", "aggregate_name": "median",
             "repetitions": len(values), "real_time": statistics.median(values),
             "cpu_time": 0, "time_unit": unit, "runs": len(values)}
    entry.update(extra)
    return entry


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--linux-bin", required=True)
    parser.add_argument("--win-bin")
    parser.add_argument("--win64-bin")
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true")
    mode.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args(argv)
    # Stopped from outside, the servers still go (nginx runs in a session
    # of its own and would outlive us).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    if arguments.quick:
        cells = sorted(GOALS, key=lambda cell: (cell[1], cell[0]))
    elif arguments.smoke:
        cells = [(s, 10, rtt) for rtt in (0, 20) for s in SCHEMES]
    else:
        cells = [(s, tips, rtt) for tips in TIP_COUNTS
                 for rtt in ROUND_TRIPS_MS for s in SCHEMES]
    max_rounds = 1 if arguments.quick or arguments.smoke else MAX_ROUNDS

    tls = os.path.join(work, "tls")
    os.makedirs(tls, exist_ok=True)
    bench_sync.cert(tls)
    ca_file = os.path.join(tls, "ca.pem")
    sites = {"http": Site(os.path.join(work, "site-http"), False),
             "https": Site(os.path.join(work, "site-https"), True,
                           os.path.join(tls, "server.pem"),
                           os.path.join(tls, "server.key"))}
    proxies = None
    try:
        for site in sites.values():
            site.start()
        delayed = sorted({(rtt, sites[s].port) for s, _, rtt in cells if rtt})
        proxies = Proxies(work, delayed) if delayed else None

        def base(scheme, rtt):
            port = sites[scheme].port if rtt == 0 else \
                proxies.ports[(rtt, sites[scheme].port)]
            return f"{scheme}://127.0.0.1:{port}"

        entries = []
        # The proxies' round trips, checked over plain HTTP.
        list_path = urls("", TIP_COUNTS[0])[0]
        for rtt in sorted({rtt for _, _, rtt in cells}):
            port = int(base("http", rtt).rsplit(":", 1)[1])
            fresh, reused = delay_proxy.measure_round_trip(port, list_path)
            print(f"bench_distance: round trip {rtt} ms: a request on a new"
                  f" connection {fresh:.1f} ms, one more on it {reused:.1f} ms",
                  file=sys.stderr)
            entries.append(median_entry(f"BM_DistanceRoundTrip/rtt:{rtt}",
                                        [reused], "ms", fresh_ms=fresh,
                                        reused_ms=reused))

        clients = {}
        linux_bin = os.path.abspath(arguments.linux_bin)
        for scheme in SCHEMES:
            env = dict(os.environ)
            if scheme == "https":
                env["KESTNET_TEST_CA_FILE"] = ca_file
            for count in TIP_COUNTS:
                folder = os.path.join(work, f"linux-{scheme}-{count}")
                clients[("linux", scheme, count)] = Host(
                    folder, [os.path.join(linux_bin, "timing_host"),
                             os.path.join(linux_bin, "libkestnet.so")],
                    [os.path.join(folder, "timing_host")], env)
        for name, given in (("wine-x86", arguments.win_bin),
                            ("wine-x64", arguments.win64_bin)):
            if not given:
                continue
            win_bin = os.path.abspath(given)
            win_build = os.path.dirname(win_bin)
            for scheme in SCHEMES:
                for count in TIP_COUNTS:
                    folder = os.path.join(work, f"{name}-{scheme}-{count}")
                    clients[(name, scheme, count)] = Host(
                        folder, [os.path.join(win_bin, "timing_host.exe"),
                                 os.path.join(win_bin, "kestnet.dll")],
                        [os.path.join(HERE, "..", "scripts", "wine-run.sh"), "--in", win_build,
                         os.path.join(folder, "timing_host.exe")])
        if shutil.which("curl"):
            peers = {"curl": [],
                     "curl-6": ["--http1.1", "--parallel", "--parallel-max",
                                "6"],
                     "curl-h2": ["--http2", "--parallel", "--parallel-max",
                                 "100"]}
            if arguments.quick:
                del peers["curl"]
            for name, options in peers.items():
                for scheme in SCHEMES:
                    if name == "curl-h2" and scheme == "http":
                        continue
                    for count in TIP_COUNTS:
                        clients[(name, scheme, count)] = CurlPeer(
                            os.path.join(work, f"{name}-{scheme}-{count}"),
                            options, ca_file)
        else:
            print("bench_distance: no curl program; no peers", file=sys.stderr)

        for scheme, count, rtt in cells:
            here = [(name, client) for (name, s, c), client in clients.items()
                    if s == scheme and c == count]
            site = sites[scheme]
            times = {name: [] for name, _ in here}
            seen = {name: [] for name, _ in here}
            print(f"bench_distance: {count} tips over {scheme} at {rtt} ms",
                  file=sys.stderr)
            for _ in range(max_rounds):
                pending = [(n, c) for n, c in here
                           if sum(times[n]) < RUN_BUDGET_SECONDS]
                if not pending:
                    break
                for name, client in pending:
                    offset = site.log_size()
                    times[name].append(client.run(base(scheme, rtt), count))
                    seen[name].append(site.requests_since(offset, count + 1))
            for name, values in times.items():
                logged = seen[name]
                protocols = sorted({r[0] for run in logged for r in run})
                connections = [len({r[1] for r in run}) for run in logged]
                tls_versions = sorted({r[3] for run in logged
                                       for r in run} - {"-"})
                if any(r[2] != "200" for run in logged for r in run):
                    sys.exit(f"bench_distance: {name} got answers other than"
                             f" 200 from {site.log}")
                entries.append(median_entry(
                    f"BM_Distance/{name}/{scheme}/{count}/rtt:{rtt}", values,
                    "s", tips=count,
                    protocols=" ".join(protocols + tls_versions),
                    connections=statistics.median(connections),
                    requests=statistics.median(len(run) for run in logged)))
        with open(arguments.out, "w") as f:
            json.dump({"context": {"quick": arguments.quick,
                                   "smoke": arguments.smoke},
                       "benchmarks": entries}, f, indent=1)
    finally:
        if proxies is not None:
            proxies.stop()
        for site in sites.values():
            site.stop()


if __name__ == "__main__":
    main(sys.argv[1:])
