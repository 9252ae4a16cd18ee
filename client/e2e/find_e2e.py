#!/usr/bin/env python3
"""Finding a member and knowing them, with kavd and two clients on hosts of their own: Alpha
searches for Bravo by nickname prefix, by KAV# and by e-mail and adds Bravo from the results;
Bravo comes Online on Alpha's list; Alpha's "Info" shows Bravo's details and "Update" shows
them changed on the server; Alpha's "Comm Log" of Bravo holds the messages both ways in the
right tabs, takes a new one while open, and Delete and Clear rewrite the file.

usage: find_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import DIALOG, INCOMING, OUTGOING, STATUS_ONLINE, log_texts  # noqa: E402,F401
from netlab import Lab, LabClient, namespaces_or_skip  # noqa: E402
from waiting import wait_until  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])




class FindAndKnow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        namespaces_or_skip()
        cls.lab = Lab(BIN, KAVD, PREFIX)
        try:
            cls.lab.start_kavd()
            cls.na = cls.lab.member("alpha123", "Alpha")
            r = cls.lab.admin("create", "--nick", "Bravo", "--email", "bravo@example.org", "--first", "Bea",
                              "--last", "Vo", "--share-email", "yes", stdin="bravo123\n")
            if r.returncode != 0:
                raise RuntimeError(r.stderr)
            cls.nb = int(r.stdout.split()[0])
            cls.a = LabClient(cls.lab, "a", 2)
            cls.b = LabClient(cls.lab, "b", 3)
            cls.a.write_ini(cls.na, "alpha123")
            cls.b.write_ini(cls.nb, "bravo123", x=420)
            cls.a.write_list([])  # Alpha does not know Bravo yet
            cls.b.write_list([])
        except Exception:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def probe(self, client, *args):
        rc, out = client.probe(*args)
        self.assertEqual(rc, 0, f"{client.name}: kavprobe {' '.join(map(str, args))}: {out}")
        return out

    def shot(self, name):
        path = os.path.join(os.environ.get("KAV_BUILD", "/tmp"), f"find-{name}.png")
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        return path

    def log_file(self):
        return log_texts(self.a.file("Data", f"{self.nb}.clg") or b"")

    def wait_log(self, tab, expected, seconds=15):
        seen = [None]

        def shows():
            seen[0] = [t for t in self.probe(self.a, "log", tab).split("\n") if t]
            return seen[0] == expected

        wait_until(shows, seconds, interval=0.5)
        self.assertEqual(seen[0], expected, f"tab {tab}")

    def test_search_add_info_update_and_log(self):
        a, b, na, nb = self.a, self.b, self.na, self.nb
        a.start()
        b.start()
        for client in (a, b):
            self.assertEqual(client.probe("wait-status", STATUS_ONLINE, 30)[0], 0, f"{client.name} not online")

        # Searches: names and numbers never hand out the e-mail address; the e-mail search does.
        self.assertEqual(self.probe(a, "find", "nick", "brAV"), f"{nb}||Bravo|Bea|Vo")
        self.assertEqual(self.probe(a, "find", "number", nb), f"{nb}||Bravo|Bea|Vo")
        self.assertEqual(self.probe(a, "find", "nick", "zzz"), "")
        self.assertEqual(self.probe(a, "find", "email", "BRAVO@example.org", "add"),
                         f"{nb}|bravo@example.org|Bravo|Bea|Vo")

        # Bravo is on Alpha's list and comes Online within a ping round.
        seen = [""]

        def online():
            seen[0] = a.probe("row-colour", 0)[1]
            return seen[0] == "green"

        if not wait_until(online, 75, interval=0.5):
            self.fail(f"Bravo's row is {seen[0]} (screen saved to {self.shot('row')})")

        # Info shows what the search brought; Update shows what changed on the server since.
        self.probe(a, "contact-window", 0, 61)
        self.assertEqual(self.probe(a, "info"), f"{nb}|Bravo|Bea|Vo|bravo@example.org|Ready.")
        r = self.lab.admin("update", nb, "--nick", "Bravissimo", "--last", "Voss")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.probe(a, "contact-window", 0, 61)
        self.assertEqual(self.probe(a, "info", "update"),
                         f"{nb}|Bravissimo|Bea|Voss|bravo@example.org|Information Updated!")

        # Messages both ways, then the log of Bravo on Alpha's side.
        self.assertEqual(self.probe(a, "compose", nb, "hello from alpha"), "Message delivered.")
        self.assertEqual(self.probe(b, "compose", na, "hi from bravo"), "Message delivered.")
        wait_until(lambda: len(self.log_file()) == 2, 15)
        self.probe(a, "contact-window", 0, 62)
        self.wait_log(INCOMING, ["hi from bravo"])
        self.wait_log(OUTGOING, ["hello from alpha"])
        self.wait_log(DIALOG, ["hi from bravo", "hello from alpha"])

        # A message while the window is open appears in it, on top.
        self.assertEqual(self.probe(b, "compose", na, "second from bravo"), "Message delivered.")
        self.wait_log(INCOMING, ["second from bravo", "hi from bravo"])

        # Delete the newest incoming one; Clear the outgoing ones. The file follows each time.
        self.probe(a, "log-delete", INCOMING, 0)
        self.assertEqual(self.probe(a, "box", "KAV Comm Log", "Yes", 10).strip(), "Delete the selected message from the log?")
        self.wait_log(INCOMING, ["hi from bravo"])
        self.assertEqual(self.log_file(), ["hello from alpha", "hi from bravo"])
        self.probe(a, "log-clear", OUTGOING)
        self.probe(a, "box", "KAV Comm Log", "Yes", 10)
        self.wait_log(DIALOG, ["hi from bravo"])
        self.assertEqual(self.log_file(), ["hi from bravo"])
        self.probe(a, "log-close")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
