#!/usr/bin/env bash
# Screenshot of KAVPatch in the middle of a download: a scripted patch server on loopback
# offers 100 KB and sends the first part, the real KAVPatch.exe runs under Wine on a virtual
# display. Needs build/win64 (KAVPatch.exe) and port 2670 free. Writes docs/screenshot-patcher.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/wine-env.sh"
win=$KAV_BUILD/win64/bin
work=$(mktemp -d)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 - <<'PY' &
import socket, struct, time
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", 2670)); l.listen(1); l.settimeout(60)
c, _ = l.accept()
def packet():
    kind, n = struct.unpack("<HH", c.recv(4)); c.recv(n) if n else b""; return kind
packet(); c.sendall(struct.pack("<HH", 1070, 0))
packet(); c.sendall(struct.pack("<HH", 1090, 68) + struct.pack("<I", 102400) + b"\x01" * 64)
packet()
for _ in range(6):
    c.sendall(b"\0" * 7000); time.sleep(0.5)
time.sleep(30)
PY
server=$!
cp "$win/KAVPatch.exe" "$win/unace.dll" "$work/"
printf '[Servers]\r\n1=127.0.0.1\r\n' >"$work/KAVPatch.ini"
"$top/tools/with-display.sh" sh -c "
  cd '$work' && '$KAV_WINE' KAVPatch.exe & patcher=\$!
  for i in \$(seq 60); do xdotool search --name 'KAV Patcher' >/dev/null 2>&1 && break; sleep 0.25; done
  sleep 5
  w=\$(xdotool search --name 'KAV Patcher' | head -1)
  import -window \$w '$top/docs/screenshot-patcher.png'
  kill \$patcher 2>/dev/null || true"
echo "patcher_shot: wrote docs/screenshot-patcher.png"
