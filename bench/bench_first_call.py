#!/usr/bin/env python3
"""The timings of bench/timing_host.cpp for ./dev bench (standard library
only): the host's first export with 10,000 stored tips, and KestNetGetA and
KestNetGetW on 1, 8 and 64 threads, for the Linux build and, when given, the
Windows build under Wine, the two interleaved run by run.

  bench_first_call.py [--smoke] LINUX_BIN WIN_BIN|- WORK OUT.json

LINUX_BIN holds timing_host and libkestnet.so, WIN_BIN timing_host.exe and
kestnet.dll (its build folder is the one above, whose Wine prefix is used;
bench/bench.sh starts and stops its wineserver). Each build gets a host
folder of its own under WORK with a kest.xml of 10,000 tips beside the
program. OUT.json is in Google Benchmark's format, one median per figure,
for bench_report.py. --smoke runs each once.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_sync import FIELDS, field_value  # noqa: E402  (the bench's tips)

TIPS = 10000
RUNS = 7
THREADS = (1, 8, 64)
# timing_host's mode for each lookup export.
LOOKUPS = {"GetA": "lookups", "GetW": "wlookups"}


def kest_xml(tips=TIPS):
    # The server is never asked: no synchronisation runs.
    lines = ['<?xml version="1.0"?>', '<HOST url="http://127.0.0.1:1">',
             '\t<PID obj="list" id="100" edition="2"/>', '\t<TID obj="fields"/>',
             '</HOST>', '<KEYWORDS>']
    lines += [f'\t<KEYWORD id="{i:X}" name="{name}"/>' for i, name in FIELDS]
    lines += ['</KEYWORDS>', '<TIPS>']
    for i in range(tips):
        tid = str(100000 + i)
        lines.append(f'\t<TID id="{tid}">')
        lines += [f'\t\t<FIELD name="{name}">{field_value(name, tid)}</FIELD>'
                  for _, name in FIELDS]
        lines.append('\t</TID>')
    lines += ['</TIPS>', '']
    return "\r\n".join(lines)


def host_folder(work, name, files, tips=TIPS):
    folder = os.path.join(work, "timing-" + name)
    os.makedirs(folder, exist_ok=True)
    for source in files:
        shutil.copy2(source, folder)
    with open(os.path.join(folder, "kest.xml"), "w", newline="") as out:
        out.write(kest_xml(tips))
    return folder


def run(command, folder):
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True,
                          timeout=300)
    lines = [l for l in done.stdout.splitlines() if l.startswith("{")]
    if done.returncode != 0 or not lines:
        sys.exit(f"bench_first_call: {' '.join(command)} failed:\n"
                 f"{done.stdout}{done.stderr}")
    return json.loads(lines[-1])


def median_entry(name, values, unit, counters=None):
    """counters: name -> the values of each run, given as their median."""
    entry = {"name": name + "_median", "run_name": name,
             "run_type": "aggregate", "aggregate_name": "median",
             "repetitions": len(values),
             "real_time": statistics.median(values), "cpu_time": 0,
             "time_unit": unit, "runs": len(values)}
    for key, runs in (counters or {}).items():
        entry[key] = statistics.median(runs)
        entry[key + "_range"] = [min(runs), max(runs)]
    return entry


def main(argv):
    smoke = bool(argv) and argv[0] == "--smoke"
    if smoke:
        argv = argv[1:]
    if len(argv) != 4:
        sys.exit(__doc__)
    linux_bin, win_bin, work, out = argv
    builds = {"linux": (host_folder(work, "linux", [
        os.path.join(linux_bin, "timing_host"),
        os.path.join(linux_bin, "libkestnet.so")]), lambda f: [
        os.path.join(f, "timing_host")])}
    if win_bin != "-":
        win_build = os.path.dirname(os.path.abspath(win_bin))
        wine_run = os.path.join(HERE, "..", "scripts", "wine-run.sh")
        builds["wine"] = (host_folder(work, "wine", [
            os.path.join(win_bin, "timing_host.exe"),
            os.path.join(win_bin, "kestnet.dll")]), lambda f: [
            wine_run, "--in", win_build, os.path.join(f, "timing_host.exe")])
    runs = 1 if smoke else RUNS
    first = {name: [] for name in builds}
    lookups = {(name, export, t): [] for name in builds for export in LOOKUPS
               for t in THREADS}
    for _ in range(runs):
        for name, (folder, command) in builds.items():
            first[name].append(run(command(folder) + ["first"], folder)
                               ["first_call_us"])
            for export, mode in LOOKUPS.items():
                for threads in THREADS:
                    result = run(command(folder) + [mode, str(threads)], folder)
                    lookups[(name, export, threads)].append(
                        result["ns_per_call"])
    entries = [median_entry(f"BM_FirstExport/{name}", values, "us")
               for name, values in first.items()]
    entries += [median_entry(f"BM_Host{export}/{name}/threads:{t}", values,
                             "ns")
                for (name, export, t), values in lookups.items()]
    with open(out, "w") as f:
        json.dump({"context": {"runs": runs}, "benchmarks": entries}, f,
                  indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])
