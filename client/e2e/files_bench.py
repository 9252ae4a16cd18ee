#!/usr/bin/env python3
"""File transfer benchmark: a 64 MiB file of random bytes from Alpha's client to Bravo's, each
on a host of its own (network namespaces, as in the end-to-end tests), over the plain link and
over one of 50 ms round trip and 100 Mbit/s (a delaying router and a token bucket: see
slowlink.py). For each it prints the time
from the transfer window's appearance to the sender's "Leave", the rate in MB/s, the limit of a
stop-and-wait sender (one 2040-byte block per round trip) and the ratio between them, and
checks the received file's SHA-256. Figures only: nothing here passes or fails on speed.

usage: files_bench.py WIN_BIN_DIR KAVD WINE_PREFIX_TEMPLATE [--mib 64] [--screenshot PNG]
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlab import WINE, two_members  # noqa: E402
from files_e2e_support import queue_files  # noqa: E402
from slowlink import slow_link  # noqa: E402

from kavwire import BLOCK, CMD_FILE  # noqa: E402


def run(client, bin_dir, exe, *args, timeout=900):
    with tempfile.TemporaryFile() as out:
        r = subprocess.run(["ip", "netns", "exec", client.netns, WINE, os.path.join(bin_dir, exe), *map(str, args)],
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=timeout,
                           env=client.env())
        out.seek(0)
        text = out.read().decode("latin-1").replace("\r", "").strip()
    if r.returncode != 0:
        raise RuntimeError(f"{client.name}: {exe} {args}: {text}")
    return text


def rtt_ms(lab, a, b):
    """The round trip between the two hosts: the quickest of five TCP handshakes from A to
    B's peer port (the machine has no ping)."""
    probe = ("import socket,time\nbest=9e9\nfor _ in range(5):\n t=time.perf_counter()\n"
             f" s=socket.create_connection(('{b.address}',2655),5)\n best=min(best,time.perf_counter()-t)\n"
             " s.close()\n time.sleep(0.2)\nprint(best*1000)")
    out = lab.ns(a.netns, sys.executable, "-c", probe, check=False).stdout.strip()
    try:
        return float(out)
    except ValueError:
        return 0.0


def transfer(lab, bin_dir, a, b, digest, saved, screenshot=None):
    run(a, bin_dir, "chatprobe.exe", "contact-command", 0, CMD_FILE)
    run(a, bin_dir, "fileprobe.exe", "offer", 1, "benchmark", 30)
    run(b, bin_dir, "fileprobe.exe", "show-offer", 30)
    before = set(os.listdir(saved)) if os.path.isdir(saved) else set()
    timer = subprocess.Popen(["ip", "netns", "exec", a.netns, WINE, os.path.join(bin_dir, "fileprobe.exe"),
                              "wait-leave", "900"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, env=a.env())
    time.sleep(1.0)  # the timer is watching before the offer is accepted
    run(b, bin_dir, "fileprobe.exe", "answer", "accept")
    if screenshot:
        time.sleep(3)
        run(a, bin_dir, "fileprobe.exe", "place", 5, 470)
        run(b, bin_dir, "fileprobe.exe", "place", 642, 470)
        time.sleep(1)
        subprocess.run(["import", "-window", "root", screenshot], capture_output=True)
        # The two transfer windows only.
        subprocess.run(["convert", screenshot, "-crop", "1280x360+0+465", "+repage", screenshot], capture_output=True)
    out, _ = timer.communicate(timeout=900)
    seconds = float(out.decode().strip().splitlines()[-1])
    run(a, bin_dir, "kavprobe.exe", "box", "(KAV) File Xfer", "OK", 60)
    run(b, bin_dir, "fileprobe.exe", "wait-done", 120)
    new = sorted(set(os.listdir(saved)) - before)
    ok = len(new) == 1 and hashlib.sha256(open(os.path.join(saved, new[0]), "rb").read()).hexdigest() == digest
    run(b, bin_dir, "fileprobe.exe", "close-all")
    run(a, bin_dir, "kavprobe.exe", "box", "(KAV) File Xfer", "OK", 30)  # the other side left
    run(a, bin_dir, "fileprobe.exe", "close-all")
    return seconds, ok


def measure(bin_dir, kavd, prefix, data, digest, name, slow, screenshot, encrypted=True):
    lab, na, nb, a, b = two_members(bin_dir, kavd, prefix)
    try:
        queue_files(a, [("big.bin", data)])
        if not encrypted:  # today's clients: both in clear
            for c in (a, b):
                with open(os.path.join(c.folder, "KAV.ini"), "a", newline="") as f:
                    f.write("[Peer]\r\nEncrypt=0\r\n")
        if slow:
            slow_link(lab, b, 25, "100mbit")
        a.start()
        b.start()
        for c in (a, b):
            if c.probe("wait-status", 300, 60)[0] != 0:
                raise RuntimeError(f"{c.name} not online")
        for c in (a, b):
            deadline = time.time() + 75
            while c.probe("row-colour", 0)[1] != "green" and time.time() < deadline:
                time.sleep(0.5)
        saved = os.path.join(b.folder, "Received Files", "Alpha")
        rtt = rtt_ms(lab, a, b)
        seconds, ok = transfer(lab, bin_dir, a, b, digest, saved, screenshot)
        rate = len(data) / seconds / 1e6
        limit = BLOCK / (rtt / 1000.0) / 1e6 if rtt > 0 else float("inf")
        name += ", encrypted" if encrypted else ", in clear"
        print(f"  {name}: RTT {rtt:.2f} ms, {seconds:.2f} s, {rate:.2f} MB/s; stop-and-wait limit "
              f"{limit:.3f} MB/s; ratio {rate / limit:.1f}x; SHA-256 {'equal' if ok else 'DIFFERS'}")
        sys.stdout.flush()
    finally:
        lab.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("kavd")
    ap.add_argument("prefix")
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--screenshot")
    ap.add_argument("--links", default="plain,slow")
    args = ap.parse_args()
    paths = [os.path.abspath(p) for p in (args.bin, args.kavd, args.prefix)]
    data = os.urandom(args.mib * 1024 * 1024)
    digest = hashlib.sha256(data).hexdigest()
    print(f"file transfer benchmark: {args.mib} MiB, blocks of {BLOCK} bytes")
    # Each link in clear (as today's clients) and encrypted, so the cost shows side by side.
    for link in args.links.split(","):
        for encrypted in (False, True):
            if link == "plain":
                measure(*paths, data, digest, "plain link", False, None, encrypted)
            else:
                measure(*paths, data, digest, "50 ms round trip, 100 Mbit/s", True,
                        args.screenshot if encrypted else None, encrypted)


if __name__ == "__main__":
    main()
