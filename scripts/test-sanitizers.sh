#!/usr/bin/env bash
# The test suites under the sanitizers, each in a build folder of its own.
#
#   scripts/test-sanitizers.sh [asan] [tsan]     (default: both)
#
#   asan  every Linux test (preset asan: AddressSanitizer with
#         LeakSanitizer, and UndefinedBehaviorSanitizer; the end-to-end
#         tests run the instrumented kesthost and library too)
#   tsan  the concurrency tests under ThreadSanitizer (preset tsan): the
#         export, log and table tests, whose threads read tables while
#         others are published and log from many threads at once, the core
#         tests, whose synchronisation threads hand over to the next run and
#         are asked to stop, and a kesthost stress run (8 threads, a million
#         export calls, 100 synchronisations) against the tip server
#
# Debian's libcurl is not instrumented; no suppression is needed so far.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(asan tsan)

for suite in "${suites[@]}"; do
  case "$suite" in
    asan)
      echo "== ASan + UBSan: the Linux test suite"
      cmake --preset asan >/dev/null
      cmake --build --preset asan -j "$jobs"
      ctest --preset asan -j "$jobs"
      ;;
    tsan)
      echo "== TSan: the concurrency tests"
      cmake --preset tsan >/dev/null
      cmake --build --preset tsan -j "$jobs"
      ctest --preset tsan -j "$jobs"
      scripts/stress.sh --bin build/tsan/bin
      ;;
    *)
      echo "usage: $0 [asan] [tsan]" >&2
      exit 2
      ;;
  esac
done
