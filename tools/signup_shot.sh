#!/usr/bin/env bash
# Screenshot of the registration wizard's first page, with the server it offers: a kavd on
# loopback (a throwaway certificate, pinned) greets a KAV.exe that has no account yet, under
# Wine on a virtual display. Needs build/native (kavd) and build/win64 (KAV.exe and libraries).
# Writes docs/screenshot-signup-server.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/wine-env.sh"
work=$(mktemp -d)
cleanup() {
  [ -n "${kavd:-}" ] && kill "$kavd" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/client" "$work/data" && chmod 700 "$work/data"
cp "$KAV_BUILD"/win64/bin/KAV.exe "$KAV_BUILD"/win64/bin/*.dll "$work/client/"
cp -r "$top/assets/." "$work/client/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1 -keyout "$work/kavd.key" -out "$work/kavd.pem" 2>/dev/null
pin=$(openssl x509 -in "$work/kavd.pem" -pubkey -noout | openssl pkey -pubin -outform der | sha256sum | cut -d' ' -f1)
"$KAV_BUILD/native/bin/kavd" --listen 127.0.0.1 --port 0 --patch-port 0 --data "$work/data" \
  --tls-cert "$work/kavd.pem" --tls-key "$work/kavd.key" --quiet >"$work/kavd.out" &
kavd=$!
for _ in $(seq 100); do grep -q listening "$work/kavd.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/kavd.out" | head -1)
printf '[Server]\r\n1=127.0.0.1\r\nPort=%s\r\nKey=%s\r\n' "$port" "$pin" >"$work/client/KAV.ini"
"$top/tools/with-display.sh" sh -c "
  cd '$work/client' && '$KAV_WINE' KAV.exe & client=\$!
  for i in \$(seq 120); do w=\$(xdotool search --onlyvisible --name '^ \$' 2>/dev/null | head -1); [ -n \"\$w\" ] && break; sleep 0.25; done
  sleep 2
  import -window \"\$w\" '$top/docs/screenshot-signup-server.png'
  kill \$client 2>/dev/null || true"
echo "signup_shot: wrote docs/screenshot-signup-server.png"
