#!/usr/bin/env python3
"""Writes the small seed inputs of the contact list library's fuzz targets beside this script."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), "wb") as f:
        f.write(data)


def event(kind, sender, payload, time=0x01D0000000000000):
    return struct.pack("<HHIQ", kind, len(payload), sender, time) + payload


def member(number, nick, address=0x0100007F):
    rec = struct.pack("<I", number) + b"\0" * 51 + nick.encode().ljust(21, b"\0")
    rec = rec.ljust(340, b"\0") + struct.pack("<I", address)
    return rec.ljust(604, b"\0")


def log(text, outgoing, time=0x01D0000000000000):
    return struct.pack("<IB3xQ", len(text), outgoing, time) + text + b"\0\0\0\0"


# Event records: the first byte picks socket, peer address and stored for the target.
put("event", "message", b"\x03" + event(1060, 5, b"hello\0"))
put("event", "stranger", b"\x01" + event(1060, 9, b"who\0"))
put("event", "invite", b"\x03" + event(1115, 5, b"subject\0"))
put("event", "offer", b"\x03" + event(1120, 5, struct.pack("<II", 1000, 2) + b"files\0" + b"\0" * 4))
put("event", "system", b"\x04" + event(1340, 5, b"server says\0"))
put("event", "gameinfo", b"\x03" + event(1345, 5, b""))
put("event", "cut", b"\x03" + event(1060, 5, b"hello\0")[:-2])
put("event", "long", b"\x03" + event(1060, 5, b"m" * 2030))

put("list", "two", member(1, "alpha") + member(2, "beta"))
put("list", "partial", member(1, "alpha") + member(2, "beta")[:300])
put("list", "duplicate", member(7, "one") + member(7, "two"))

put("eventfile", "two", event(1060, 5, b"one\0") + event(1060, 5, b"two\0"))
put("eventfile", "oversize", event(1060, 5, b"one\0") + struct.pack("<HHIQ", 1060, 2001, 5, 0))
put("eventfile", "foreign", event(1060, 6, b"not mine\0") + event(1060, 5, b"mine\0"))

put("log", "dialog", log(b"in\0", 0) + log(b"out\0", 1))
put("log", "oversize", log(b"x\0", 0) + struct.pack("<IB3xQ", 2041, 0, 0))
put("log", "cut", (log(b"in\0", 0) + log(b"out\0", 1))[:-3])
