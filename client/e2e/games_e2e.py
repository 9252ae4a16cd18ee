#!/usr/bin/env python3
"""Games end to end, each member on a host of their own (a network namespace with its own Wine
prefix) signed in to one kavd, with fake Quake II servers on the host's loopback and fake
game programs:
- a double-click in the real scanner window starts the fake Quake II on that server, the
  client plays Quake II and goes back to Online when the game's window closes;
- the client's own launch of the fake SubSpace, its reading of the zone and the player, the
  title mark, and the end of the game after the grace period;
- two members: A plays on a fake server; B asks A's game information, sees server name, map
  and players, joins, and B's fake game starts with A's server on its command line. The
  dialog as B sees it is saved as gameinfo.png in the build folder.

usage: games_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE Q2FAKE [unittest args]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import (CMD_QUAKE2_INFO, CMD_QUAKE_LAUNCH, CMD_SCAN, CMD_SUBSPACE_LAUNCH, CMD_TANARUS_LAUNCH,  # noqa: E402,F401
                     STATUS_ONLINE, STATUS_QUAKE2, STATUS_SUBSPACE)
from netlab import WINE, TwoMembersOnline  # noqa: E402
from waiting import wait_until  # noqa: E402

BIN, KAVD, PREFIX, Q2FAKE = (os.path.abspath(a) for a in sys.argv[1:5])
QUAKE2_DIALOG = "KAV - Quake2 Game Info"


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def equip(client):
    """A games folder with the fake programs, named in the client's settings."""
    games = os.path.join(client.folder, "games")
    os.makedirs(games, exist_ok=True)
    for exe in ("fakeq2game.exe", "fakesubspace.exe"):
        shutil.copy(os.path.join(BIN, exe), games)
    folder = wine_path(games) + "\\"
    with open(os.path.join(client.folder, "KAV.ini"), "a", newline="") as f:
        f.write(f"[Quake II]\r\nDir={folder}\r\nFile=fakeq2game.exe\r\n"
                f"[Subspace]\r\nDir={folder}\r\nFile=fakesubspace.exe\r\n"
                f"[Tanarus]\r\nDir={folder}\r\n"
                "[Spy]\r\npto=1\r\n")
    return games


