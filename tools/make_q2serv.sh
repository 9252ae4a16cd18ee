#!/usr/bin/env bash
# Writes the sample server list assets/q2serv.txt: one "host:port" per line, CR LF ends.
# Every entry is on loopback, so a scan of the sample never sends a datagram off the
# machine; `q2fake --base-port 27910 --count 24` (built with the native tree) answers all of
# them with fake servers. The output is the same on every run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/assets/q2serv.txt
: >"$out"
for i in $(seq 0 23); do
  printf '127.0.0.1:%d\r\n' $((27910 + i)) >>"$out"
done
echo "make_q2serv: wrote $out"
