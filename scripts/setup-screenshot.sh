#!/usr/bin/env bash
# Installs what only ./dev screenshot needs beyond the Windows set-up:
# Wine's own fonts (Tahoma, and Marlett for the caption's buttons), which
# --no-install-recommends leaves out. The Japanese font of the dialog comes
# with the Windows set-up, since the self-test checks its glyphs.
set -euo pipefail

packages=(fonts-wine fonts-vlgothic)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
echo "setup-screenshot: installing ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
