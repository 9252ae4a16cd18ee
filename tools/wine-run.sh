#!/usr/bin/env bash
# Runs one Windows program under Wine: the emulator of the Windows test build.
# Uses the caller's X display, or a private virtual one when there is none.
source "$(dirname "$0")/wine-env.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$KAV_WINE" "$@"
fi
exec "$KAV_WINE" "$@"
