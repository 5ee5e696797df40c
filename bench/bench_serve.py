#!/usr/bin/env python3
"""The serving bench of ./dev bench: nginx on a catalogue published with
tools/publish, Varnish (the VCL the publisher writes) in front of that
nginx, and tools/tipserver on the same catalogue, each loaded by wrk on
127.0.0.1.

  bench_serve.py --work DIR --out FILE.json [--catalogue FILE]
                 [--seconds S] [--rounds N] [--connections C]

Each round loads nginx, then Varnish, then the tip server, for S seconds
(default 10) with C connections (default 64); the figures are the medians
over the rounds (default 3), so that a slow spell of the machine lands on
all. The requests go in the order of one synchronisation: the tip-id list,
then each tip. The servers' CPU time over a run (from /proc) gives
synchronisations per second per core; Varnish's counts its own processes
and the nginx behind it. The servers and their files stay in DIR and are
stopped at the end. FILE.json has the shape of Google Benchmark's output
("benchmarks": one entry per server), for bench_report.py.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "tipserver"))
import static_site  # noqa: E402
import tipserver  # noqa: E402
import varnish_cache  # noqa: E402

SAMPLE = os.path.join(ROOT, "tools", "tipserver", "sample_tips.json")
TICKS = os.sysconf("SC_CLK_TCK")

# wrk's script: the targets in turn, and the results as one JSON line.
WRK_SCRIPT = """\
local targets = {%s}
local next = 0
request = function()
  next = next %% #targets + 1
  return wrk.format("GET", targets[next])
end
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests": %%d, "duration_us": %%d, "errors": %%d, ' ..
    '"p50_us": %%d, "p99_us": %%d}\\n',
    summary.requests, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout,
    latency:percentile(50), latency:percentile(99)))
end
"""


def sync_targets(catalogue):
    """The requests of one synchronisation of the first product."""
    tips = tipserver.Tips(catalogue)
    pid, product = next(iter(tips.products.items()))
    edition = (product.get("editions") or [""])[0]
    tids = product.get("tids", list(product.get("tips", {})))
    return [f"/{tips.pid_obj}?pid={pid}&edtion={edition}"] + \
        [f"/{tips.tid_obj}?tid={tid}" for tid in tids]


def cpu_seconds(pid):
    """User and system time of the process pid and its children that run
    now (nginx's workers)."""
    pids = [pid] + [int(p) for p in os.listdir("/proc") if p.isdigit()
                    and parent_of(int(p)) == pid]
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def load(url, pids, script, seconds, connections):
    """wrk's figures for url; pids are the server's processes, whose CPU
    time (with their children's) the run took."""
    threads = max(1, min(4, os.cpu_count() or 1))
    before = sum(cpu_seconds(pid) for pid in pids)
    done = subprocess.run(
        ["wrk", "-t", str(threads), "-c", str(connections), "-d",
         f"{seconds}s", "--timeout", "5s", "-s", script, url],
        capture_output=True, text=True, timeout=seconds + 60)
    cpu = sum(cpu_seconds(pid) for pid in pids) - before
    if done.returncode != 0:
        sys.exit(f"bench_serve: wrk failed: {done.stderr.strip()}")
    result = json.loads(done.stdout.strip().splitlines()[-1])
    result["cpu_seconds"] = cpu
    return result


class TipServer:
    def __init__(self, work, catalogue_file):
        port_file = os.path.join(work, "tipserver.port")
        self.output = open(os.path.join(work, "tipserver.out"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "tipserver",
                                          "tipserver.py"),
             "--tips", catalogue_file, "--port-file", port_file],
            stdin=subprocess.DEVNULL, stdout=self.output,
            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                sys.exit("bench_serve: the tip server did not start")
            time.sleep(0.05)
        with open(port_file) as text:
            self.url = f"http://127.0.0.1:{int(text.read())}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.output.close()


def entry(name, runs, requests_per_sync, connections):
    def median(key):
        return statistics.median(run[key] for run in runs)

    requests = median("requests")
    seconds = median("duration_us") / 1e6
    per_second = [r["requests"] / (r["duration_us"] / 1e6) for r in runs]
    per_core = [r["requests"] / requests_per_sync / r["cpu_seconds"]
                for r in runs if r["cpu_seconds"] > 0]
    return {"name": name, "run_name": name, "run_type": "iteration",
            "requests": requests, "seconds": seconds,
            "connections": connections,
            "errors": median("errors"),
            "requests_per_second": statistics.median(per_second),
            "p50_us": median("p50_us"), "p99_us": median("p99_us"),
            "server_cpu_seconds": median("cpu_seconds"),
            "requests_per_sync": requests_per_sync,
            "syncs_per_second": statistics.median(per_second) /
            requests_per_sync,
            "syncs_per_core_second": statistics.median(per_core)
            if per_core else 0}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--catalogue", default=SAMPLE)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--connections", type=int, default=64)
    arguments = parser.parse_args(argv)

    os.makedirs(arguments.work, exist_ok=True)
    os.chmod(arguments.work, 0o755)  # nginx's workers read the site
    with open(arguments.catalogue, "rb") as f:
        catalogue = f.read()
    targets = sync_targets(json.loads(catalogue))
    script = os.path.join(arguments.work, "sync.lua")
    with open(script, "w") as out:
        out.write(WRK_SCRIPT % ", ".join(json.dumps(t) for t in targets))

    site = static_site.StaticSite(os.path.join(arguments.work, "nginx"))
    cache = None
    server = None
    runs = {"nginx": [], "varnish": [], "tipserver": []}
    try:
        site.start(catalogue)
        cache = varnish_cache.VarnishCache(
            os.path.join(arguments.work, "varnish"), site.outdir, site.port)
        cache.start()
        server = TipServer(arguments.work, arguments.catalogue)
        for _ in range(arguments.rounds):
            runs["nginx"].append(load(site.base_url, [site.process.pid],
                                      script, arguments.seconds,
                                      arguments.connections))
            runs["varnish"].append(load(
                cache.base_url, [cache.process.pid, site.process.pid], script,
                arguments.seconds, arguments.connections))
            runs["tipserver"].append(load(server.url, [server.process.pid],
                                          script, arguments.seconds,
                                          arguments.connections))
    finally:
        if server is not None:
            server.stop()
        if cache is not None:
            cache.stop()
        site.stop()

    benchmarks = [entry(f"Serve_{name}", results, len(targets),
                        arguments.connections)
                  for name, results in runs.items()]
    with open(arguments.out, "w") as out:
        json.dump({"context": {"connections": arguments.connections,
                               "seconds": arguments.seconds,
                               "rounds": arguments.rounds,
                               "tips": len(targets) - 1},
                   "benchmarks": benchmarks}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
