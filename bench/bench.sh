#!/usr/bin/env bash
# ./dev bench: builds the release tree of the bench preset, runs every
# Google Benchmark program of bench/ and prints one table per task.
#
#   bench/bench.sh [--smoke] [--quick] [--bin DIR] [--win-bin DIR]
#                    [--win64-bin DIR] [--only NAMES] [--repetitions N]
#                    [--min-time SECONDS] [--out DIR]
#
#   --smoke        one iteration of everything, no repetitions; the
#                  synchronisation runs against the tip server only (no
#                  nginx), with 100 tips and without the curl tool; the
#                  distance bench 10 tips at 0 and 20 ms; the paced bench
#                  20 tips at 0.02 s one stream at a time and 10 with large
#                  headers (no stalled server)
#   --quick        the distance bench's goal cells only, once each (50 ms:
#                  1,000 tips over HTTPS and HTTP, 100 over HTTPS), without
#                  curl one at a time: ./dev bench --only distance --quick
#   --bin DIR      run the programs of DIR (no build)
#   --win-bin DIR  the x86 Windows timing host and DLL of DIR (no build);
#                  without --bin the win32-bench tree is built and used,
#                  with --bin and without this the first-export, distance
#                  and load benches have no x86 DLL (nor where the kernel
#                  runs no 32-bit programs)
#   --win64-bin DIR  the same for x64 (the win64-bench tree), for the
#                  distance and load benches
#   --only NAMES   a comma-separated subset of xml,config,lookup,log,sync,
#                  first,serve,distance,load,publish,paced
#   --out DIR      where the JSON results go (default build/bench/results;
#                  a temporary folder with --smoke)
#
# Every figure is the median of the repetitions (default 5), run in a
# random interleaving so that a slow spell of the machine does not land on
# one side of a comparison. The synchronisation bench starts the tip server
# and nginx on 127.0.0.1 with files and a configuration of their own in a
# temporary folder, and stops them at the end. The distance bench
# (bench/bench_distance.py) syncs from the published site behind a
# delaying proxy; its slow cells run once, and the whole of it takes about
# 25 minutes. The publish bench (bench/publish_bench.py) publishes 100,000
# tips beside json.load and a plain write of the same files. The paced
# bench (bench/bench_paced.py) runs the Linux build against HTTP/2 tip
# servers that answer slowly, stall or send large headers, with the real
# time-outs: about 4 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=0
quick=0
bin=
win_bin=
win64_bin=
only=xml,config,lookup,log,sync,first,serve,distance,load,publish,paced
repetitions=5
min_time=0.5
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --quick) quick=1 ;;
    --bin) bin=$2; shift ;;
    --win-bin) win_bin=$2; shift ;;
    --win64-bin) win64_bin=$2; shift ;;
    --only) only=$2; shift ;;
    --repetitions) repetitions=$2; shift ;;
    --min-time) min_time=$2; shift ;;
    --out) out=$2; shift ;;
    *) sed -n '2,37p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
  shift
done
wanted() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

