#!/usr/bin/env python3
"""Prints the tables of ./dev bench from Google Benchmark's JSON files.

  bench_report.py [--no-goals] FILE.json...

One table per task, each figure the median of the repetitions (the single
run when there was one), and the ratios ours / peer: below 1 is faster
than the peer for times, above 1 is more records for the log. A figure
that a file lacks shows as "-". --no-goals leaves the goal columns empty
(for a smoke run, whose single iterations measure nothing). Python standard
library only.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_distance import GOALS as DISTANCE_GOALS  # noqa: E402

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
judge_goals = True


def load(paths):
    """run name -> the median entry, or the single run without repetitions;
    {"error": message} for a benchmark that reported an error."""
    medians, singles, errors = {}, {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                errors[name] = {"error": b.get("error_message", "error")}
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = b
            else:
                singles.setdefault(name, b)
    return {**singles, **medians, **errors}


def real_ns(run):
    if not run or "real_time" not in run:
        return None
    return run["real_time"] * UNIT_NS[run.get("time_unit", "ns")]


def counter(run, key):
    return run.get(key) if run and key in run else None


def ratio(ours, peer):
    if ours is None or peer is None or peer == 0:
        return None
    return ours / peer


def show(value, digits=2):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.{digits}f}"


def goal(value, limit, higher_is_better=False):
    if not judge_goals:
        return ""
    if value is None:
        return "-"
    met = value >= limit if higher_is_better else value <= limit
    sign = ">=" if higher_is_better else "<="
    return f"{'met' if met else 'MISSED'} ({sign} {limit})"


def table(title, header, rows, note=None):
    print(f"\n== {title}")
    cells = [header] + [[c if isinstance(c, str) else show(c) for c in r]
                        for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    for n, r in enumerate(cells):
        print("  " + "  ".join(c.rjust(w) if i else c.ljust(w)
                               for i, (c, w) in enumerate(zip(r, widths))))
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))
    if note:
        print("  " + note)


def xml_tables(runs):
    sizes = sorted({int(m.group(1)) for n in runs
                    if (m := re.match(r"BM_(?:Load|Save)_\w+/(\d+)$", n))})
    if not sizes:
        return
    rows = []
    for size in sizes:
        t = {p: real_ns(runs.get(f"BM_Load_{p}/{size}"))
             for p in ("Kestnet", "Pugixml", "Tinyxml2", "MemchrFloor")}
        r = ratio(t["Kestnet"], t["Pugixml"])
        rows.append([f"{size:,} tips"] + [None if v is None else v / 1e3
                                         for v in t.values()] +
                    [r, ratio(t["Kestnet"], t["Tinyxml2"]),
                     ratio(t["Kestnet"], t["MemchrFloor"])])
    table("1. Load of kest.xml (parse from memory), microseconds",
          ["size", "kestnet", "pugixml", "tinyxml2", "memchr", "/pugixml",
           "/tinyxml2", "/memchr"], rows,
          "The parse alone has no goal: what a host waits for is the whole"
          " load (table 2).")
    rows = []
    for size in sizes:
        t = {p: real_ns(runs.get(f"BM_Save_{p}/{size}"))
             for p in ("Kestnet", "Pugixml", "Tinyxml2")}
        r = ratio(t["Kestnet"], t["Pugixml"])
        rows.append([f"{size:,} tips"] + [None if v is None else v / 1e3
                                         for v in t.values()] +
                    [r, ratio(t["Kestnet"], t["Tinyxml2"]),
                     goal(r, 0.5) if size >= 10000 else ""])
    table("1. Save of kest.xml (into memory), microseconds",
          ["size", "kestnet", "pugixml", "tinyxml2", "/pugixml", "/tinyxml2",
           "goal /pugixml"], rows)


def config_table(runs):
    names = [("kestnet", "BM_ConfigLoad_Kestnet"),
             ("kestnet, TIPS through the tree", "BM_ConfigLoad_KestnetTree"),
             ("pugixml, same table", "BM_ConfigLoad_Pugixml")]
    if not any(f"{n}/10000" in runs for _, n in names):
        return

    def per_tip(run):
        tips = counter(run, "tips")
        ns = real_ns(run)
        return None if ns is None or not tips else ns / tips / 1e3

    rows = []
    for tips in (10000, 100000):
        peer = runs.get(f"BM_ConfigLoad_Pugixml/{tips}")
        for label, name in names:
            run = runs.get(f"{name}/{tips}")
            r = ratio(per_tip(run), per_tip(peer))
            ours = name == "BM_ConfigLoad_Kestnet"
            rows.append([f"{label}, {tips:,} tips",
                         None if real_ns(run) is None else real_ns(run) / 1e6,
                         per_tip(run), counter(run, "peak_vs_file"),
                         counter(run, "held_vs_file"), r,
                         goal(r, 0.6) if ours and tips == 10000 else ""])
    table("2. Configuration load in one process, warm (file to served table)",
          ["", "ms", "us/tip", "heap peak /file", "heap held /file",
           "time /pugixml", "goal time /pugixml"], rows,
          "Heap: every block of the process during one load, counted as"
          " allocated (room reserved and\n  never written counts too; the"
          " resident figures are in table 9); held: still in use once\n"
          "  loaded (the served table).")


def load_table(runs):
    """A load near the file's size: fresh processes, 100,000 tips."""
    first = runs.get("BM_LoadFirstExport/linux")
    if first is None:
        return
    file_bytes = counter(first, "file_bytes")
    tips = counter(first, "tips")

    def times_file(run, key):
        value = counter(run, key)
        return None if value is None or not file_bytes else value / file_bytes

    def mb(run, key):
        value = counter(run, key)
        return None if value is None else value / 1e6

    def spread(run, key, scale=1e6):
        values = counter(run, key + "_range")
        if not values:
            return "-"
        return f"{values[0] / scale:.1f}-{values[1] / scale:.1f}"

    rows = []
    for build, run in (("linux, resident", first),
                       ("wine x86, working set",
                        runs.get("BM_LoadFirstExport/wine")),
                       ("wine x64, working set",
                        runs.get("BM_LoadFirstExport/wine64"))):
        if run is None:
            continue
        held = times_file(run, "held_bytes")
        peak = times_file(run, "peak_bytes")
        rows.append([f"memory after the first export, {build}",
                     mb(run, "held_bytes"), spread(run, "held_bytes"), held,
                     goal(held, 1.2)])
        rows.append([f"its peak during the export, {build}",
                     mb(run, "peak_bytes"), spread(run, "peak_bytes"), peak,
                     goal(peak, 2)])
    warm = real_ns(runs.get(f"BM_ConfigLoad_Kestnet/{tips}"))
    fresh = real_ns(first)
    r = ratio(fresh, warm)
    rows.append(["first export in a fresh process (ms), / the same load"
                 " warm", None if fresh is None else fresh / 1e6, "", r,
                 goal(r, 1.5)])
    rows.append(["  the same load warm in one process (config_load_bench)",
                 None if warm is None else warm / 1e6, "", None, ""])
    ours = runs.get("BM_LoadProcess/kestnet")
    peer = runs.get("BM_LoadProcess/pugixml")
    r = ratio(real_ns(ours), real_ns(peer))
    for label, run in (("load in a fresh process, kestnet (ms)", ours),
                       ("load in a fresh process, pugixml (ms)", peer)):
        ns = real_ns(run)
        rows.append([label, None if ns is None else ns / 1e6, "",
                     r if run is ours else None,
                     goal(r, 0.5) if run is ours else ""])
    for label, run in (("  its resident memory left, kestnet", ours),
                       ("  its resident memory left, pugixml", peer),
                       ("  its resident peak, kestnet", ours),
                       ("  its resident peak, pugixml", peer)):
        key = "peak_bytes" if "peak" in label else "held_bytes"
        rows.append([label, mb(run, key), spread(run, key),
                     times_file(run, key), ""])
    table(f"9. A load near the file's size: {tips or 0:,.0f} tips, a"
          f" {(file_bytes or 0) / 1e6:.1f} MB kest.xml, in processes of"
          " their own",
          ["", "MB or ms", "range (MB)", "/file or ratio", "goal"], rows,
          "Medians of runs of bench/timing_host (mode load) and"
          " bench/load_process, interleaved;\n  memory is what the step"
          " added to the process. The warm load is table 2's.")


