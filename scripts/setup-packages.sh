#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent and quick when everything is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  # libcurl with HTTP/2: Debian's libcurl4 depends on libnghttp2-14, so
  # the Linux build needs no package of its own for it.
  libcurl4-openssl-dev libgtest-dev libgmock-dev
  # The published tip site (tools/publish) served by nginx, in the tests and
  # ./dev serve; openssl makes the tests' CA and certificate.
  nginx openssl
  varnish  # a cache in front of the published nginx, in a test and the bench
  # HTTP/2 for tools/tipserver/h2_tipserver.py: a server whose pace, stalls
  # and header sizes a test or the bench sets, over TLS on 127.0.0.1.
  python3-h2
  locales  # the sources localedef makes a test's own user locale from
)
if [ "${KESTNET_WITH_BENCH:-0}" = 1 ]; then
  # Peers and tools of ./dev bench only: the XML and log peers, the curl
  # tool as a client, wrk loading the servers.
  packages+=(libbenchmark-dev libpugixml-dev libtinyxml2-dev libspdlog-dev
    curl wrk)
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
  # On a machine with systemd the packages start services of their own
  # (nginx on port 80, varnish on 6081 and 6082). The tests and ./dev serve
  # run their own servers on 127.0.0.1 with folders of their own and need
  # none of them: stop and disable those this installation brought.
  started=()
  for p in "${missing[@]}"; do
    case $p in
      nginx) started+=(nginx) ;;
      varnish) started+=(varnish varnishncsa) ;;
    esac
  done
  if [ ${#started[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
    for service in "${started[@]}"; do
      "${sudo_cmd[@]}" systemctl disable --now "$service.service" >/dev/null 2>&1 || true
    done
  fi
fi
