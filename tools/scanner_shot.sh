#!/usr/bin/env bash
# Screenshot of the scanner window with a full list: 24 fake servers on loopback (one in
# eight silent), the sample q2serv.txt, the real scout.dll under Wine on a virtual display.
# Needs build/native (q2fake) and build/win64 (spydemo, scout.dll). Writes docs/screenshot-scanner.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/wine-env.sh"
native=$KAV_BUILD/native/bin
win=$KAV_BUILD/win64/bin
work=$(mktemp -d)
fifo=$work/in
mkfifo "$fifo"
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "${fake:-}" ] && kill "$fake" 2>/dev/null || true
  [ -n "${demo:-}" ] && kill "$demo" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$native/q2fake" --count 24 --base-port 27910 --silent-percent 12 --players 12 <"$fifo" >"$work/fake.out" &
fake=$!
exec 3>"$fifo"
for _ in $(seq 100); do grep -q ready "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
cp "$top/assets/q2serv.txt" "$work/"
printf '[Spy]\r\npto=1\r\nprq=1\r\npsc=10\r\n[Scanner]\r\nx=20\r\ny=20\r\nw=760\r\nh=460\r\nSortServers=5\r\n' >"$work/KAV.ini"
cp "$win"/*.dll "$win/spydemo.exe" "$work/"
"$top/tools/with-display.sh" sh -c "
  cd '$work' && '$KAV_WINE' spydemo.exe & demo=\$!
  for i in \$(seq 60); do xdotool search --class KAVSpy >/dev/null 2>&1 && break; sleep 0.25; done
  sleep 3
  # Ping column twice (slowest first, so the timed-out rows show on top), then a server picked.
  w=\$(xdotool search --name 'Quake2 Scanner' | head -1)
  xdotool mousemove --window \$w 363 33 click 1; sleep 0.5
  xdotool mousemove --window \$w 363 33 click 1; sleep 0.5
  xdotool mousemove --window \$w 300 118 click 1; sleep 1
  import -window root -crop 800x500+0+0 '$top/docs/screenshot-scanner.png'
  kill \$demo 2>/dev/null || true"
echo "scanner_shot: wrote docs/screenshot-scanner.png"
