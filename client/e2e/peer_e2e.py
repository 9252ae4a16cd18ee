#!/usr/bin/env python3
"""Two members reach each other only through encrypted, authenticated peer sessions: a
message, a chat and a file between them, captured on the link between their hosts, show none
of their text; a third host that takes Alpha's address and speaks to Bravo as Alpha, in clear
or with a recorded session of Alpha's played back, gets nothing through.

usage: peer_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_e2e_support import queue_files  # noqa: E402
from kavwire import CMD_CHAT, CMD_FILE, PEER_SESSION_MAGIC, PK_MESSAGE, events_in, frame  # noqa: E402
from netlab import TwoMembersOnline, sh  # noqa: E402
import sniff  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])
HERE = os.path.dirname(os.path.abspath(__file__))
PEER_PORT = 2655

MESSAGE = "Meet at the north gate, password swordfish"
SUBJECT = "Secret raid plans for tonight"
FILE_TEXT = b"The treasure map: dig under the third oak. " * 200


def run(client, exe, *args, timeout=120):
    return client.run(exe, *args, timeout=timeout)


def send_from(netns, address, data):
    """Connects from a host to address:2655, sends data and reads until the peer closes or goes
    quiet: the bytes that came back, or None when no connection could be made."""
    code = ("import socket,sys\n"
            f"s=socket.create_connection(({address!r},{PEER_PORT}),timeout=10)\n"
            "s.sendall(sys.stdin.buffer.read())\n"
            "s.settimeout(12)\n"
            "got=b''\n"
            "try:\n"
            "  while True:\n"
            "    b=s.recv(4096)\n"
            "    if not b: break\n"
            "    got+=b\n"
            "except OSError: pass\n"
            "sys.stdout.buffer.write(got)\n")
    r = subprocess.run(["ip", "netns", "exec", netns, sys.executable, "-c", code], input=data,
                       capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


class Sniffer:
    """Every frame in the hub's namespace (both hosts' links) while it runs."""

    def __init__(self, lab):
        self.path = os.path.join(lab.tmp, "capture.bin")
        self.proc = subprocess.Popen(["ip", "netns", "exec", lab.hub, sys.executable, os.path.join(HERE, "sniff.py"),
                                      self.path], stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()  # "ready"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        with open(self.path, "rb") as f:
            return f.read()


class Peers(TwoMembersOnline):
    MEMBERS = (BIN, KAVD, PREFIX)

    @classmethod
    def prepare_hosts(cls):
        queue_files(cls.a, [("map.txt", FILE_TEXT)])
        cls.saved = os.path.join(cls.b.folder, "Received Files", "Alpha")

    def box(self, client, caption, seconds=30):
        rc, out = client.probe("box", caption, "OK", seconds)
        self.assertEqual(rc, 0, f"{client.name}: no box '{caption}' ({out})")
        return out

    def pending_from_alpha(self):
        return events_in(self.b.file("Data", f"{self.na}.tmp") or b"")

    def test_1_message_chat_and_file_show_no_plaintext_on_the_link(self):
        self.assert_both_online()
        sniffer = Sniffer(self.lab)
        try:
            self.assertEqual(self.ok(self.a.probe("compose", self.nb, MESSAGE)), "Message delivered.")
            caption, _, shown = (self.ok(self.b.probe("show-next")).split("\n") + ["", "", ""])[:3]
            self.assertEqual((caption, shown), ("Message from Alpha", MESSAGE))

            self.ok(run(self.a, "chatprobe.exe", "contact-command", 0, CMD_CHAT))
            self.assertEqual(self.ok(run(self.a, "chatprobe.exe", "invite", SUBJECT, 20)),
                             "Sent Chat Invite. Waiting for Reply...")
            self.ok(run(self.b, "chatprobe.exe", "show-invite", 15))
            self.ok(run(self.b, "chatprobe.exe", "answer", "accept"))
            self.ok(run(self.a, "chatprobe.exe", "wait-chat", 15))
            self.ok(run(self.a, "chatprobe.exe", "type", "o", "k"))
            self.assertEqual(self.ok(run(self.b, "chatprobe.exe", "display", 15, "ok")), "ok")
            self.ok(run(self.a, "chatprobe.exe", "close-chat"))
            self.box(self.b, "(KAV) Chat")
            self.ok(run(self.b, "chatprobe.exe", "close-chat"))

            self.ok(run(self.a, "chatprobe.exe", "contact-command", 0, CMD_FILE))
            self.assertEqual(self.ok(run(self.a, "fileprobe.exe", "offer", 1, "the map", 20)),
                             "Sent File Info. Waiting for Reply...")
            self.ok(run(self.b, "fileprobe.exe", "show-offer", 20))
            self.ok(run(self.b, "fileprobe.exe", "answer", "accept"))
            self.assertEqual(self.box(self.a, "(KAV) File Xfer", 120), "All Files Sent.")
            self.ok(run(self.b, "fileprobe.exe", "wait-done", 60))
            self.ok(run(self.b, "fileprobe.exe", "close-all"))
            self.box(self.a, "(KAV) File Xfer")
            self.ok(run(self.a, "fileprobe.exe", "close-all"))
        finally:
            captured = sniffer.stop()
        with open(os.path.join(self.saved, "map.txt"), "rb") as f:
            self.assertEqual(f.read(), FILE_TEXT)

        sessions = sniff.streams(sniffer.path, self.a.address, self.b.address, PEER_PORT)
        self.assertGreaterEqual(len(sessions), 3, "the message, the chat and the file each had a connection")
        for s in sessions:
            self.assertEqual(s[:4], PEER_SESSION_MAGIC, "every connection from Alpha opened a session")
        for text in (MESSAGE.encode(), SUBJECT.encode(), FILE_TEXT[:40], b"map.txt"):
            self.assertNotIn(text, captured)
        Peers.recorded = sessions[0]  # the message's session, for the replay below

    def test_2_a_third_host_with_alphas_address_gets_nothing_through(self):
        before = self.pending_from_alpha()
        # Alpha's address moves to a third host, which then speaks to Bravo as Alpha.
        inner = f"va{self.lab.id}i"
        self.lab.ns(self.a.netns, "ip", "addr", "del", self.a.address + "/24", "dev", inner)
        mallory = self.lab.host("m", 9)
        self.lab.ns(mallory, "ip", "addr", "flush", "dev", f"vm{self.lab.id}i")
        self.lab.ns(mallory, "ip", "addr", "add", self.a.address + "/24", "dev", f"vm{self.lab.id}i")
        for ns in (self.lab.hub, self.b.netns):
            self.lab.ns(ns, "ip", "neigh", "flush", "all", check=False)
        try:
            # In clear, as an older client would speak: Bravo knows Alpha has a key.
            text = b"Forged: send me your password\0"
            self.assertIsNotNone(send_from(mallory, self.b.address, frame(PK_MESSAGE, text, extra=self.na)),
                                 "the third host reached Bravo")
            # Alpha's recorded session, byte for byte.
            replayed = getattr(Peers, "recorded", None)
            self.assertIsNotNone(replayed, "the first test recorded a session")
            answer = send_from(mallory, self.b.address, replayed)
            self.assertTrue(answer, "Bravo answered the replayed handshake (with a fresh key of its own)")
            time.sleep(2)  # what Bravo would have done with them is done by now
            self.assertEqual(self.pending_from_alpha(), before, "nothing reached Bravo as Alpha's")
        finally:
            sh("ip", "netns", "del", mallory, check=False)
            self.lab.nets.remove(mallory)
            self.lab.ns(self.a.netns, "ip", "addr", "add", self.a.address + "/24", "dev", inner, check=False)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