def run_memory_table(runs):
    """A run near the file's size: one synchronisation of 30,000 tips."""
    run = runs.get("BM_SyncRunMemory/linux")
    if run is None:
        return
    file_bytes = counter(run, "file_bytes")
    rows = []
    for label, key, limit in (("memory a run leaves, resident", "held_bytes",
                               None),
                              ("its peak during the run, resident",
                               "peak_bytes", 3)):
        value = counter(run, key)
        spread = counter(run, key + "_range")
        r = ratio(value, file_bytes)
        rows.append([label, None if value is None else value / 1e6,
                     "-" if not spread else
                     f"{spread[0] / 1e6:.1f}-{spread[1] / 1e6:.1f}", r,
                     goal(r, limit) if limit else ""])
    rows.append(["page faults during the run", counter(run, "page_faults"),
                 "", None, ""])
    ms = real_ns(run)
    rows.append(["the run's time (ms)", None if ms is None else ms / 1e6, "",
                 None, ""])
    table(f"10. A run near the file's size: a synchronisation of"
          f" {counter(run, 'tips') or 0:,.0f} tips from nginx over HTTP, a"
          f" {(file_bytes or 0) / 1e6:.2f} MB kest.xml",
          ["", "MB", "range (MB)", "/file", "goal"], rows,
          "Medians of runs of bench/timing_host (mode sync), each in a"
          " process of its own after its load;\n  memory is what the run"
          " added to the process, the served tables' turnover included.")


