#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages only) and prepares
# a Wine prefix inside the build tree. Safe to run again: it only does what is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KAV_BUILD:-$top/build}

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in cmake ninja-build g++ clang libclang-rt-14-dev googletest libsqlite3-dev libssl-dev libpq-dev postgresql pkg-config libgcrypt20-dev \
         g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 \
         binutils-mingw-w64-i686 libgcrypt-mingw-w64-dev wine64 xvfb xauth x11-utils xdotool imagemagick sox \
         libgnutls30 openssl iproute2 python3 procps qstat unace nsis; do
  have "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq || true
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# Wine prefix of our own, created once.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  echo "setup: creating Wine prefix in $WINEPREFIX"
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  "$wine" wineboot -i >/dev/null 2>&1 || true
  # Without a window manager (Xvfb) unmanaged windows close at once instead of waiting ~2 s each.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || /usr/lib/wine/wineserver -w || true
fi
