#!/usr/bin/env bash
# ./dev serve: publishes a catalogue (default: the sample tips) into
# build/serve with tools/publish and runs nginx on it in the foreground on
# 127.0.0.1; Ctrl-C stops it.
#
#   scripts/serve.sh [CATALOGUE] [--port N]     (default port 8080)
set -euo pipefail
cd "$(dirname "$0")/.."

catalogue=tools/tipserver/sample_tips.json
port=8080
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift ;;
    -*) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    *) catalogue=$1 ;;
  esac
  shift
done

out=$PWD/build/serve
tools/publish/kestnet-publish "$catalogue" "$out" --listen "127.0.0.1:$port"
echo "serve: nginx on http://127.0.0.1:$port until Ctrl-C (logs in $out/logs)"
# nginx in the foreground (the configuration says so): Ctrl-C reaches it
# and its workers, which end at once.
exec nginx -p "$out" -e logs/error.log -c nginx.conf