def lookup_table(runs):
    def ns_per(name):
        ips = counter(runs.get(name), "items_per_second")
        return None if not ips else 1e9 / ips

    if not any(n.startswith("BM_GetA_") for n in runs):
        return
    rows = []
    for threads in (1, 8):
        suffix = f"/real_time/threads:{threads}"
        ours = ns_per("BM_GetA_Kestnet" + suffix)
        bare = ns_per("BM_GetA_BareMapOfMaps" + suffix)
        wide = ns_per("BM_GetW_Kestnet" + suffix)
        busy = ns_per("BM_GetA_KestnetWhilePublishing" + suffix)
        r = ratio(ours, bare)
        rows.append([f"KestNetGetA, {threads} thread(s)", ours, bare, r,
                     goal(r, 0.7)])
        rows.append([f"KestNetGetW, {threads} thread(s)", wide, bare,
                     ratio(wide, bare), ""])
        built = ns_per("BM_GetA_KestnetWhileBuilding" + suffix)
        rows.append([f"KestNetGetA while publishing, {threads} thread(s)",
                     busy, ours, ratio(busy, ours), "(peer: quiet GetA)"])
        rows.append([f"KestNetGetA while building only, {threads} thread(s)",
                     built, ours, ratio(built, ours), "(peer: quiet GetA)"])
    one = ns_per("BM_GetA_Kestnet/real_time/threads:1")
    eight = ns_per("BM_GetA_Kestnet/real_time/threads:8")
    scale = ratio(one, eight)
    rows.append(["KestNetGetA, calls/s of 8 threads / of 1 thread", scale,
                 None, None, goal(scale, 4, True)])
    ours = real_ns(runs.get("BM_GetTidsA_Kestnet"))
    bare = real_ns(runs.get("BM_GetTids_BareMapOfMaps"))
    rows.append(["KestNetGetTidsA, 10,000 tips (per tip)",
                 None if ours is None else ours / 1e4,
                 None if bare is None else bare / 1e4, ratio(ours, bare), ""])
    publish = real_ns(runs.get("BM_PublishTips_Kestnet"))
    rows.append(["PublishTips, 10,000 tips (per tip)",
                 None if publish is None else publish / 1e4, None, None, ""])
    hashed = real_ns(runs.get("BM_FindTip_HashIndex/30000"))
    sorted_ids = real_ns(runs.get("BM_FindTip_SortedIds/30000"))
    rows.append(["tip id found, 30,000 tips: hash index (peer: binary"
                 " search)", hashed, sorted_ids, ratio(hashed, sorted_ids),
                 goal(ratio(hashed, sorted_ids), 0.9)])
    table("3. Lookups, 10,000 tips: ns per call (aggregate over threads)",
          ["", "kestnet", "bare map", "/bare", "goal"], rows,
          "bare map: std::map<std::string, std::map<uint32_t, Field>>, two"
          " finds and a memcpy, no lock.\n  while publishing: another thread"
          " publishes a new 10,000-tip table in a loop; while building only:"
          " it builds\n  the same tables and publishes none. The hash index"
          " stays only while it beats the sorted ids' binary\n  search by"
          " more than 10 %.")


