#!/usr/bin/env python3
"""Two members chat, each on a host of their own (a network namespace with its own Wine
prefix), signed in to one kavd: an invitation accepted and a live chat key by key, an
invitation declined, and one to a member whose client is not running. Saves a screenshot of
the chat in progress (both windows) as chat.png in the build folder.

usage: chat_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import CMD_CHAT  # noqa: E402
from netlab import WINE, TwoMembersOnline  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])


def chat(client, *args, timeout=90):
    """Runs chatprobe.exe on the client's host: (exit code, output lines)."""
    with tempfile.TemporaryFile() as out:
        r = subprocess.run(["ip", "netns", "exec", client.netns, WINE, os.path.join(BIN, "chatprobe.exe"),
                            *map(str, args)], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=timeout, env=client.env())
        out.seek(0)
        return r.returncode, out.read().decode("latin-1").replace("\r", "").strip()


class Chat(TwoMembersOnline):
    MEMBERS = (BIN, KAVD, PREFIX)

    def screen(self, name):
        shot = os.path.join(os.environ.get("KAV_BUILD", self.lab.tmp), name)
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        return shot

    def invite(self, subject, wait=20):
        """A picks Chat on its contact Bravo, types the subject and presses Invite."""
        self.ok(chat(self.a, "contact-command", 0, CMD_CHAT))
        return self.ok(chat(self.a, "invite", subject, wait))

    def box(self, client, caption, seconds=20):
        rc, out = client.probe("box", caption, "OK", seconds)
        self.assertEqual(rc, 0, f"{client.name}: no box '{caption}' ({out}); screen in {self.screen('chat-fail.png')}")
        return out

    def test_1_both_online(self):
        self.assert_both_online()

    def test_2_invitation_accepted_and_a_live_chat(self):
        self.assertEqual(self.invite("Raid at nine?"), "Sent Chat Invite. Waiting for Reply...")
        # B's contact row blinks with the chat icon while the invitation is queued.
        self.assertEqual(self.ok(chat(self.b, "row-icon", 0, "Chat", 15)), "Chat")
        title, nick, number, date, clock, subject = (self.ok(chat(self.b, "show-invite", 15)).split("\n") + [""] * 6)[:6]
        self.assertEqual(title, f"(KAV) Chat Invitation from Alpha ({self.na})")
        self.assertEqual(nick, "Alpha")
        self.assertEqual(number, str(self.na))
        self.assertTrue(date and clock and " " not in date, (date, clock))
        self.assertEqual(subject, "Raid at nine?")

        self.ok(chat(self.b, "answer", "accept"))
        self.assertEqual(self.ok(chat(self.b, "wait-chat", 15)), "[KAV] Chatting with Alpha")
        self.assertEqual(self.ok(chat(self.a, "wait-chat", 15)), "[KAV] Chatting with Bravo")
        self.ok(chat(self.a, "place", 20, 560))
        self.ok(chat(self.b, "place", 640, 560))

        self.ok(chat(self.a, "type", "a", "b", "BACK", "c", "RETURN", "x"))
        self.assertEqual(self.ok(chat(self.b, "display", 15, "ac\\nx")), "ac\\nx")
        self.ok(chat(self.b, "type", "h", "i"))
        self.assertEqual(self.ok(chat(self.a, "display", 15, "hi")), "hi")

        self.ok(chat(self.b, "away"))
        self.assertEqual(self.ok(chat(self.a, "status", 15, "Bravo (User is Away)")), "Bravo (User is Away)")
        self.screen("chat.png")

        self.ok(chat(self.a, "close-chat"))
        self.assertEqual(self.ok(chat(self.b, "status", 15, "Alpha (User Disconnected)")), "Alpha (User Disconnected)")
        self.assertEqual(self.box(self.b, "(KAV) Chat"), "Other party has closed connection.")
        self.ok(chat(self.b, "close-chat"))

    def test_3_invitation_declined(self):
        self.assertEqual(self.invite("Once more?"), "Sent Chat Invite. Waiting for Reply...")
        self.ok(chat(self.b, "show-invite", 15))
        self.ok(chat(self.b, "answer", "decline"))
        self.assertEqual(self.box(self.a, "(KAV) Chat"), "Your chat invitation was declined.")

    def test_4_member_not_running(self):
        self.b.stop()
        self.invite("Anyone there?", wait=1)
        self.assertEqual(self.box(self.a, "(KAV) Chat", 40), "Could not connect. User has gone offline.")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
