#!/usr/bin/env bash
# The main job: a tip server on loopback with the sample tips, the host
# program beside a kest.xml, one synchronisation, and what it changed.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${KESTNET_BIN:-build/linux/bin}
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/host"
cp "$bin/kesthost" "$bin/libkestnet.so" "$demo/host/"

python3 tools/tipserver/tipserver.py \
  --tips tools/tipserver/sample_tips.json \
  --port-file "$demo/port" --request-log "$demo/requests.log" \
  >"$demo/server.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  [ -s "$demo/port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$demo/server.out"; exit 1; }
  sleep 0.1
done
[ -s "$demo/port" ] || { echo "demo: the tip server did not start"; exit 1; }
port=$(cat "$demo/port")
sed "s/@PORT@/$port/" tools/demo/kest.xml >"$demo/host/kest.xml"

echo "== tip server: http://127.0.0.1:$port (tools/tipserver/sample_tips.json)"
echo "== host program: $demo/host/kesthost sync"
"$demo/host/kesthost" sync
echo
echo "== requests the server received"
cat "$demo/requests.log"
echo
echo "== kest.xml after the synchronisation (Windows-1252, shown as UTF-8; a stored '<' is the byte 0xED)"
tr -d '\r' <"$demo/host/kest.xml" | iconv -f WINDOWS-1252 -t UTF-8
echo
echo "== kestnet.log"
tr -d '\r' <"$demo/host/kestnet.log"