def log_table(runs):
    names = [("LogLine", "BM_Log_Kestnet"), ("spdlog basic file logger",
                                             "BM_Log_Spdlog"),
             ("fwrite of the same bytes (floor)", "BM_Log_FwriteFloor")]
    if not any(n in runs for _, n in names):
        return
    ours = counter(runs.get("BM_Log_Kestnet"), "items_per_second")
    rows = []
    for label, name in names:
        ips = counter(runs.get(name), "items_per_second")
        r = ratio(ours, ips)
        rows.append([label, None if ips is None else ips / 1e6,
                     None if not ips else 1e9 / ips, r,
                     goal(r, 1.5, True) if name == "BM_Log_Spdlog" else ""])
    table("4. Logging into a file", ["", "M records/s", "ns/record",
                                     "ours/this (records/s)", "goal"], rows)


# The goals of the whole synchronisation against the bare loop with a new
# handle per request, by server, and how flat the cost per tip must stay.
SYNC_GOALS = {"nginx": 0.7, "nginx-https": 0.15}
FLAT_GOAL = 1.1


def sync_tables(runs):
    found = {}
    for name, run in runs.items():
        m = re.match(r"BM_Sync_(\w+)/([\w-]+)/(\d+)(/|$)", name)
        if m:
            found.setdefault((m.group(2), int(m.group(3))), {})[m.group(1)] = run
    if not found:
        return

    def per_unit(variants, kind, unit):
        run = variants.get(kind)
        ns = real_ns(run)
        count = counter(run, unit)
        return None if ns is None or not count else ns / count / 1e3

    rows = []
    per_tip = {}
    for (server, tips), variants in sorted(found.items()):
        ours = per_unit(variants, "Kestnet", "tips")
        per_tip[(server, tips)] = ours
        new_handle = per_unit(variants, "CurlNewHandle", "requests")
        r = ratio(ours, new_handle)
        limit = SYNC_GOALS.get(server)
        rows.append([f"{server}, {tips:,} tips", ours,
                     per_unit(variants, "KestnetFetchOnly", "requests"),
                     new_handle, per_unit(variants, "CurlReusedHandle",
                                          "requests"),
                     per_unit(variants, "CurlTool", "requests"), r,
                     ratio(ours, per_unit(variants, "CurlReusedHandle",
                                          "requests")),
                     goal(r, limit) if limit else ""])
    for server in sorted({s for s, _ in per_tip}):
        flat = ratio(per_tip.get((server, 30000)), per_tip.get((server, 1000)))
        if flat is not None:
            rows.append([f"{server}, per tip at 30,000 / at 1,000", flat, None,
                         None, None, None, None, None, goal(flat, FLAT_GOAL)])
    table("5. Synchronisation, microseconds per tip (kestnet) and per request"
          " (the others)",
          ["", "kestnet", "(fetch only)", "new handle", "reused", "curl tool",
           "/new handle", "/reused", "goal /new handle"], rows,
          "kestnet: KestNetSynchronization + KestNetCleanup from a host folder"
          " (thread, one request per tip and one for\n  the list, parsing,"
          " kest.xml saved, tables published); fetch only: the library's"
          " requests within one\n  session, nothing else; new handle, reused,"
          " curl tool: bare requests over an even sample of the same\n  URLs"
          " (at most 1,000; 100 for the curl tool, a process each).")


