#!/usr/bin/env bash
# Runs a command with a virtual X display and a persistent wineserver, then stops both,
# so a test run pays for Wine's start-up once and leaves nothing behind.
set -u
source "$(dirname "$0")/wine-env.sh"
started_x=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 91 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    started_x=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    break
  done
fi
wineserver -p >/dev/null 2>&1 || /usr/lib/wine/wineserver -p >/dev/null 2>&1 || true
# Warm up: the first Wine process starts Wine's background services, which would otherwise
# inherit the test runner's output pipe and keep it open after the tests are done.
"$KAV_WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
cleanup() {
  wineserver -k >/dev/null 2>&1 || /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$started_x" ] && kill "$started_x" 2>/dev/null
}
trap cleanup EXIT INT TERM
"$@"
