#!/usr/bin/env python3
"""The paced bench of ./dev bench: whole synchronisations of the Linux build
against HTTP/2 tip servers that are slow, stall or send large headers
(tools/tipserver/h2_tipserver.py on 127.0.0.1, over TLS), each beside its
floor or peer in the same run, with the real limits (a 30 s time-out).

  bench_paced.py --linux-bin DIR --work DIR --out FILE [--smoke]

LINUX_BIN holds timing_host and libkestnet.so (a build with test seams, so
that the library trusts the server's certificate through
KESTNET_TEST_CA_FILE). Each sync starts from a kest.xml without tips, so
the tips served after it are the tips it fetched.

  serial   200 tips from a server that answers its streams one after
           another, 0.4 s each; the floor is one request at a time: all
           tips, a request each, 200 x 0.4 s
  stall    200 tips from a server that stops answering at its 100th tip;
           the floor is docs/protocol.md's one request at a time after an
           unanswered one: the requests that arrive after the first
           unanswered request's time-out
  headers  50 tips whose replies carry 17,000 bytes of headers; the peer
           is curl --http2 --parallel on the same URLs

--smoke runs the serial case with 20 tips at 0.02 s and the headers case
with 10 tips, once, without the stall (which waits for real time-outs).
FILE is in the shape of Google Benchmark's output, for bench_report.py.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_sync  # noqa: E402  (the bench's fields and kest.xml)

SERVER = os.path.join(HERE, "..", "tools", "tipserver", "h2_tipserver.py")
FIRST_TIP = 700000
TIME_OUT_SECONDS = 30  # the library's transfer time-out
RUN_TIMEOUT_SECONDS = 900
START_SECONDS = 20
# (case) -> the goals the report holds the library to.
GOALS = {"serial": {"tips": "all", "requests": 210, "timeouts": 0},
         "stall": {"after_first_unanswered": 8},
         "headers": {"tips": "all"}}


def tids(count):
    return [str(FIRST_TIP + i) for i in range(count)]


def catalogue(count):
    tips = {tid: {name: bench_sync.field_value(name, tid)
                  for _, name in bench_sync.FIELDS} for tid in tids(count)}
    return {"pid_obj": "list", "tid_obj": "fields",
            "products": {"1001": {"editions": [bench_sync.EDITION],
                                  "tips": tips}}}


class Server:
    """h2_tipserver.py on the catalogue of count tips with a script."""

    def __init__(self, folder, count, script):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        tips = os.path.join(folder, "tips.json")
        with open(tips, "w", encoding="utf-8") as out:
            json.dump(catalogue(count), out)
        self.port_file = os.path.join(folder, "port")
        self.log = os.path.join(folder, "timed.log")
        self.ca_file = os.path.join(folder, "tls", "cert.pem")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--tips", tips, "--unchecked",
             "--tls-folder", os.path.join(folder, "tls"),
             "--port-file", self.port_file, "--timed-log", self.log,
             "--script-json", json.dumps(script)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "stderr.txt"), "wb"))
        deadline = time.monotonic() + START_SECONDS
        while not os.path.exists(self.port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                with open(os.path.join(folder, "stderr.txt")) as err:
                    sys.exit(f"bench_paced: the HTTP/2 tip server did not "
                             f"start: {err.read().strip()[-300:]}")
            time.sleep(0.05)
        with open(self.port_file) as port:
            self.base = f"https://localhost:{int(port.read())}"

    def requests(self):
        """(seconds, target) of every request so far."""
        found = []
        with open(self.log, encoding="latin-1") as log:
            for line in log:
                seconds, _, target = line.rstrip("\n").partition(" ")
                found.append((float(seconds), target))
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def sync(linux_bin, folder, server, count):
    """One sync by timing_host: (seconds, tips served, kestnet.log text)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in ("timing_host", "libkestnet.so"):
        shutil.copy2(os.path.join(linux_bin, name), folder)
    bench_sync.kest(os.path.join(folder, "kest.xml"), server.base, "1001")
    env = dict(os.environ, KESTNET_TEST_CA_FILE=server.ca_file)
    done = subprocess.run([os.path.join(folder, "timing_host"), "sync"],
                          cwd=folder, env=env, capture_output=True, text=True,
                          timeout=RUN_TIMEOUT_SECONDS)
    lines = [l for l in done.stdout.splitlines() if l.startswith("{")]
    if done.returncode != 0 or not lines:
        sys.exit(f"bench_paced: timing_host failed:\n{done.stdout}"
                 f"{done.stderr}")
    result = json.loads(lines[-1])
    log = os.path.join(folder, "kestnet.log")
    text = open(log, encoding="latin-1").read() if os.path.exists(log) else ""
    return result["sync_ms"] / 1000.0, result["tips"], text