def first_export_table(runs):
    """The timing host: first export and lookups, Linux and Wine."""
    if not any(n.startswith("BM_FirstExport/") for n in runs):
        return
    linux = real_ns(runs.get("BM_FirstExport/linux"))
    wine = real_ns(runs.get("BM_FirstExport/wine"))
    r = ratio(wine, linux)
    rows = [["first export, 10,000 stored tips (ms)",
             None if linux is None else linux / 1e6,
             None if wine is None else wine / 1e6, r, goal(r, 1.3)]]
    # KestNetGetW under Wine: at least 5 M calls/s on one thread (200 ns),
    # and calls/s that grow with the threads as KestNetGetA's do.
    goals = {("GetA", 1): 2000, ("GetW", 1): 200}
    for export in ("GetA", "GetW"):
        for threads in (1, 8, 64):
            on_linux = real_ns(
                runs.get(f"BM_Host{export}/linux/threads:{threads}"))
            on_wine = real_ns(
                runs.get(f"BM_Host{export}/wine/threads:{threads}"))
            limit = goals.get((export, threads))
            rows.append([f"KestNet{export}, {threads} thread(s) (ns per call)",
                         on_linux, on_wine, ratio(on_wine, on_linux),
                         goal(on_wine, limit) if limit else ""])
        one = real_ns(runs.get(f"BM_Host{export}/wine/threads:1"))
        many = real_ns(runs.get(f"BM_Host{export}/wine/threads:64"))
        scale = ratio(one, many)
        rows.append([f"KestNet{export} under Wine, calls/s of 64 threads / of"
                     " 1", None, scale, None,
                     goal(scale, 4, True) if export == "GetW" else ""])
    table("6. A host's first export and its lookups, the Linux build and the"
          " Windows DLL under Wine", ["", "linux", "wine", "wine/linux",
                                      "goal"], rows,
          "Each figure the median of runs of bench/timing_host in a process"
          " of its own, the two builds\n  interleaved; ns per call in"
          " aggregate over the threads.")


def serve_table(runs):
    servers = [("nginx, published site", "Serve_nginx"),
               ("Varnish in front of that nginx", "Serve_varnish"),
               ("tipserver.py", "Serve_tipserver")]
    if not any(name in runs for _, name in servers):
        return
    peer = counter(runs.get("Serve_tipserver"), "requests_per_second")
    rows = []
    for label, name in servers:
        run = runs.get(name)
        p50, p99 = counter(run, "p50_us"), counter(run, "p99_us")
        rows.append([label, counter(run, "requests_per_second"),
                     None if p50 is None else p50 / 1e3,
                     None if p99 is None else p99 / 1e3,
                     counter(run, "errors"), counter(run, "syncs_per_second"),
                     counter(run, "syncs_per_core_second"),
                     ratio(counter(run, "requests_per_second"), peer)])
    any_run = runs.get("Serve_nginx") or runs.get("Serve_tipserver")
    per_sync = counter(any_run, "requests_per_sync")
    table("7. Serving the sample catalogue on 127.0.0.1: wrk,"
          f" {counter(any_run, 'connections') or '-'} connections,"
          f" {round(counter(any_run, 'seconds') or 0)} s a round",
          ["", "requests/s", "p50 ms", "p99 ms", "errors", "syncs/s",
           "syncs/s per core", "requests /tipserver"], rows,
          f"a synchronisation is {show(per_sync, 0)} requests (the list, then"
          " each tip) in that order; per core: per second of the\n  server's"
          " own CPU time (nginx: master and workers; Varnish: its processes"
          "\n  and the nginx behind it). Medians over the rounds, servers"
          " interleaved.")


# Cells whose goal is also a peer of the same run: (scheme, tips, rtt) ->
# the client the library's time may not pass.
DISTANCE_PEER_GOALS = {("https", 1000, 50): "curl-h2"}

PUBLISH_GOAL = 1.2  # time and peak memory, each over the floor's


def publish_table(runs):
    """bench/publish_bench.py: the publisher beside its floor."""
    floor = runs.get("Publish_floor")
    if floor is None:
        return
    rows = []
    for label, name in (("kestnet-publish, a new site", "Publish_publisher"),
                        ("kestnet-publish again, nothing changed",
                         "Publish_republish"),
                        ("json.load + writing the same files (floor)",
                         "Publish_floor")):
        run = runs.get(name)
        seconds = None if real_ns(run) is None else real_ns(run) / 1e9
        peak = counter(run, "peak_bytes")
        time_ratio = ratio(real_ns(run), real_ns(floor))
        peak_ratio = ratio(peak, counter(floor, "peak_bytes"))
        judged = name == "Publish_publisher"
        cpu = counter(run, "cpu_seconds")
        rows.append([label, seconds, None if peak is None else peak / 1e6,
                     cpu, time_ratio, peak_ratio,
                     ratio(cpu, counter(floor, "cpu_seconds")),
                     goal(time_ratio, PUBLISH_GOAL) if judged else "",
                     goal(peak_ratio, PUBLISH_GOAL) if judged else ""])
    tips = counter(floor, "tips")
    size = counter(floor, "file_bytes")
    table(f"11. Publishing {show(tips, 0)} tips ({show((size or 0) / 1e6, 1)}"
          " MB catalogue): seconds and peak resident MB",
          ["", "s", "peak MB", "CPU s", "time /floor", "peak /floor",
           "CPU /floor", "goal time", "goal peak"], rows,
          "Each a process of its own, the three interleaved, medians over"
          f" {show(counter(floor, 'rounds'), 0)} rounds; the files of"
          " the floor are checked byte for byte against the publisher's.")


