# Sourced by the scripts that run Windows programs: one Wine prefix inside the build tree.
_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KAV_BUILD=${KAV_BUILD:-$_top/build}
export WINEPREFIX=${WINEPREFIX:-$KAV_BUILD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
if command -v wine64 >/dev/null 2>&1; then KAV_WINE=$(command -v wine64)
elif [ -x /usr/lib/wine/wine64 ]; then KAV_WINE=/usr/lib/wine/wine64
else KAV_WINE=wine; fi
export KAV_WINE
