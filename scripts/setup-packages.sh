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
  # The other servers the publisher writes a configuration for, each run
  # by a test in the foreground on 127.0.0.1.
  apache2 caddy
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

source "$(dirname "$0")/packages.sh"
install_packages setup "${packages[@]}"
if [ ${#installed_now[@]} -gt 0 ]; then
  # On a machine with systemd the packages start services of their own
  # (nginx and apache2 on port 80, caddy on 80 and 2019, varnish on 6081
  # and 6082). The tests and ./dev serve
  # run their own servers on 127.0.0.1 with folders of their own and need
  # none of them: stop and disable those this installation brought.
  started=()
  for p in "${installed_now[@]}"; do
    case $p in
      nginx) started+=(nginx) ;;
      apache2) started+=(apache2 apache-htcacheclean) ;;
      caddy) started+=(caddy) ;;
      varnish) started+=(varnish varnishncsa) ;;
    esac
  done
  if [ ${#started[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
    for service in "${started[@]}"; do
      as_root systemctl disable --now "$service.service" >/dev/null 2>&1 || true
    done
  fi
fi
