#!/usr/bin/env bash
# Benchmarks; each prints figures and none is a test.
# - The reference server under load: a release kavd and its load benchmark (no sanitizers) on
#   loopback, alone on SQLite and as one and two nodes on a throwaway PostgreSQL cluster; memory
#   with 15,000 connections; the restart storm of 10,000 members. Extra arguments go to this
#   benchmark, e.g. --clients 4000. Then the same server under attack (tools/flood_bench.py).
# - The secured peer port: IK handshakes per second, sealed throughput, and a 2 KiB-piece stream
#   sealed against the same stream in clear, natively (outside/tether/peer_bench.cpp) and
#   through tether.dll under Wine (peer_bench_win.cpp).
# - The client's start-up: the Windows build's KAV.exe under Wine against that kavd, with 0,
#   1,000 and 10,000 contacts (time to the window, to Online, longest unanswered stretch).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${KAV_BUILD:-$top/build}
build=$root/bench
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DKAV_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target kavd kavd_bench peer_bench
"$build/bin/peer_bench"
pg=$build/pg
trap '"$top/tools/pgtest.sh" stop "$pg"' EXIT
"$top/tools/pgtest.sh" start "$pg"
"$build/bin/kavd_bench" "$build/bin/kavd" --pg "$(cat "$pg/url")" "$@"
# kavd under attack: a member's sign-in at the real hash cost during floods from 20 addresses,
# and memory during a patch-port flood.
cmake --build "$build" -j 2 --target acemake
python3 "$top/tools/flood_bench.py" "$build/bin/kavd" "$build/bin/acemake"

win=$root/win64
if [ ! -f "$win/build.ninja" ]; then
  cmake -S "$top" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" >/dev/null
fi
cmake --build "$win" -j 2 --target KAV kavprobe peer_bench_win
"$top/tools/with-display.sh" sh -c "cd '$win/bin' && '$top/tools/wine-run.sh' ./peer_bench_win.exe"
"$top/tools/with-display.sh" python3 "$top/client/e2e/client_bench.py" "$win/bin" "$build/bin/kavd"

# The Quake II scan: scout's engine under Wine and quakestat against the same fake servers.
cmake --build "$build" -j 2 --target q2fake
cmake --build "$win" -j 2 --target scoutbench scanfloor
"$top/tools/with-display.sh" python3 "$top/scanner/scan_bench.py" "$win/bin" "$build/bin/q2fake"
# - A file transfer between two clients on hosts of their own: 64 MiB over the plain link and
#   over a link of 50 ms round trip and 100 Mbit/s (needs network namespaces: root).
cmake --build "$win" -j 2 --target KAV kavprobe parlo chatprobe fileprobe
cmake --build "$root/native" -j 2 --target kavd 2>/dev/null || true
"$top/tools/with-display.sh" python3 "$top/client/e2e/files_bench.py" "$win/bin" "$build/bin/kavd" "$root/wineprefix" \
  --screenshot "$top/docs/file-transfer.png"
