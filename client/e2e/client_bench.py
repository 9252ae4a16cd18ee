#!/usr/bin/env python3
"""Client start-up benchmark: the real KAV.exe under Wine against kavd on loopback, with 0, 1,000
and 10,000 contacts in list.dat. For each it prints the time to the visible window, the time to
Online, and the longest stretch in which the window did not answer MM_GETSTATUS (asked every
20 ms by kavprobe, until some seconds after Online, while the contacts' address replies come in).
Figures only: nothing here passes or fails on speed.

usage: client_bench.py WIN_BIN_DIR KAVD [--kav-dir DIR] [--contacts 0,1000,10000] [--runs N]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import user_record  # noqa: E402
import tlskeys  # noqa: E402

WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("kavd")
    ap.add_argument("--kav-dir", help="folder of the KAV.exe to measure (default: BIN)")
    ap.add_argument("--contacts", default="0,1000,10000")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--settle", type=float, default=10, help="seconds watched after Online")
    a = ap.parse_args()
    kav_dir = os.path.abspath(a.kav_dir or a.bin)
    probe = os.path.join(os.path.abspath(a.bin), "kavprobe.exe")

    tmp = tempfile.mkdtemp(prefix="kav-bench-")
    port = free_port()
    data = os.path.join(tmp, "kavd")
    cert, key, pin = tlskeys.make(os.path.join(tmp, "keys"), "127.0.0.1")
    server = subprocess.Popen([os.path.abspath(a.kavd), "--listen", "127.0.0.1", "--port", str(port),
                               "--data", data, "--hash-iterations", "1000", "--quiet"] + tlskeys.args(cert, key),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("kavd did not start")
                time.sleep(0.1)
        r = subprocess.run([os.path.abspath(a.kavd), "admin", "--data", data, "create", "--nick", "bench"],
                           input="bench123\n", capture_output=True, text=True, timeout=60)
        number = int([w for w in r.stdout.split() if w.isdigit()][0])

        print(f"KAV.exe: {kav_dir}")
        print(f"{'contacts':>9} {'window ms':>10} {'online ms':>10} {'longest unanswered ms':>22}")
        for count in (int(c) for c in a.contacts.split(",")):
            for _ in range(a.runs):
                folder = os.path.join(tmp, f"client{count}")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                with open(os.path.join(folder, "KAV.ini"), "w", newline="") as f:
                    f.write(f"[Server]\r\n1=127.0.0.1\r\nPort={port}\r\nKey={pin}\r\n[User]\r\nID={number}\r\n"
                            f"PW=bench123\r\n[Window]\r\nx=40\r\ny=40\r\nh=420\r\n")
                with open(os.path.join(folder, "list.dat"), "wb") as f:
                    f.write(b"".join(user_record(2000000 + i, f"c{i}") for i in range(count)))
                out = subprocess.run([WINE, probe, "bench", kav_dir, folder, str(a.settle)],
                                     capture_output=True, text=True, timeout=400)
                figures = dict(line.split() for line in out.stdout.replace("\r", "").splitlines()
                               if len(line.split()) == 2)
                if out.returncode != 0 or len(figures) != 3:
                    print(f"{count:>9} failed: {(out.stdout + out.stderr).strip()}")
                    continue
                print(f"{count:>9} {figures['window_ms']:>10} {figures['online_ms']:>10} "
                      f"{figures['longest_unanswered_ms']:>22}", flush=True)
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
