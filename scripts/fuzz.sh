#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, default 60.
#
#   scripts/fuzz.sh [SECONDS] [--jobs N] [--target NAME]...
#
# Each target starts from its seeds in tests/fuzz/corpus/<target>/ (read
# only) and a working corpus in build/fuzz/corpus/<target>/ that keeps what
# earlier runs found. Up to N targets run at once (default: one per core, at
# most four). A target that breaks a property or crashes leaves the input in
# build/fuzz/artifacts/ and its output in build/fuzz/logs/<target>.log; the
# script then fails. The table at the end gives per target the inputs run
# and the coverage reached (libFuzzer's "cov", edges, and "ft", features).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs=$2; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: $0 [SECONDS] [--jobs N] [--target NAME]..." >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(xml_parser config_readers reply_parsers reply_frame)

# clang and its libFuzzer runtime, from Debian, when they are missing.
if ! command -v clang++ >/dev/null ||
    ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  source "$(dirname "$0")/packages.sh"
  install_packages fuzz clang libclang-rt-dev
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

build=build/fuzz
mkdir -p "$build/logs" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  # -timeout: an input that takes over 10 s counts as a hang.
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
pids=()
names=()
failed=0
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if ! wait "$pid"; then
    echo "fuzz: $name FAILED (see $build/logs/$name.log)"
    grep -E "fuzz property broken|ERROR:|SUMMARY:|Test unit written" "$build/logs/$name.log" | head -n 8 || true
    failed=1
  fi
}
for name in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$jobs" ] && wait_one
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

printf '%-16s %12s %8s %8s %10s\n' target runs cov ft corpus
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  printf '%-16s %12s %8s %8s %10s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}"
done
exit "$failed"