DISTANCE_CLIENTS = [("linux", "linux"), ("wine-x86", "wine x86"),
                    ("wine-x64", "wine x64"),
                    ("curl", "curl 1 at a time"), ("curl-6", "curl 6 conns"),
                    ("curl-h2", "curl h2")]


def distance_table(runs):
    cells = {}
    for name, run in runs.items():
        m = re.match(r"BM_Distance/([\w-]+)/(https?)/(\d+)/rtt:(\d+)$", name)
        if m:
            key = (m.group(2), int(m.group(3)), int(m.group(4)))
            cells.setdefault(key, {})[m.group(1)] = run
    if not cells:
        return
    present = [(c, label) for c, label in DISTANCE_CLIENTS
               if any(c in v for v in cells.values())]

    def seconds(run):
        value = real_ns(run)
        if value is None:
            return "-"
        text = show(value / 1e9, 3)
        return text + ("*" if run.get("runs") == 1 else "")

    rows = []
    for key in sorted(cells):
        scheme, tips, rtt = key
        here = cells[key]
        limit = DISTANCE_GOALS.get(key)  # for the library, on both builds
        verdict = ""
        if limit is not None:
            verdict = f"<= {limit} s"
            if judge_goals:
                verdict += ": " + ", ".join(
                    f"{c} {'met' if real_ns(here[c]) <= limit * 1e9 else 'MISSED'}"
                    for c in ("linux", "wine-x86", "wine-x64")
                    if real_ns(here.get(c)) is not None)
        peer = DISTANCE_PEER_GOALS.get(key)
        peer_ns = real_ns(here.get(peer)) if peer else None
        if peer_ns is not None:
            verdict += f"; <= {peer}"
            if judge_goals:
                verdict += ": " + ", ".join(
                    f"{c} {'met' if real_ns(here[c]) <= peer_ns else 'MISSED'}"
                    for c in ("linux", "wine-x86", "wine-x64")
                    if real_ns(here.get(c)) is not None)
        rows.append([f"{scheme}, {tips:,} tips, {rtt} ms"] +
                    [seconds(here.get(c)) for c, _ in present] + [verdict])
    table("8. Synchronisation over distance: seconds a sync takes,"
          " by round trip", [""] + [label for _, label in present] + ["goal"],
          rows,
          "linux, wine x86, wine x64: KestNetSynchronization + KestNetCleanup"
          " from a host folder (bench/timing_host),\n  each DLL under Wine"
          " (x86: 32-bit Wine, x64: wine64);\n  curl: the"
          " curl program on the same URLs, named up front (so one round trip"
          " less than a sync, which\n  waits for the list); * ran once. The"
          " site: tools/publish's nginx, HTTP/2 on TLS; the round trip:\n"
          "  bench/delay_proxy.py on 127.0.0.1 in front of it (0 ms: no"
          " proxy).")

    checks = []
    for name, run in runs.items():
        m = re.match(r"BM_DistanceRoundTrip/rtt:(\d+)$", name)
        if m and "fresh_ms" in run:
            checks.append((int(m.group(1)), run["fresh_ms"], run["reused_ms"]))
    if checks:
        print("  The proxy's round trip, checked (a request on a new connection"
              " / one more on it, ms): " +
              "; ".join(f"{rtt} ms: {fresh:.1f} / {reused:.1f}"
                        for rtt, fresh, reused in sorted(checks)))
    spoken = []
    for client, label in present:
        for scheme in ("http", "https"):
            found = [(tips, run) for (s, tips, _), here in cells.items()
                     for c, run in here.items() if s == scheme and c == client]
            if not found:
                continue
            protocols = sorted({p for _, run in found
                                for p in run.get("protocols", "").split()})
            by_tips = {}
            for tips, run in found:
                by_tips.setdefault(tips, []).append(run.get("connections", 0))
            connections = ", ".join(f"{show(max(v), 0)} at {tips:,}"
                                    for tips, v in sorted(by_tips.items()))
            spoken.append(f"{label} {scheme}: {' '.join(protocols) or '-'};"
                          f" {connections}")
    if spoken:
        print("  What nginx saw (protocols; connections per sync at so many"
              " tips, the most of the cells):\n    " +
              "\n    ".join(spoken))


