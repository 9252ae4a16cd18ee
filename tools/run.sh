#!/usr/bin/env bash
# make run: a local KAV server on loopback and the client beside it, under Wine.
# Uses the caller's X display; without one it runs a virtual display, saves a screenshot
# of it and keeps running until interrupted.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/wine-env.sh"
run="$KAV_BUILD/run"
client="$run/client"
port=${KAV_PORT:-2600}
mkdir -p "$run/kavd-data" "$client"

# The client's folder: what the setup program installs (the three programs, the libraries and
# the assets), never the tests, probes, fake games and benchmarks beside them in the build.
for f in "$KAV_BUILD"/win64/bin/KAV.exe "$KAV_BUILD"/win64/bin/KAVPatch.exe "$KAV_BUILD"/win64/bin/KAVSP.EXE \
         "$KAV_BUILD"/win64/bin/*.dll; do
  if [ -f "$f" ]; then cp -f "$f" "$client/"; fi
done
[ -d "$top/assets" ] && cp -rf "$top/assets/." "$client/"

# A throwaway certificate for loopback, made once; the client trusts its key by the pin below.
tls="$run/tls"
if [ ! -s "$tls/kavd.pem" ] || [ ! -s "$tls/kavd.key" ]; then
  mkdir -p "$tls" && chmod 700 "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost \
    -keyout "$tls/kavd.key" -out "$tls/kavd.pem" 2>/dev/null
fi
pin=$(openssl x509 -in "$tls/kavd.pem" -pubkey -noout | openssl pkey -pubin -outform der | sha256sum | cut -d' ' -f1)

# The client's settings point at the local server; the rest of KAV.ini is the client's own.
ini="$client/KAV.ini"
touch "$ini"
python3 - "$ini" "$port" "$pin" <<'PY'
import sys
path, port, pin = sys.argv[1], sys.argv[2], sys.argv[3]
wanted = {'1': '127.0.0.1', 'port': port, 'key': pin}
names = {'1': '1', 'port': 'Port', 'key': 'Key'}
lines = open(path, encoding='latin-1').read().splitlines()
out, in_server, done, seen = [], False, set(), False
def rest():
    for k, v in wanted.items():
        if k not in done: out.append(f'{names[k]}={v}'); done.add(k)
for line in lines:
    s = line.strip()
    if s.startswith('['):
        if in_server: rest()
        in_server = s.lower() == '[server]'
        seen = seen or in_server
    elif in_server and '=' in s:
        k = s.split('=', 1)[0].strip().lower()
        if k in wanted: line = f'{names[k]}={wanted[k]}'; done.add(k)
    out.append(line)
if in_server: rest()
if not seen:
    out.append('[Server]'); rest()
open(path, 'w', encoding='latin-1').write('\r\n'.join(out) + '\r\n')
PY

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT INT TERM

"$KAV_BUILD/native/bin/kavd" --listen 127.0.0.1 --port "$port" --data "$run/kavd-data" \
  --tls-cert "$tls/kavd.pem" --tls-key "$tls/kavd.key" &
pids+=($!)
echo "run: kavd listening on 127.0.0.1:$port with TLS (data in $run/kavd-data; key pinned in KAV.ini: $pin)"
echo "run: create a member with: $KAV_BUILD/native/bin/kavd admin --data $run/kavd-data create"

virtual=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 95 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=:$n
    virtual=$n
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    break
  done
fi

cd "$client"
"$KAV_WINE" KAV.exe &
kav=$!
pids+=($kav)
echo "run: KAV started in $client"
if [ -n "$virtual" ]; then
  shot="$run/screenshot.png"
  sleep "${KAV_SHOT_DELAY:-12}"
  import -window root -display ":$virtual" "$shot" && echo "run: screenshot of the virtual display saved to $shot"
  echo "run: running on virtual display :$virtual until interrupted (Ctrl-C)"
fi
wait "$kav" || true
