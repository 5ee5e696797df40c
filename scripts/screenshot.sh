#!/usr/bin/env bash
# Draws docs/images/tipdialog.png: the sample dialog (samples/tipdialog)
# under Wine on a virtual display, once it shows the tips it brought from
# the tip server on 127.0.0.1, with font smoothing on and a Japanese font
# that has every character of the tips; it fails when the body text is not
# smoothed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup-windows.sh
scripts/setup-screenshot.sh
scripts/build-curl-mingw.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target kestnet tipdialog
python3 samples/tipdialog/run_tipdialog.py --build build/win32 \
  --screenshot docs/images/tipdialog.png