def start_servers(lab, client, count):
    """Fake Quake II servers on the client's loopback, listed in its q2serv.txt."""
    proc = subprocess.Popen(["ip", "netns", "exec", client.netns, Q2FAKE, "--count", str(count), "--players", "8",
                             "--list", os.path.join(client.folder, "q2serv.txt")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lab.procs.append(proc)
    if proc.stdout.readline().strip() != "ready":
        raise RuntimeError("fake servers did not start")
    return proc


def chat(client, *args, timeout=60):
    with tempfile.TemporaryFile() as out:
        r = subprocess.run(["ip", "netns", "exec", client.netns, WINE, os.path.join(BIN, "chatprobe.exe"),
                            *map(str, args)], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=timeout, env=client.env())
        out.seek(0)
        return r.returncode, out.read().decode("latin-1").replace("\r", "").strip()


def text_of(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class Games(TwoMembersOnline):
    MEMBERS = (BIN, KAVD, PREFIX)

    @classmethod
    def prepare_hosts(cls):
        cls.games_a = equip(cls.a)
        cls.games_b = equip(cls.b)
        start_servers(cls.lab, cls.a, 3)

    def status(self, client, code, seconds):
        rc, out = client.probe("wait-status", code, seconds)
        self.assertEqual(rc, 0, f"{client.name}: status {out}, not {code}")

    def play_from_scanner(self):
        """A opens the scanner from its game menu and double-clicks the first server: the
        fake Quake II's command line and A's own game information."""
        log = os.path.join(self.games_a, "fakegame.log")
        if os.path.exists(log):
            os.remove(log)
        self.ok(self.a.probe("command", CMD_SCAN))
        self.assertEqual(self.ok(self.a.probe("spy-launch", 3, 60)), "3")
        self.assertTrue(wait_until(lambda: text_of(log), 30), "the fake Quake II did not start")
        found = re.search(r"\+connect (127\.0\.0\.1):(\d+)", text_of(log))
        self.assertIsNotNone(found, text_of(log))
        self.status(self.a, STATUS_QUAKE2, 20)
        info = self.ok(self.a.probe("gameinfo")).split("|")
        self.assertEqual(info[3], f"{found.group(1)}:{found.group(2)}")
        return info

    def test_0_nothing_to_play_yet(self):
        self.status(self.a, STATUS_ONLINE, 60)
        self.assertEqual(self.ok(self.a.probe("gameinfo")), "none")
        # Notices that are not a whole game record change nothing.
        for tag, size in ((1000, 319), (1000, 0), (999, 320)):
            self.assertEqual(self.ok(self.a.probe("notice", tag, size)), "0", (tag, size))
        self.assertEqual(self.ok(self.a.probe("status")), str(STATUS_ONLINE))
        self.assertEqual(self.ok(self.a.probe("gameinfo")), "none")
        # No folder for Quake: the location dialog, cancelled, launches nothing.
        self.ok(self.a.probe("command", CMD_QUAKE_LAUNCH))
        self.ok(self.a.probe("box", "Choose Quake Location", "Cancel", 20))
        # A folder but no program for Tanarus: the shell is asked for "NONE" and fails.
        self.ok(self.a.probe("command", CMD_TANARUS_LAUNCH))
        self.assertIn("Error launching (Tanarus)", self.ok(self.a.probe("box", "KAV Error", "OK", 20)))
        self.assertEqual(self.ok(self.a.probe("status")), str(STATUS_ONLINE))

    def test_1_scanner_launch_plays_quake2_until_its_window_closes(self):
        self.status(self.a, STATUS_ONLINE, 60)
        server, game_map, game, address, users = self.play_from_scanner()
        self.assertRegex(server, r"#\d")
        self.assertTrue(game_map)
        self.assertEqual(game, "baseq2")
        self.assertRegex(users, r"^\d+/\d+$")
        self.ok(self.a.probe("title", "Quake 2", 10))
        self.ok(self.a.probe("close-window", "Quake 2"))
        # Past the grace period of the launch (10 s), a watch tick (every 5 s) sees it gone.
        self.status(self.a, STATUS_ONLINE, 30)
        self.assertEqual(self.ok(self.a.probe("gameinfo")).split("|")[0], server, "the block outlives the game")

    def test_2_subspace_is_read_marked_once_and_watched(self):
        self.status(self.a, STATUS_ONLINE, 60)
        with open(os.path.join(self.games_a, "fakess.txt"), "w", newline="") as f:
            f.write("Zone of the Lab\r\nAce Pilot\r\n")
        self.ok(self.a.probe("command", CMD_SUBSPACE_LAUNCH))
        self.status(self.a, STATUS_SUBSPACE, 20)
        log = os.path.join(self.games_a, "fakess.log")
        self.assertTrue(wait_until(lambda: text_of(log), 20))
        self.assertNotIn("+connect", text_of(log))
        self.ok(self.a.probe("title", "SubSpaceClass", 10))
        info = self.ok(self.a.probe("gameinfo")).split("|")
        self.assertEqual(info[0], "Zone of the Lab")
        self.assertEqual(info[2], "Ace Pilot")
        self.ok(self.a.probe("gameinfo"))
        self.assertEqual(self.ok(self.a.probe("title", "SubSpaceClass", 5)), "Subspace [KAV]")
        self.ok(self.a.probe("close-window", "SubSpaceClass"))
        # Past the grace period of its own launch (10 s), a watch tick sees the game gone.
        self.status(self.a, STATUS_ONLINE, 30)

    def test_3_friend_asks_the_game_information_and_joins(self):
        self.status(self.a, STATUS_ONLINE, 60)
        self.status(self.b, STATUS_ONLINE, 60)
        server, game_map, game, address, users = self.play_from_scanner()

        # B learns that A plays (a presence notice) and opens A's game information.
        def dialog():
            if chat(self.b, "contact-command", 0, CMD_QUAKE2_INFO)[0] != 0:
                return None
            rc, out = self.b.probe("game-dialog", QUAKE2_DIALOG, 5)
            return out if rc == 0 else None
        out = wait_until(dialog, 90, interval=1)
        self.assertTrue(out, "B never opened A's game information")
        status, nick, number, d_server, d_address, d_game, d_map, d_users = out.split("\n")[:8]
        self.assertEqual(status, "Got Information!")
        self.assertEqual((nick, number), ("Alpha", str(self.na)))
        self.assertEqual((d_server, d_address, d_game, d_map, d_users), (server, address, game, game_map, users))

        shot = os.path.join(os.environ.get("KAV_BUILD", self.lab.tmp), "gameinfo.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        log = os.path.join(self.games_b, "fakegame.log")
        self.ok(self.b.probe("press", QUAKE2_DIALOG, 1000))
        self.assertTrue(wait_until(lambda: text_of(log), 30), "B's fake Quake II did not start")
        self.assertIn(f"+connect {address}", text_of(log))
        self.status(self.b, STATUS_QUAKE2, 20)
        self.assertEqual(self.ok(self.b.probe("gameinfo")).split("|")[0], server)
        for c in (self.a, self.b):
            c.probe("close-window", "Quake 2")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[5:])
