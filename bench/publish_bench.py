#!/usr/bin/env python3
"""The publisher beside its floor, in one run: tools/publish on a catalogue
of 100,000 tips against json.load of the same file and a plain write of the
same reply files (the least any publisher of it must do).

  publish_bench.py --work DIR --out FILE.json [--tips N] [--rounds R]

Each round runs, each in a process of its own and in a new order every
round: the publisher into a new folder, the publisher again into that
folder with the same catalogue (a republish, where nothing changes), and
the floor into a new folder. A figure is the median over the rounds
(default 5) of the wall time, of the process's peak resident memory
(ru_maxrss) and of its CPU time (user and system: steadier than the wall
time on a busy machine, and what the writer threads add shows there). Before the first round the floor's files are compared with
the publisher's, byte for byte. FILE.json has the shape of Google
Benchmark's output, for bench/bench_report.py. Python standard library
only.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
PUBLISH = os.path.join(ROOT, "tools", "publish", "kestnet-publish")

# json.load and a write of each reply, in the publisher's own layout; only
# what no publisher can skip.
FLOOR = r"""
import json, os, sys
catalogue, out = sys.argv[1], sys.argv[2]
with open(catalogue, encoding="utf-8") as f:
    data = json.load(f)
os.makedirs(out + "/site/list")
os.makedirs(out + "/site/fields")
flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
for pid, product in data["products"].items():
    tips = product["tips"]
    body = b"\xea" + ("tids=" + "+".join(tips)).encode() + b"\xea"
    for edition in product["editions"]:
        fd = os.open(f"{out}/site/list/pid={pid}&edtion={edition}", flags, 0o644)
        os.write(fd, body)
        os.close(fd)
    for tid, fields in tips.items():
        fd = os.open(f"{out}/site/fields/tid={tid}", flags, 0o644)
        os.write(fd, b"\xea" + "*".join(
            f"{n}={v}" for n, v in fields.items()).encode() + b"\xea")
        os.close(fd)
"""


def catalogue(tips):
    """Tips of some 325 bytes each in two products, a few with quoted
    separators and non-ASCII text, as a catalogue in use has them."""
    def fields(i):
        tid = f"{i:06d}"
        body = (f"Press F1 in any window to open the help on topic {tid}, or "
                "right-click the tray icon for more options; the settings "
                "page keeps the choices of every user of this computer.")
        if i % 50 == 0:
            body += " Café, naïve: '5*3' stays one value."
        return tid, {"title": f"Tip {tid}: what is new", "body": body,
                     "link": f"https://tips.example.com/kest/tips/{tid}",
                     "date": f"2026-05-01T09:{i % 60:02d}:00Z"}

    half = tips // 2
    products = {}
    for pid, numbers in (("1001", range(half)), ("1002", range(half, tips))):
        products[pid] = {"editions": ["2", "3"],
                         "tips": dict(fields(i) for i in numbers)}
    return {"pid_obj": "list", "tid_obj": "fields", "products": products}


def measure(command):
    """(seconds, peak resident bytes, CPU seconds) of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode("utf-8", "replace")
    process.stderr.close()
    if process.returncode != 0:
        raise SystemExit(f"publish_bench: {command[1]} failed: {error[-400:]}")
    return seconds, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def same_files(a, b):
    """The relative paths whose bytes differ between two trees."""
    def files(root):
        found = {}
        for folder, _, names in os.walk(root, followlinks=True):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = f.read()
        return found
    one, two = files(a), files(b)
    return sorted(k for k in one.keys() | two.keys()
                  if one.get(k) != two.get(k))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--tips", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args(argv)
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "catalogue.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(catalogue(arguments.tips), out, ensure_ascii=False)
    floor_script = os.path.join(work, "floor.py")
    with open(floor_script, "w") as out:
        out.write(FLOOR)

    def publish_new(folder):
        return [sys.executable, PUBLISH, path, folder]

    def floor(folder):
        return [sys.executable, floor_script, path, folder]

    # The same bytes, or the comparison means nothing.
    check = os.path.join(work, "check")
    measure(publish_new(check + "-publisher"))
    measure(floor(check + "-floor"))
    differ = same_files(check + "-publisher/site", check + "-floor/site")
    if differ:
        raise SystemExit(f"publish_bench: the floor's files differ: {differ[:5]}")
    shutil.rmtree(check + "-floor")

    results = {"publisher": [], "republish": [], "floor": []}
    for n in range(arguments.rounds):
        order = list(results)
        random.shuffle(order)
        for kind in order:
            folder = os.path.join(work, f"{kind}-{n}")
            if kind == "republish":
                command = publish_new(check + "-publisher")
            elif kind == "publisher":
                command = publish_new(folder)
            else:
                command = floor(folder)
            results[kind].append(measure(command))
            shutil.rmtree(folder, ignore_errors=True)
    size = os.path.getsize(path)
    benchmarks = []
    for kind, runs in results.items():
        benchmarks.append({
            "name": f"Publish_{kind}", "run_name": f"Publish_{kind}",
            "run_type": "iteration", "iterations": len(runs),
            "real_time": statistics.median(s for s, _, _ in runs),
            "time_unit": "s",
            "peak_bytes": statistics.median(m for _, m, _ in runs),
            "cpu_seconds": statistics.median(c for _, _, c in runs),
            "tips": arguments.tips, "file_bytes": size, "rounds": len(runs)})
    with open(arguments.out, "w") as out:
        json.dump({"context": {"tool": "publish_bench.py"},
                   "benchmarks": benchmarks}, out, indent=1)
    for b in benchmarks:
        print(f"{b['name']}: {b['real_time']:.2f} s, "
              f"{b['peak_bytes'] / 1e6:.1f} MB, {b['cpu_seconds']:.2f} s CPU")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
