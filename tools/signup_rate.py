#!/usr/bin/env python3
"""Sign-ups per second of a kavd on loopback, one after another on one connection, so each
costs one commit. Usage: signup_rate.py KAVD [COUNT] [kavd options...]; hashing is made cheap
(--hash-iterations 1) and the per-address sign-up limit lifted, so the figure is the store's."""
import os, socket, struct, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "e2e"))
from kavwire import frame, read_frame  # noqa: E402

def record(i):
    r = bytearray(604)
    for offset, text in ((4, "m%d@example.com" % i), (55, "m%d" % i), (128, "pass1")):
        r[offset:offset + len(text)] = text.encode()
    return bytes(r)

def main():
    kavd, count, extra = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 300, sys.argv[3:]
    with tempfile.TemporaryDirectory(dir=".") as data:
        server = subprocess.Popen([kavd, "--plain", "--port", "0", "--patch-port", "0", "--quiet", "--data", data,
                                   "--hash-iterations", "1", "--signups-per-address", "1000000", "--plain"] + extra, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().rsplit(":", 1)[1])
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(frame(1065, struct.pack("<I", 146)))
            assert read_frame(sock)[0] == 1070
            start = time.monotonic()
            for i in range(count):
                sock.sendall(frame(1205, record(i)))
                kind, payload = read_frame(sock)
                assert kind == 1205 and struct.unpack("<I", payload[:4])[0] != 0
            seconds = time.monotonic() - start
            print("%s: %d sign-ups in %.2f s (%.0f/s)" % (" ".join(extra) or "default", count, seconds, count / seconds))
        finally:
            server.terminate()
            server.wait()

main()
