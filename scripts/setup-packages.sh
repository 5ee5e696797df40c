#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent and quick when everything is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  libcurl4-openssl-dev libgtest-dev libgmock-dev
)
if [ "${KESTNET_WITH_BENCH:-0}" = 1 ]; then
  # Peers and servers of ./dev bench only: the XML and log peers, nginx
  # serving the tip replies as static files, the curl tool as a client,
  # openssl for the test certificate of the HTTPS runs.
  packages+=(libbenchmark-dev libpugixml-dev libtinyxml2-dev libspdlog-dev
    nginx curl openssl)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
