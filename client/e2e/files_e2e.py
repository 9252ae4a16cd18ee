#!/usr/bin/env python3
"""Two members send files, each on a host of their own (a network namespace with its own Wine
prefix), signed in to one kavd: Alpha offers four files (0, 2041 and 4080 bytes and 5 MiB of
random bytes) with a description, Bravo asks for the list, accepts, and every file arrives
with the same SHA-256 while a file already there is kept; an offer declined; and a hostile
sender whose file name climbs out of the save folder.

usage: files_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
       files_e2e.py --hostile ADDRESS SENDER_NUMBER   (the hostile sender, run on a test host)
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kavwire import (CMD_FILE, PK_CHAT_AWAY, PK_CHAT_BACK, PK_CHAT_KEY, PK_FILE_ACCEPTED,  # noqa: E402
                     PK_FILE_OFFER, PK_XFER_DONE, PK_XFER_ENTRY, PK_XFER_LAST, PK_XFER_NEXT, find_record,
                     frame, frame_head)






def hostile(address, sender):
    """Offers one file whose name climbs out of the save folder, and sends it once accepted."""
    s = socket.create_connection((address, 2655), timeout=60)
    buf = b""

    def next_type():
        nonlocal buf
        while True:
            if frame_head(buf):
                kind, length, head = frame_head(buf)
                if len(buf) >= head + length:
                    buf = buf[head + length:]
                    if kind in (PK_CHAT_KEY, PK_CHAT_AWAY, PK_CHAT_BACK):  # the transfer window's chat
                        continue
                    return kind
            more = s.recv(65536)
            if not more:
                return 0
            buf += more

    offer = struct.pack("<II", 4, 1) + b"one file\0" + b"\0" * 4
    s.sendall(frame(PK_FILE_OFFER, offer, extra=sender))
    if next_type() != PK_FILE_ACCEPTED:
        return "not accepted"
    s.sendall(frame(PK_XFER_ENTRY, struct.pack("<II", 4, 1) + find_record("..\\..\\evil.txt", 4)))
    if next_type() != PK_XFER_NEXT:
        return "no ready"
    s.sendall(frame(PK_XFER_LAST, b"evil"))
    if next_type() != PK_XFER_LAST:
        return "no answer to the data"
    s.sendall(frame(PK_XFER_DONE))
    time.sleep(1)
    return "sent"


if len(sys.argv) > 1 and sys.argv[1] == "--hostile":
    print(hostile(sys.argv[2], int(sys.argv[3])))
    sys.exit(0)

from netlab import TwoMembersOnline  # noqa: E402
from files_e2e_support import queue_files  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])


def run(client, exe, *args, timeout=120):
    return client.run(exe, *args, timeout=timeout)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Files(TwoMembersOnline):
    MEMBERS = (BIN, KAVD, PREFIX)
    FILES = [("zero.bin", b""), ("odd.bin", os.urandom(2041)), ("two.bin", os.urandom(4080)),
             ("random.bin", os.urandom(5 * 1024 * 1024))]

    @classmethod
    def prepare_hosts(cls):
        # Bravo runs with encryption off, as a client of today's packets would: these transfers
        # go in clear (peer_e2e covers encrypted ones), and the hostile sender below, which
        # speaks in clear, can reach it at all.
        with open(os.path.join(cls.b.folder, "KAV.ini"), "a", newline="") as f:
            f.write("[Peer]\r\nEncrypt=0\r\n")
        queue_files(cls.a, cls.FILES)
        cls.saved = os.path.join(cls.b.folder, "Received Files", "Alpha")
        os.makedirs(cls.saved)
        with open(os.path.join(cls.saved, "odd.bin"), "wb") as f:
            f.write(b"already here")

    def box(self, client, caption, seconds=30):
        rc, out = client.probe("box", caption, "OK", seconds)
        self.assertEqual(rc, 0, f"{client.name}: no box '{caption}' ({out})")
        return out

    def offer(self, rows, description):
        self.ok(run(self.a, "chatprobe.exe", "contact-command", 0, CMD_FILE))
        return self.ok(run(self.a, "fileprobe.exe", "offer", rows, description, 20))

    def test_1_both_online(self):
        self.assert_both_online()

    def test_2_offer_list_accept_and_every_byte_arrives(self):
        self.assertEqual(self.offer(4, "Maps for tonight"), "Sent File Info. Waiting for Reply...")
        title, nick, count, total, description, folder = (
            self.ok(run(self.b, "fileprobe.exe", "show-offer", 20)).split("\n") + [""] * 6)[:6]
        self.assertEqual(title, f"(KAV) Files offered by: ({self.na})")
        self.assertEqual(nick, "Alpha")
        self.assertEqual(count, "4 Files")
        self.assertEqual(total, "5.01MB")
        self.assertEqual(description, "Maps for tonight")
        self.assertTrue(folder.endswith("\\Received Files\\Alpha\\"), folder)
        self.assertEqual(self.ok(run(self.b, "fileprobe.exe", "request-list", 4, 20)), "4")

        self.ok(run(self.b, "fileprobe.exe", "answer", "accept"))
        self.assertEqual(self.ok(run(self.b, "fileprobe.exe", "wait-xfer", 20)), "[KAV] Receiving files from Alpha")
        self.assertEqual(self.box(self.a, "(KAV) File Xfer", 120), "All Files Sent.")
        self.assertTrue(self.ok(run(self.b, "fileprobe.exe", "wait-done", 60)).endswith("\\Received Files\\Alpha\\"))

        for name, data in self.FILES:
            arrived = "odd (2).bin" if name == "odd.bin" else name
            self.assertEqual(sha(os.path.join(self.saved, arrived)), hashlib.sha256(data).hexdigest(), name)
        with open(os.path.join(self.saved, "odd.bin"), "rb") as f:
            self.assertEqual(f.read(), b"already here")
        self.assertEqual([n for n in os.listdir(self.saved) if n.endswith(".part")], [])
        # Bravo leaves first; Alpha is told, and leaves too.
        self.ok(run(self.b, "fileprobe.exe", "close-all"))
        self.assertEqual(self.box(self.a, "(KAV) File Xfer"), "Other party has closed connection.")
        self.ok(run(self.a, "fileprobe.exe", "close-all"))

    def test_3_offer_declined(self):
        self.offer(4, "Once more?")
        self.ok(run(self.b, "fileprobe.exe", "show-offer", 20))
        self.ok(run(self.b, "fileprobe.exe", "answer", "decline"))
        self.assertEqual(self.box(self.a, "(KAV) File Xfer"), "Your file transfer was declined.")

    def test_4_a_name_that_climbs_out_lands_inside(self):
        with tempfile.TemporaryFile() as out:
            sender = subprocess.Popen(["ip", "netns", "exec", self.a.netns, sys.executable, os.path.abspath(__file__),
                                       "--hostile", self.b.address, str(self.na)], stdout=out, stderr=subprocess.STDOUT)
            try:
                # The offer is queued on Bravo's contact row (it blinks) before it can be opened.
                self.ok(run(self.b, "chatprobe.exe", "row-icon", 0, "File", 30))
                self.ok(run(self.b, "fileprobe.exe", "show-offer", 20))
                self.ok(run(self.b, "fileprobe.exe", "answer", "accept"))
                self.ok(run(self.b, "fileprobe.exe", "wait-done", 30))
                sender.wait(60)
            finally:
                if sender.poll() is None:
                    sender.kill()
            out.seek(0)
            self.assertEqual(out.read().decode().strip(), "sent")
        with open(os.path.join(self.saved, "evil.txt"), "rb") as f:
            self.assertEqual(f.read(), b"evil")
        for outside in (os.path.join(self.b.folder, "evil.txt"), os.path.join(self.b.folder, "Received Files", "evil.txt"),
                        os.path.join(os.path.dirname(self.b.folder), "evil.txt")):
            self.assertFalse(os.path.exists(outside), outside)
        self.assertEqual(self.box(self.b, "(KAV) File Xfer"), "Other party has closed connection.")
        self.ok(run(self.b, "fileprobe.exe", "close-all"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
