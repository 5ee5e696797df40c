#!/usr/bin/env bash
# Stress run: host threads call the exports while synchronisations run
# against a tip server on loopback, in a host folder of its own. Passes when
# the host reports no error and exits cleanly (under a sanitizer build: no
# leak, no race), every synchronisation ran to its end without a failure
# record, and kest.xml holds the server's tips afterwards.
#
#   scripts/stress.sh [--bin DIR] [--threads N] [--syncs N] [--calls N]
#
# Defaults: build/asan/bin, 8 threads, 100 synchronisations, 1000000 calls.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/asan/bin
threads=8
syncs=100
calls=1000000
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --syncs) syncs=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    *) echo "usage: $0 [--bin DIR] [--threads N] [--syncs N] [--calls N]" >&2; exit 2 ;;
  esac
done
# A bound for a deadlocked host, never a measure of speed.
time_limit=1200

work=$(mktemp -d "${TMPDIR:-/tmp}/kestnet-stress-XXXXXX")
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

mkdir -p "$work/host"
cp "$bin/kesthost" "$bin/libkestnet.so" "$work/host/"
python3 tools/tipserver/tipserver.py --tips tools/tipserver/sample_tips.json \
  --port-file "$work/port" --request-log "$work/requests.log" \
  >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 1 150); do
  [ -s "$work/port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/port" ] || { echo "stress: the tip server did not start"; cat "$work/server.out"; exit 1; }
sed "s/@PORT@/$(cat "$work/port")/" tools/demo/kest.xml >"$work/host/kest.xml"

# Sanitizer builds: stop at the first report; leaks count as failures.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "stress: $bin, $threads threads, $syncs synchronisations, $calls calls"
status=0
(cd "$work/host" && timeout --signal=KILL "$time_limit" \
  ./kesthost stress "$threads" "$syncs" "$calls") >"$work/out" 2>"$work/err" || status=$?
cat "$work/out"
fail() {
  echo "stress: FAILED: $*"
  echo "--- stderr (last 60 lines)"; tail -n 60 "$work/err"
  exit 1
}
[ "$status" -eq 0 ] || fail "kesthost exited with status $status (137: killed at the time limit)"
[ ! -s "$work/err" ] || fail "kesthost wrote to stderr"
grep -Eq "^stress: .* calls, 0 errors$" "$work/out" || fail "errors reported"
made=$(sed -n 's/^stress: .* syncs, \([0-9]*\) calls.*/\1/p' "$work/out")
[ "$made" -ge "$calls" ] || fail "only $made calls made"

log="$work/host/kestnet.log"
finished=$(grep -c "KestNet::ThreadProSynchronization: leave sync thread\." "$log" || true)
[ "$finished" -eq "$syncs" ] || fail "$finished of $syncs synchronisations finished"
if grep -E "failed|can't|error|unable" "$log" >"$work/bad"; then
  head -n 20 "$work/bad"
  fail "failure records in kestnet.log"
fi
tid_requests=$(grep -c "^/list?" "$work/requests.log" || true)
[ "$tid_requests" -eq "$syncs" ] || fail "$tid_requests tip-id requests for $syncs synchronisations"

(cd "$work/host" && ./kesthost list --keywords 1) >"$work/list" 2>&1 || fail "kesthost list failed"
grep -qx "tip ids (ANSI): 57 58 59" "$work/list" || { cat "$work/list"; fail "kest.xml does not hold the server's tips"; }
echo "stress: passed ($made calls, $finished synchronisations)"
