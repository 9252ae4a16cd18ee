#!/usr/bin/env python3
"""Scan benchmark: the scanner's own engine (scoutbench.exe under Wine: the scan threads of
scout.dll with a hidden stand-in for the window) and quakestat, one after the other, against the
same fake Quake II servers on loopback (q2fake), in three shapes: all answer at once, all answer
after 50 ms, and 20 % never answer. Ours runs with its default 10 workers against quakestat's
defaults, and with 50 workers against quakestat's fastest settings (-maxsim 1000 -sendinterval 0).
Both use their default time-out and attempts. It prints the median of each time and the ratio
ours / quakestat. Figures only: nothing here passes or fails on speed.

Our time runs from the start of the scan to the window hearing its end, inside the Windows
program (Wine's own start-up is left out); quakestat's is the whole run of the native program.
It also prints what the bare socket calls of the all-answer scan cost under Wine (scanfloor.exe),
the least any Windows scanner can take here. Give it a farm built without sanitisers, as
`make bench` does, so that the farm's own work stays small beside both scanners'.

usage: scan_bench.py WIN_BIN_DIR Q2FAKE [--count 1000] [--runs 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
QSTAT = shutil.which("quakestat") or "/usr/bin/quakestat"

SHAPES = [
    ("all answer", []),
    ("50 ms delay", ["--delay-ms", "50"]),
    ("20 % silent", ["--silent-percent", "20"]),
]
PAIRS = [  # (our workers, quakestat's options, what they are called)
    (10, [], "qstat default"),
    (50, ["-maxsim", "1000", "-sendinterval", "0"], "qstat fastest"),
]


class Farm:
    """q2fake serving `count` servers until its standard input closes."""

    def __init__(self, q2fake, count, shape_args, folder):
        self.list = os.path.join(folder, "q2serv.txt")
        self.proc = subprocess.Popen([q2fake, "--count", str(count), "--list", self.list] + shape_args,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            self.close()
            raise RuntimeError("q2fake did not start")
        # quakestat takes one "host:port" per line without the CR.
        self.qstat_list = os.path.join(folder, "qstat.txt")
        with open(self.list, "rb") as src, open(self.qstat_list, "wb") as dst:
            dst.write(src.read().replace(b"\r\n", b"\n"))

    def close(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def ours(bench_exe, folder, workers):
    """One scan by our engine: (seconds, answered, timed out, mean ping of the answered)."""
    out = subprocess.run([WINE, bench_exe, str(workers), "1"], cwd=folder, capture_output=True, text=True,
                         timeout=600)
    fields = {}
    for line in out.stdout.splitlines():
        if line.startswith("workers="):
            fields = dict(kv.split("=", 1) for kv in line.split())
    if not fields:
        raise RuntimeError("scoutbench failed: %s %s" % (out.stdout, out.stderr))
    return float(fields["seconds"]), int(fields["answered"]), int(fields["timedout"]), float(fields["ping"])


def floor(bin_dir, folder):
    """The bare socket calls of a scan under Wine (scanfloor.exe): seconds, or None."""
    exe = os.path.join(bin_dir, "scanfloor.exe")
    if not os.path.exists(exe):
        return None
    out = subprocess.run([WINE, exe], cwd=folder, capture_output=True, text=True, timeout=600)
    for line in out.stdout.splitlines():
        if line.startswith("answered="):
            return float(dict(kv.split("=", 1) for kv in line.split())["seconds"])
    return None


def qstat(listfile, options):
    """One run of quakestat over the list: (seconds, answered, timed out or down, mean ping)."""
    start = time.monotonic()
    out = subprocess.run([QSTAT, "-nocfg"] + options + ["-default", "q2s", "-f", listfile, "-raw", ","],
                         capture_output=True, text=True, timeout=600)
    seconds = time.monotonic() - start
    answered = down = pings = 0
    for line in out.stdout.splitlines():
        fields = line.split(",")
        if len(fields) < 3 or fields[0] != "Q2S":
            continue
        if fields[2] in ("TIMEOUT", "DOWN", "ERROR", "HOSTNOTFOUND"):
            down += 1
        else:
            answered += 1
            if len(fields) > 6 and fields[6].isdigit():
                pings += int(fields[6])
    return seconds, answered, down, pings / answered if answered else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("q2fake")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    bench_exe = os.path.join(os.path.abspath(a.bin), "scoutbench.exe")
    q2fake = os.path.abspath(a.q2fake)

    rows = []
    floors = []
    for shape, shape_args in SHAPES:
        folder = tempfile.mkdtemp(prefix="kav-scanbench-")
        farm = Farm(q2fake, a.count, shape_args, folder)
        try:
            if not shape_args:
                floors = [f for f in (floor(os.path.abspath(a.bin), folder) for _ in range(a.runs)) if f is not None]
            for workers, options, qname in PAIRS:
                mine, theirs = [], []
                # Taken in turns, so that a busy moment of the machine falls on both alike.
                for _ in range(a.runs):
                    mine.append(ours(bench_exe, folder, workers))
                    theirs.append(qstat(farm.qstat_list, options))
                m = statistics.median(r[0] for r in mine)
                t = statistics.median(r[0] for r in theirs)
                rows.append((shape, workers, m, mine[-1][1], mine[-1][2], qname, t, theirs[-1][1], theirs[-1][2]))
                print("%-12s ours %2d workers %7.3f s (%d answered, %d timed out, ping %.0f ms)   %s %7.3f s "
                      "(%d answered, %d down, ping %.0f ms)   ratio %.2f"
                      % (shape, workers, m, mine[-1][1], mine[-1][2], mine[-1][3], qname, t, theirs[-1][1],
                         theirs[-1][2], theirs[-1][3], m / t if t else 0.0), flush=True)
        finally:
            farm.close()
            shutil.rmtree(folder, ignore_errors=True)

    print()
    print("Scan of %d fake servers on loopback, median of %d runs" % (a.count, a.runs))
    print("| Shape | Ours | Workers | Time | qstat | Time | Ours / qstat |")
    print("|---|---|---|---|---|---|---|")
    for shape, workers, m, _, _, qname, t, _, _ in rows:
        print("| %s | scout | %d | %.3f s | %s | %.3f s | %.2f |" % (shape, workers, m, qname, t, m / t if t else 0.0))
    if floors:
        print()
        print("The socket calls alone under Wine (scanfloor.exe: one thread, one socket, every request "
              "and answer of the all-answer list, nothing else): %.3f s, median of %d" % (statistics.median(floors), len(floors)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
