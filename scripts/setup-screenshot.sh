#!/usr/bin/env bash
# Installs what only ./dev screenshot needs beyond the Windows set-up: the
# fonts the dialog is drawn with under Wine (Wine's own, which
# --no-install-recommends leaves out, and a Japanese font for the Japanese
# tip). The self-test of ./dev test reads the controls' texts and needs no
# fonts.
set -euo pipefail

packages=(fonts-wine fonts-ipafont-gothic)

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
