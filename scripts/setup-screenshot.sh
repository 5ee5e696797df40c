#!/usr/bin/env bash
# Installs what only ./dev screenshot needs beyond the Windows set-up:
# Wine's own fonts (Tahoma, and Marlett for the caption's buttons), which
# --no-install-recommends leaves out. The Japanese font of the dialog comes
# with the Windows set-up, since the self-test checks its glyphs.
set -euo pipefail

packages=(fonts-wine fonts-vlgothic)

source "$(dirname "$0")/packages.sh"
install_packages setup-screenshot "${packages[@]}"
