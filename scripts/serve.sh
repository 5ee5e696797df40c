#!/usr/bin/env bash
# ./dev serve: publishes a catalogue (default: the sample tips) into
# build/serve with tools/publish and runs nginx on it in the foreground on
# 127.0.0.1; Ctrl-C stops it.
#
#   scripts/serve.sh [CATALOGUE] [--port N]     (default port 8080)
#
# A relative CATALOGUE is taken from the folder the command is started in.
set -euo pipefail

usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

catalogue=
port=8080
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || usage; port=$2; shift ;;
    -*) usage ;;
    *) catalogue=$(realpath -- "$1") ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
[ -n "$catalogue" ] || catalogue=$PWD/tools/tipserver/sample_tips.json
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "serve: --port $port: not a port number (1 to 65535)" >&2
  exit 2
fi

# A port that is taken gets one line here rather than nginx's errors.
if ! python3 -c 'import socket, sys
socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
  echo "serve: 127.0.0.1:$port is taken (another server listens there, or the port needs root): stop it, or choose another with --port N" >&2
  exit 1
fi

out=$PWD/build/serve
echo "serve: publishing $catalogue into $out"
tools/publish/kestnet-publish "$catalogue" "$out" --listen "127.0.0.1:$port" >/dev/null
echo "serve: nginx serves it on http://127.0.0.1:$port (kest.xml: <HOST url=\"http://127.0.0.1:$port\">); logs in $out/logs"
echo "serve: Ctrl-C stops nginx"
# nginx in the foreground (the configuration says so): Ctrl-C reaches it
# and its workers, which end at once.
exec nginx -p "$out" -e logs/error.log -c nginx.conf
