#!/usr/bin/env bash
# Crash safety at scale: hosts saving a large kest.xml in a loop are killed
# at random moments, N times with SIGKILL on Linux and N/10 times with
# TerminateProcess under Wine; after every kill kest.xml must load with the
# library's own parser and hold exactly the old or the new content
# (tests/e2e/kest_xml_crash_test.cpp). Each run prints its counts.
#
#   scripts/crash.sh [N]        (default 1000)
#
# Expects the Linux debug tree (./dev build); builds the Windows tree itself.
set -euo pipefail
cd "$(dirname "$0")/.."

kills=${1:-1000}
case "$kills" in
  ''|*[!0-9]*|0) echo "usage: $0 [N]  (N > 0 kills)" >&2; exit 2 ;;
esac
export KESTNET_CRASH_KILLS=$kills

echo "== Linux: $kills kills (SIGKILL)"
cmake --build --preset linux --target e2e_kest_xml_crash_tests >/dev/null
build/linux/bin/e2e_kest_xml_crash_tests

echo "== Windows under Wine: $((kills / 10 > 0 ? kills / 10 : 1)) kills (TerminateProcess)"
scripts/test-windows.sh -R '^e2e_kest_xml_crash_tests$' --verbose |
  grep -E '^[0-9]+: (crash:|\[  (PASSED|FAILED) )|tests passed|tests failed'
