#!/usr/bin/env python3
"""Two members, each on a host of their own (a network namespace with its own Wine prefix),
signed in to one kavd: presence, instant messages, away replies, logs and pending messages,
and messages the server keeps for a member who is signed out.

usage: two_clients_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import STATUS_AWAY, STATUS_OFFLINE, STATUS_ONLINE, events_in  # noqa: E402,F401
from netlab import namespaces_or_skip, two_members  # noqa: E402
from waiting import wait_until  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])




class TwoMembers(unittest.TestCase):
    """One lab (kavd, two hosts, two members who list each other) is shared; every scenario
    first brings it to the state it needs (ready), so any one of them can run alone or after
    another that failed half-way."""

    @classmethod
    def setUpClass(cls):
        namespaces_or_skip()
        cls.lab, cls.na, cls.nb, cls.a, cls.b = two_members(BIN, KAVD, PREFIX)

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    # --- Bringing the lab to a known state ---

    def ready(self):
        """Both clients running and online, no dialog open, no away text, nothing pending
        between them, and each showing the other online."""
        for client in (self.a, self.b):
            if not client.running():
                client.start()
            # What a scenario that stopped half-way may have left open (a confirmation, a box).
            for _ in range(5):
                if client.probe("confirm", 0)[0] != 0:
                    break
            away = os.path.join(client.folder, "Data", "away.msg")
            if os.path.exists(away):
                os.remove(away)
            rc, status = client.probe("status")
            if rc != 0 or status != str(STATUS_ONLINE):
                client.probe("command", 9)
            self.wait_status(client, STATUS_ONLINE)
        for client, other in ((self.a, self.nb), (self.b, self.na)):
            for _ in range(10):
                if not self.pending(client, other):
                    break
                client.probe("show-next")
            self.wait_pending(client, other, [])
        # Within one ping round (a minute) even when both signed in at the same moment.
        self.wait_row(self.a, "green", 75)
        self.wait_row(self.b, "green", 75)

    def wait_status(self, client, code, seconds=30):
        rc, out = client.probe("wait-status", code, seconds)
        self.assertEqual(rc, 0, f"{client.name}: status {out}, wanted {code}")

    def wait_row(self, client, colour, seconds=40):
        seen = [""]

        def shows():
            seen[0] = client.probe("row-colour", 0)[1]
            return seen[0] == colour

        if wait_until(shows, seconds, interval=0.5):
            return
        shot = os.path.join(os.environ.get("KAV_BUILD", "/tmp"), f"two-clients-{client.name}.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        self.fail(f"{client.name} shows its contact {seen[0]}, wanted {colour} (screen saved to {shot})")

    def send(self, client, number, text, expect):
        rc, out = client.probe("compose", number, text)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out, expect)

    def pending(self, client, sender):
        return events_in(client.file("Data", f"{sender}.tmp") or b"")

    def wait_pending(self, client, sender, expected, seconds=10):
        # The answer reaches the sender a moment before the file is written.
        wait_until(lambda: self.pending(client, sender) == expected, seconds)
        self.assertEqual(self.pending(client, sender), expected,
                         f"{client.name}'s data folder: {sorted(os.listdir(os.path.join(client.folder, 'Data')))}")

    def shows_next_from_alpha(self, text):
        """B's next pending event opens as a message from Alpha with this text."""
        rc, out = self.b.probe("show-next")
        self.assertEqual(rc, 0, out)
        caption, sender, shown = (out.split("\n") + ["", "", ""])[:3]
        self.assertEqual(caption, "Message from Alpha")
        self.assertIn(f"KAV# {self.na}", sender)
        self.assertEqual(shown, text)

    # --- Scenarios ---

    def test_both_sign_in_and_see_each_other_online(self):
        # From a fresh start of both, not from whatever an earlier scenario left running.
        for client in (self.a, self.b):
            client.stop()
        self.a.start()
        self.b.start()
        self.wait_status(self.a, STATUS_ONLINE)
        self.wait_status(self.b, STATUS_ONLINE)
        self.assertEqual(int(self.a.probe("number")[1]), self.na)
        self.assertEqual(int(self.b.probe("number")[1]), self.nb)
        # Within one ping round (a minute) even when both signed in at the same moment.
        self.wait_row(self.a, "green", 75)
        self.wait_row(self.b, "green", 75)

    def test_message_reaches_the_other_member(self):
        self.ready()
        self.send(self.a, self.nb, "Hello Bravo", "Message delivered.")
        self.wait_pending(self.b, self.na, [(1060, self.na, "Hello Bravo")])
        self.assertIn(b"Hello Bravo", self.a.file("Data", f"{self.nb}.clg") or b"")
        self.assertIn(b"Hello Bravo", self.b.file("Data", f"{self.na}.clg") or b"")
        self.shows_next_from_alpha("Hello Bravo")
        self.wait_pending(self.b, self.na, [])  # a read message leaves the pending file

    def test_away_text_comes_back(self):
        self.ready()
        away = b"Out for lunch, back at two"
        with open(os.path.join(self.b.folder, "Data", "away.msg"), "wb") as f:
            f.write(away + b"\0" * (250 - len(away)))
        self.b.probe("command", 11)
        rc, out = self.b.probe("confirm", 15)
        self.assertEqual(rc, 0, out)
        self.wait_status(self.b, STATUS_AWAY, 10)
        self.send(self.a, self.nb, "Are you there?", "Away: " + away.decode())
        self.b.probe("command", 9)
        self.wait_status(self.b, STATUS_ONLINE, 10)
        self.assertEqual(self.b.probe("show-next")[0], 0)

    def test_going_offline_is_seen_at_once(self):
        self.ready()
        self.b.probe("command", 10)
        self.wait_status(self.b, STATUS_OFFLINE, 10)
        # Well inside the two missed minute-long pings it would otherwise take.
        self.wait_row(self.a, "red", 20)
        self.b.probe("command", 9)
        self.wait_status(self.b, STATUS_ONLINE, 30)
        self.wait_row(self.a, "green", 40)

    def test_unread_messages_survive_a_restart_in_order(self):
        self.ready()
        self.send(self.a, self.nb, "first of two", "Message delivered.")
        self.send(self.a, self.nb, "second of two", "Message delivered.")
        expected = [(1060, self.na, "first of two"), (1060, self.na, "second of two")]
        self.wait_pending(self.b, self.na, expected)
        # Both windows with a contact online, its ping bar, and B's row blinking with mail.
        shot = os.path.join(os.environ.get("KAV_BUILD", self.lab.tmp), "two-clients.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        self.b.stop()
        self.b.start()
        self.wait_status(self.b, STATUS_ONLINE)
        self.assertEqual(self.pending(self.b, self.na), expected)
        for want in ("first of two", "second of two"):
            rc, out = self.b.probe("show-next")
            self.assertEqual(rc, 0, out)
            self.assertEqual(out.split("\n")[2], want)

    def test_a_message_to_a_member_signed_out_waits_for_their_sign_in(self):
        self.ready()
        self.b.probe("command", 10)
        self.wait_status(self.b, STATUS_OFFLINE, 10)
        # Typed by number, so the window names Bravo by number.
        self.send(self.a, self.nb, "See you tonight", f"Stored; {self.nb} will get it when they sign in.")
        self.assertIn(b"See you tonight", self.a.file("Data", f"{self.nb}.clg") or b"")
        self.b.probe("command", 9)
        self.wait_status(self.b, STATUS_ONLINE, 30)
        self.wait_pending(self.b, self.na, [(1060, self.na, "See you tonight")])
        self.shows_next_from_alpha("See you tonight")

    def test_a_second_sign_in_to_one_account_takes_over_for_good(self):
        self.ready()
        # B's host signs in with A's account: the newer sign-in wins; A is told why and stays
        # offline instead of taking the account back every 20 seconds.
        self.b.stop()
        # Cleanups run last first: B stops, then gets its own account back.
        self.addCleanup(self.b.write_ini, self.nb, "bravo123", 420)
        self.addCleanup(self.b.stop)
        self.b.write_ini(self.na, "alpha123", x=420)
        self.b.start()
        self.wait_status(self.b, STATUS_ONLINE)
        self.assertEqual(int(self.b.probe("number")[1]), self.na)
        rc, text = self.a.probe("box", "KAV", "OK", 30)
        self.assertEqual(rc, 0, text)
        self.assertIn("signed in from another computer", text)
        self.wait_status(self.a, STATUS_OFFLINE, 10)
        # Past the 20-second reconnect: A has not come back, and B is still the one online.
        self.assertNotEqual(self.a.probe("wait-status", STATUS_ONLINE, 25)[0], 0)
        self.assertEqual(self.b.probe("status")[1], str(STATUS_ONLINE))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