def tip_requests(server):
    return [(s, t) for s, t in server.requests() if t.startswith("/fields")]


def entry(name, seconds, **extra):
    record = {"name": name + "_median", "run_name": name,
              "run_type": "aggregate", "aggregate_name": "median",
              "repetitions": 1, "real_time": seconds, "cpu_time": 0,
              "time_unit": "s", "runs": 1}
    record.update(extra)
    return record


def serial_case(linux_bin, work, count, delay):
    server = Server(os.path.join(work, "serial-server"), count,
                    {"serial": True,
                     "replies": [{"path": "/fields", "delay": delay}]})
    try:
        seconds, tips, log = sync(linux_bin, os.path.join(work, "serial"),
                                  server, count)
        requests = len(tip_requests(server))
    finally:
        server.stop()
    return [entry("BM_Paced/serial/linux", seconds, tips=count, fetched=tips,
                  delay=delay,
                  requests=requests,
                  timeouts=log.count("Timeout was reached")),
            entry("BM_Paced/serial/floor", count * delay, tips=count,
                  fetched=count, requests=count, timeouts=0)]


def stall_case(linux_bin, work, count, answered):
    script = [{"target": f"/fields?tid={tid}", "reply": "hang",
               "seconds": 600} for tid in tids(count)[answered:]]
    server = Server(os.path.join(work, "stall-server"), count, script)
    try:
        seconds, tips, log = sync(linux_bin, os.path.join(work, "stall"),
                                  server, count)
        requests = tip_requests(server)
    finally:
        server.stop()
    hung = {f"/fields?tid={tid}" for tid in tids(count)[answered:]}
    first = min((s for s, t in requests if t in hung), default=None)
    after = 0 if first is None else sum(
        1 for s, _ in requests if s >= first + TIME_OUT_SECONDS - 0.5)
    return [entry("BM_Paced/stall/linux", seconds, tips=count, fetched=tips,
                  answered=answered,
                  requests=len(requests), after_first_unanswered=after,
                  timeouts=log.count("Timeout was reached")),
            # A run of one request at a time: the answered tips, then two
            # attempts for each of the three tips the stop rule counts, the
            # five after the first one's time-out.
            entry("BM_Paced/stall/floor", TIME_OUT_SECONDS * 6, tips=count,
                  fetched=answered, requests=answered + 6,
                  after_first_unanswered=5, timeouts=6)]


def headers_case(linux_bin, work, count, header_bytes):
    server = Server(os.path.join(work, "headers-server"), count,
                    {"header_bytes": header_bytes, "replies": []})
    try:
        seconds, tips, log = sync(linux_bin, os.path.join(work, "headers"),
                                  server, count)
        requests = len(tip_requests(server))
        entries = [entry("BM_Paced/headers/linux", seconds, tips=count,
                         header_bytes=header_bytes,
                         fetched=tips, requests=requests,
                         timeouts=log.count("Timeout was reached"),
                         unsupported=log.count("Unsupported protocol"))]
        if shutil.which("curl"):
            config = os.path.join(work, "headers-urls.conf")
            with open(config, "w") as out:
                for tid in tids(count):
                    out.write(f'url = "{server.base}/fields?tid={tid}"\n'
                              'output = "/dev/null"\n')
            start = time.perf_counter()
            done = subprocess.run(
                ["curl", "-s", "-K", config, "--http2", "--parallel",
                 "--parallel-max", "100", "--cacert", server.ca_file,
                 "-w", "%{http_code}\n"],
                capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
            elapsed = time.perf_counter() - start
            fetched = done.stdout.split().count("200")
            entries.append(entry("BM_Paced/headers/curl-h2", elapsed,
                                 tips=count, fetched=fetched,
                                 requests=count))
    finally:
        server.stop()
    return entries


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--linux-bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args(argv)
    linux_bin = os.path.abspath(arguments.linux_bin)
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    entries = []
    if arguments.smoke:
        entries += serial_case(linux_bin, work, 20, 0.02)
        entries += headers_case(linux_bin, work, 10, 17000)
    else:
        print("bench_paced: 200 tips, one stream at a time, 0.4 s each",
              file=sys.stderr)
        entries += serial_case(linux_bin, work, 200, 0.4)
        print("bench_paced: 200 tips, no answer from the 100th on",
              file=sys.stderr)
        entries += stall_case(linux_bin, work, 200, 99)
        print("bench_paced: 50 tips with 17,000 bytes of headers",
              file=sys.stderr)
        entries += headers_case(linux_bin, work, 50, 17000)
    with open(arguments.out, "w") as out:
        json.dump({"context": {"smoke": arguments.smoke},
                   "benchmarks": entries}, out, indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])
