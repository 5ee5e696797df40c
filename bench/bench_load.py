#!/usr/bin/env python3
"""A load near the file's size, for ./dev bench (standard library only): a
kest.xml of 100,000 tips loaded in processes of their own, each run of the
three interleaved with the others:

  - the host's first export (bench/timing_host.cpp, mode load): its time,
    and the resident memory it leaves and its peak on Linux, the working
    set and its peak under Wine for each Windows build given (x86, x64);
  - the same load into the served table by the library and by pugixml
    (bench/load_process.cpp), each once in a fresh process.

  bench_load.py [--smoke] [--win-bin DIR] [--win64-bin DIR] LINUX_BIN WORK
                OUT.json
  bench_load.py --sync [--smoke] LINUX_BIN HOST OUT.json

--sync: a run near the file's size instead. HOST is a host folder whose
kest.xml names a running server (scripts/bench.sh makes it for the
synchronisation bench); timing_host (mode sync) runs there once to fill
kest.xml, then for each figure: the memory a whole synchronisation adds to
the process once the tips are loaded, its peak, and kest.xml's size.

The warm figure the first export is held against is config_load_bench's
BM_ConfigLoad_Kestnet/100000, from the same ./dev bench. OUT.json is in
Google Benchmark's format, one median per figure (with the file's size and
each figure's range), for bench_report.py. --smoke runs each once on 1,000
tips.
"""
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_first_call import host_folder, median_entry, run  # noqa: E402

TIPS = 100000
RUNS = 7
FIGURES = ("held_bytes", "peak_bytes", "page_faults")


def sync(argv):
    smoke = bool(argv) and argv[0] == "--smoke"
    if smoke:
        argv = argv[1:]
    if len(argv) != 3:
        sys.exit(__doc__)
    linux_bin, host, out = argv
    for name in ("timing_host", "libkestnet.so"):
        shutil.copy2(os.path.join(linux_bin, name), host)
    command = [os.path.join(host, "timing_host"), "sync"]
    run(command, host)  # fills kest.xml: every later run refills it
    runs = 1 if smoke else RUNS
    times, figures = [], {key: [] for key in FIGURES}
    for _ in range(runs):
        result = run(command, host)
        times.append(result["sync_ms"])
        for key in FIGURES:
            figures[key].append(result[key])
    entry = median_entry("BM_SyncRunMemory/linux", times, "ms", figures)
    entry["file_bytes"] = os.path.getsize(os.path.join(host, "kest.xml"))
    entry["tips"] = result["tips"]
    with open(out, "w") as f:
        json.dump({"context": {"runs": runs}, "benchmarks": [entry]}, f,
                  indent=1)


def main(argv):
    if argv and argv[0] == "--sync":
        return sync(argv[1:])
    smoke = False
    windows = {}
    while argv and argv[0].startswith("--"):
        if argv[0] == "--smoke":
            smoke, argv = True, argv[1:]
        elif argv[0] in ("--win-bin", "--win64-bin") and len(argv) > 1:
            windows["wine" if argv[0] == "--win-bin" else "wine64"] = argv[1]
            argv = argv[2:]
        else:
            sys.exit(__doc__)
    if len(argv) != 3:
        sys.exit(__doc__)
    linux_bin, work, out = argv
    linux_bin = os.path.abspath(linux_bin)
    tips = 1000 if smoke else TIPS
    linux = host_folder(work, "load-linux", [
        os.path.join(linux_bin, "timing_host"),
        os.path.join(linux_bin, "libkestnet.so")], tips)
    kest = os.path.join(linux, "kest.xml")
    commands = {
        "BM_LoadFirstExport/linux": [os.path.join(linux, "timing_host"),
                                     "load"],
        "BM_LoadProcess/kestnet": [os.path.join(linux_bin, "load_process"),
                                   "kestnet", kest],
        "BM_LoadProcess/pugixml": [os.path.join(linux_bin, "load_process"),
                                   "pugixml", kest],
    }
    folders = {name: linux for name in commands}
    for name, win_bin in windows.items():
        wine = host_folder(work, "load-" + name, [
            os.path.join(win_bin, "timing_host.exe"),
            os.path.join(win_bin, "kestnet.dll")], tips)
        win_build = os.path.dirname(os.path.abspath(win_bin))
        commands[f"BM_LoadFirstExport/{name}"] = [
            os.path.join(HERE, "..", "scripts", "wine-run.sh"), "--in", win_build,
            os.path.join(wine, "timing_host.exe"), "load"]
        folders[f"BM_LoadFirstExport/{name}"] = wine
    runs = 1 if smoke else RUNS
    times = {name: [] for name in commands}
    figures = {name: {key: [] for key in FIGURES} for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            result = run(command, folders[name])
            times[name].append(result.get("first_call_us",
                                          result.get("load_us")))
            for key in FIGURES:
                figures[name][key].append(result[key])
    file_bytes = os.path.getsize(kest)
    entries = []
    for name in commands:
        entry = median_entry(name, times[name], "us", figures[name])
        entry["file_bytes"] = file_bytes
        entry["tips"] = tips
        entries.append(entry)
    with open(out, "w") as f:
        json.dump({"context": {"runs": runs}, "benchmarks": entries}, f,
                  indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])
