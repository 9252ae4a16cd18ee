#!/usr/bin/env python3
"""A long link for the lab without the kernel's netem: member B is moved behind a router
namespace whose forwarding passes through a TUN device, where this script holds every packet
for a fixed delay in each direction (so the round trip grows by twice that), while a token
bucket on the router's two links caps the rate.

    slow_link(lab, client, delay_ms, rate)   rebuilds the lab around `client` (before it starts)
    slowlink.py --run TUN DELAY_MS           the delaying loop, run inside the router namespace
"""
import collections
import fcntl
import os
import select
import struct
import subprocess
import sys
import time

TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000


def run(tun_name, delay_ms):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", tun_name.encode(), IFF_TUN | IFF_NO_PI))
    os.set_blocking(fd, False)
    print("ready", flush=True)
    delay = delay_ms / 1000.0
    held = collections.deque()
    while True:
        wait = max(0.0, held[0][0] - time.monotonic()) if held else 1.0
        ready, _, _ = select.select([fd], [], [], wait)
        if ready:
            now = time.monotonic()
            while True:
                try:
                    held.append((now + delay, os.read(fd, 65536)))
                except BlockingIOError:
                    break
        now = time.monotonic()
        while held and held[0][0] <= now:
            try:
                os.write(fd, held.popleft()[1])
            except OSError:
                pass


def slow_link(lab, client, delay_ms, rate):
    """Puts `client` on a subnet of its own behind a router that delays and rate-limits every
    packet in both directions. Returns the delaying process (the lab's close ends it)."""
    from netlab import sh  # noqa: PLC0415

    hub, s, i = lab.hub, lab.subnet, lab.id
    router = lab.host("r", 9)  # on the hub's bridge at .0.9
    outer, inner = f"v{client.name}{i}o", f"v{client.name}{i}i"
    near = f"10.{s}.1.1"
    client.address = f"10.{s}.1.2"
    lab.ns(hub, "ip", "link", "set", outer, "nomaster")
    lab.ns(hub, "ip", "link", "set", outer, "netns", router)
    lab.ns(router, "ip", "addr", "add", near + "/24", "dev", outer)
    lab.ns(router, "ip", "link", "set", outer, "up")
    lab.ns(client.netns, "ip", "addr", "flush", "dev", inner)
    lab.ns(client.netns, "ip", "addr", "add", client.address + "/24", "dev", inner)
    lab.ns(client.netns, "ip", "route", "add", "default", "via", near)
    for ns in [hub] + [c.netns for c in lab.clients if c is not client]:
        lab.ns(ns, "ip", "route", "add", f"10.{s}.1.0/24", "via", lab.addr(9))
    lab.ns(router, "sysctl", "-qw", "net.ipv4.ip_forward=1")
    lab.ns(router, "sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0")
    lab.ns(router, "sysctl", "-qw", "net.ipv4.conf.default.rp_filter=0")
    delayer = subprocess.Popen(["ip", "netns", "exec", router, sys.executable, os.path.abspath(__file__), "--run",
                                "slow0", str(delay_ms)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if delayer.stdout.readline().decode().strip() != "ready":
        raise RuntimeError("the delaying router did not start")
    lab.procs.append(delayer)
    lab.ns(router, "sysctl", "-qw", "net.ipv4.conf.slow0.rp_filter=0")
    lab.ns(router, "ip", "link", "set", "slow0", "up")
    # What comes in on either link goes through the delay once; it comes back in on slow0
    # and is then forwarded by the main table.
    hub_side = f"vr{i}i"
    for table, (link, dest) in enumerate([(hub_side, f"10.{s}.1.0/24"), (outer, f"10.{s}.0.0/24")], start=101):
        lab.ns(router, "ip", "route", "add", dest, "dev", "slow0", "table", str(table))
        lab.ns(router, "ip", "rule", "add", "iif", link, "lookup", str(table))
    for link in (hub_side, outer):
        lab.ns(router, "tc", "qdisc", "add", "dev", link, "root", "tbf", "rate", rate, "burst", "64kb",
               "latency", "400ms")
    sh("true")
    return delayer


if __name__ == "__main__" and len(sys.argv) == 4 and sys.argv[1] == "--run":
    run(sys.argv[2], float(sys.argv[3]))
