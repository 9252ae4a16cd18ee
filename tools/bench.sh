#!/usr/bin/env bash
# Builds a release kavd and its load benchmark (no sanitizers) and runs the benchmark on
# loopback. Extra arguments go to the benchmark, e.g. --clients 4000.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KAV_BUILD:-$top/build}/bench
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DKAV_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target kavd kavd_bench
exec "$build/bin/kavd_bench" "$build/bin/kavd" "$@"