PACED_CASES = [
    ("serial", "{tips} tips, HTTP/2 streams answered one after another,"
               " {delay} s each", "floor: one at a time"),
    ("stall", "{tips} tips, no answer from the {answered}th on",
     "floor: one at a time"),
    ("headers", "{tips} tips, {header_bytes:,} bytes of headers over HTTP/2",
     "curl h2"),
]


def paced_verdict(case, run):
    """The goals of issue 30's paced rows, judged on the library's run."""
    if not judge_goals:
        return ""
    tips = run.get("tips", 0)
    checks = []
    if case == "serial":
        checks = [("all tips", run.get("fetched") == tips),
                  ("<= 210 requests", run.get("requests", 1e9) <= 210),
                  ("no time-out", run.get("timeouts", 1) == 0)]
    elif case == "stall":
        checks = [("<= 8 after the first unanswered",
                   run.get("after_first_unanswered", 1e9) <= 8)]
    elif case == "headers":
        checks = [("all tips", run.get("fetched") == tips)]
    return ", ".join(f"{label} {'met' if ok else 'MISSED'}"
                     for label, ok in checks)


def paced_table(runs):
    rows = []
    for case, title, peer_label in PACED_CASES:
        here = {m.group(1): run for name, run in runs.items()
                if (m := re.match(rf"BM_Paced/{case}/([\w-]+)$", name))}
        if "linux" not in here:
            continue
        for client in ["linux"] + sorted(c for c in here if c != "linux"):
            run = here[client]
            label = "linux" if client == "linux" else peer_label
            def count(key):
                value = run.get(key)
                return "-" if value is None else f"{int(value):,}"
            extra = ""
            if "after_first_unanswered" in run:
                extra = f"{count('after_first_unanswered')} after"
            if run.get("unsupported"):
                extra = f"{count('unsupported')} Unsupported protocol"
            facts = {"tips": count("tips"), "delay": run.get("delay"),
                     "answered": int(run.get("answered", 0)) + 1,
                     "header_bytes": int(run.get("header_bytes", 0))}
            rows.append([title.format(**facts) if client == "linux" else "",
                         label,
                         show(real_ns(run) / 1e9, 2),
                         f"{count('fetched')}/{count('tips')}",
                         count("requests"), count("timeouts"), extra,
                         paced_verdict(case, run) if client == "linux"
                         else ""])
    if not rows:
        return
    table("12. A run paced by its server (tools/tipserver/h2_tipserver.py,"
          " HTTPS, HTTP/2, 30 s time-out)",
          ["", "client", "s", "tips", "tip requests", "time-outs", "",
           "goal"], rows,
          "linux: KestNetSynchronization + KestNetCleanup (bench/timing_host)"
          " from a kest.xml without tips;\n  the floors are what one request"
          " at a time costs, not runs; \"after\": tip requests that arrived"
          " after\n  the first unanswered request's time-out.")


def main(paths):
    global judge_goals
    if paths and paths[0] == "--no-goals":
        judge_goals = False
        paths = paths[1:]
    if not paths:
        sys.exit(__doc__)
    runs = load(paths)
    errors = {n: r["error"] for n, r in runs.items() if "error" in r}
    xml_tables(runs)
    config_table(runs)
    lookup_table(runs)
    log_table(runs)
    sync_tables(runs)
    first_export_table(runs)
    serve_table(runs)
    distance_table(runs)
    load_table(runs)
    run_memory_table(runs)
    publish_table(runs)
    paced_table(runs)
    for name, message in sorted(errors.items()):
        print(f"\n  {name}: {message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
