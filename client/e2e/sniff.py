#!/usr/bin/env python3
"""Records every frame on every interface of the network namespace it runs in, until it is
sent SIGTERM: each frame as a 4-byte big-endian length and its bytes. Run inside a test's own
namespace (ip netns exec NS sniff.py OUT), as root.

usage: sniff.py OUTPUT_FILE
"""
import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003


def main():
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.settimeout(0.2)
    with open(sys.argv[1], "wb") as out:
        print("ready", flush=True)
        while running[0]:
            try:
                frame = s.recv(65536)
            except socket.timeout:
                continue
            except InterruptedError:
                continue
            out.write(struct.pack(">I", len(frame)) + frame)
            out.flush()


def frames(path):
    """The frames a capture holds, in order."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        yield data[at + 4:at + 4 + n]
        at += 4 + n


def tcp_segments(path):
    """(source address, source port, destination address, destination port, sequence, payload)
    of each IPv4 TCP segment with data in a capture of Ethernet frames."""
    for f in frames(path):
        if len(f) < 14 + 20 or f[12:14] != b"\x08\x00":
            continue
        ip = f[14:]
        ihl = (ip[0] & 0x0F) * 4
        if ip[9] != 6 or len(ip) < ihl + 20:
            continue
        total = struct.unpack(">H", ip[2:4])[0]
        tcp = ip[ihl:total]
        off = (tcp[12] >> 4) * 4
        payload = tcp[off:]
        if payload:
            sport, dport, seq = struct.unpack(">HHI", tcp[:8])
            yield socket.inet_ntoa(ip[12:16]), sport, socket.inet_ntoa(ip[16:20]), dport, seq, payload


def streams(path, src, dst, dport):
    """The bytes each TCP connection from src to dst:dport carried, in order, one entry per
    connection (segments seen twice on two interfaces are taken once)."""
    by_port = {}
    for s_addr, sport, d_addr, d_port, seq, payload in tcp_segments(path):
        if s_addr == src and d_addr == dst and d_port == dport:
            by_port.setdefault(sport, {})[seq] = payload
    return [b"".join(p for _, p in sorted(segs.items())) for _, segs in sorted(by_port.items())]


if __name__ == "__main__":
    main()