if [ -z "$bin" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$(nproc 2>/dev/null || echo 2)"
  bin=build/bench/bin
  if { wanted first || wanted distance || wanted load; } &&
    [ -z "$win_bin" ]; then
    # The Windows DLL and timing host of the same sources, for the
    # first-export, distance and load benches under Wine.
    scripts/build-curl-mingw.sh
    cmake --preset win32-bench >/dev/null
    cmake --build --preset win32-bench -j "$(nproc 2>/dev/null || echo 2)"
    win_bin=build/win32-bench/bin
  fi
  if { wanted distance || wanted load; } && [ -z "$win64_bin" ]; then
    scripts/build-curl-mingw.sh --triple x86_64-w64-mingw32
    cmake --preset win64-bench >/dev/null
    cmake --build --preset win64-bench -j "$(nproc 2>/dev/null || echo 2)"
    win64_bin=build/win64-bench/bin
  fi
fi
bin=$(cd "$bin" && pwd)
[ -z "$win_bin" ] || win_bin=$(cd "$win_bin" && pwd)
[ -z "$win64_bin" ] || win64_bin=$(cd "$win64_bin" && pwd)
if [ -n "$win_bin" ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "bench: this kernel runs no 32-bit programs (ia32_emulation):" \
    "no x86 DLL under Wine" >&2
  win_bin=
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestnet-bench.XXXXXX")
chmod 755 "$work"  # nginx's workers read the served files as another user
servers=()
wine_builds=()
cleanup() {
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for build in "${wine_builds[@]}"; do
    scripts/wine-run.sh --stop "$build"
  done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$out" ]; then
  if [ "$smoke" = 1 ]; then out=$work/results; else out=build/bench/results; fi
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

flags=(--benchmark_enable_random_interleaving=true)
if [ "$smoke" = 1 ]; then
  flags=(--benchmark_min_time=0 --benchmark_repetitions=1)
else
  flags+=(--benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions")
fi

results=()
# run NAME PROGRAM [ARGUMENTS]: one program, its JSON into $out/NAME.json.
run() {
  local name=$1
  shift
  echo "bench: $name" >&2
  "$@" "${flags[@]}" --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1 || {
    cat "$out/$name.txt" >&2
    echo "bench: $name failed" >&2
    exit 1
  }
  results+=("$out/$name.json")
}

wanted xml && run xml "$bin/xml_bench"
wanted config && run config "$bin/config_load_bench"
wanted lookup && run lookup "$bin/lookup_bench"
wanted log && run log "$bin/log_bench"

# wait_for CHECK PID WHAT LOG: polls CHECK every 0.1 s, at most 15 s; shows
# LOG when the server does not come up.
wait_for() {
  for _ in $(seq 1 150); do
    if eval "$1"; then return 0; fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: $3 did not start" >&2
  cat "$4" >&2 2>/dev/null || true
  exit 1
}

# The synchronisation: against the tip server (100 and 1,000 tips) and
# against nginx serving the same replies as files, over HTTP and over HTTPS
# with a test certificate (100 to 30,000 tips).
sync_bench() {
  python3 bench/bench_sync.py tips "$work/tips.json"
  python3 tools/tipserver/tipserver.py --tips "$work/tips.json" \
    --port-file "$work/tipserver.port" >"$work/tipserver.out" 2>&1 &
  servers+=($!)
  wait_for '[ -s "$work/tipserver.port" ]' "${servers[-1]}" "the tip server" \
    "$work/tipserver.out"
  declare -A base sizes
  base[tipserver]=http://127.0.0.1:$(cat "$work/tipserver.port")
  sizes[tipserver]="100 1000"
  sizes[nginx]="100 1000 10000 30000"
  sizes[nginx-https]=${sizes[nginx]}

  sync_servers=(tipserver)
  tool=()
  if [ "$smoke" = 1 ]; then
    sizes[tipserver]=100
    tool=(--no-curl-tool)
  elif command -v nginx >/dev/null; then
    # The same replies as files, made by the tip server's own code.
    python3 bench/bench_sync.py mirror "$work/tips.json" "$work/www"
    python3 bench/bench_sync.py cert "$work"
    port=$(python3 bench/bench_sync.py free-port)
    tls_port=$(python3 bench/bench_sync.py free-port)
    python3 bench/bench_sync.py nginx-conf "$work" "$port" "$tls_port"
    nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
    servers+=($!)
    base[nginx]=http://127.0.0.1:$port
    base[nginx-https]=https://127.0.0.1:$tls_port
    wait_for 'curl -sf -o /dev/null "${base[nginx]}/list?pid=100&edtion=2" &&
      curl -sf --cacert "$work/ca.pem" -o /dev/null "${base[nginx-https]}/list?pid=100&edtion=2"' \
      "${servers[-1]}" nginx "$work/error.log"
    sync_servers+=(nginx nginx-https)
  else
    echo "bench: nginx is not installed; the sync bench runs against the tip server only" >&2
  fi

  for server in "${sync_servers[@]}"; do
    for size in ${sizes[$server]}; do
      # A host folder of its own: the program, and kest.xml beside it.
      host=$work/host-$server-$size
      mkdir -p "$host"
      cp "$bin/sync_bench" "$host/"
      python3 bench/bench_sync.py kest "$host/kest.xml" "${base[$server]}" "$size"
      # Over HTTPS the library (through its test seam) and the peers trust
      # the test CA.
      (cd "$host"
        if [ "$server" = nginx-https ]; then
          export KESTNET_TEST_CA_FILE=$work/ca.pem
        fi
        run "sync-$server-$size" ./sync_bench --server="$server" "${tool[@]}")
      results+=("$out/sync-$server-$size.json")
      # The memory of a run near the file's size: the largest over HTTP,
      # in a process of its own.
      if [ "$server" = nginx ] && [ "$size" = 30000 ] && wanted load; then
        echo "bench: run memory" >&2
        python3 bench/bench_load.py --sync "$bin" "$host" \
          "$out/run-memory.json"
        results+=("$out/run-memory.json")
      fi
    done
  done
}

# One wineserver for each Windows build's programs, stopped at the end.
start_wine() {
  local bin_folder build
  for bin_folder in "$@"; do
    [ -n "$bin_folder" ] || continue
    build=$(dirname "$bin_folder")
    case " ${wine_builds[*]} " in *" $build "*) continue ;; esac
    wine_builds+=("$build")
    scripts/wine-run.sh --start "$build"
  done
}

# The host's first export and its lookups in processes of their own: the
# Linux library and, when built, the Windows DLL under Wine, interleaved.
first_bench() {
  local windows=-
  if [ -n "$win_bin" ]; then
    windows=$win_bin
    start_wine "$win_bin"
  else
    echo "bench: no Windows build given; the first-export bench is Linux only" >&2
  fi
  local smoke_flag=()
  [ "$smoke" = 0 ] || smoke_flag=(--smoke)
  echo "bench: first" >&2
  python3 bench/bench_first_call.py "${smoke_flag[@]}" "$bin" "$windows" \
    "$work" "$out/first.json"
  results+=("$out/first.json")
}

# Whole synchronisations at round trips of 0 to 100 ms, the Linux library
# and the DLL under Wine beside the curl program (bench/bench_distance.py
# starts and stops nginx and the delaying proxy).
distance_bench() {
  if ! command -v nginx >/dev/null; then
    echo "bench: nginx is not installed; no distance bench" >&2
    return
  fi
  local options=()
  if [ -n "$win_bin" ]; then
    options+=(--win-bin "$win_bin")
  fi
  if [ -n "$win64_bin" ]; then
    options+=(--win64-bin "$win64_bin")
  fi
  if [ -n "$win_bin$win64_bin" ]; then
    start_wine "$win_bin" "$win64_bin"
  else
    echo "bench: no Windows build given; the distance bench is Linux only" >&2
  fi
  [ "$smoke" = 0 ] || options+=(--smoke)
  [ "$quick" = 0 ] || options+=(--quick)
  echo "bench: distance" >&2
  python3 bench/bench_distance.py --linux-bin "$bin" "${options[@]}" \
    --work "$work/distance" --out "$out/distance.json"
  results+=("$out/distance.json")
}

# A load of 100,000 tips in processes of their own: the host's first export
# on both builds, and the library beside pugixml into the same table.
load_bench() {
  local options=()
  [ -z "$win_bin" ] || options+=(--win-bin "$win_bin")
  [ -z "$win64_bin" ] || options+=(--win64-bin "$win64_bin")
  [ -z "$win_bin$win64_bin" ] || start_wine "$win_bin" "$win64_bin"
  [ "$smoke" = 0 ] || options+=(--smoke)
  echo "bench: load" >&2
  python3 bench/bench_load.py "${options[@]}" "$bin" "$work" \
    "$out/load.json"
  results+=("$out/load.json")
}

# Runs against HTTP/2 tip servers that are slow, stall or send large
# headers (bench/bench_paced.py starts and stops tools/tipserver's
# h2_tipserver.py), beside their floors and curl.
paced_bench() {
  local options=()
  [ "$smoke" = 0 ] || options+=(--smoke)
  echo "bench: paced" >&2
  python3 bench/bench_paced.py --linux-bin "$bin" "${options[@]}" \
    --work "$work/paced" --out "$out/paced.json"
  results+=("$out/paced.json")
}

wanted sync && sync_bench
wanted first && first_bench
wanted load && load_bench
wanted distance && distance_bench
wanted paced && paced_bench

# Serving: nginx on the published sample catalogue beside the tip server,
# loaded by wrk (bench/bench_serve.py starts and stops both).
if wanted serve; then
  serve_flags=()
  [ "$smoke" = 1 ] && serve_flags=(--seconds 1 --rounds 1)
  echo "bench: serve" >&2
  python3 bench/bench_serve.py "${serve_flags[@]}" --work "$work/serve" \
    --out "$out/serve.json"
  results+=("$out/serve.json")
fi

# The publisher against its floor (bench/publish_bench.py); no build.
if wanted publish; then
  publish_flags=()
  [ "$smoke" = 1 ] && publish_flags=(--tips 2000 --rounds 1)
  echo "bench: publish" >&2
  python3 bench/publish_bench.py "${publish_flags[@]}" --work "$work/publish" \
    --out "$out/publish.json"
  results+=("$out/publish.json")
fi

report=()
if [ "$smoke" = 1 ]; then
  echo "bench: smoke run, one iteration of each: the figures below are no measurement" >&2
  report=(--no-goals)
fi
python3 bench/bench_report.py "${report[@]}" "${results[@]}"
echo
echo "bench: JSON and console output in $out"
