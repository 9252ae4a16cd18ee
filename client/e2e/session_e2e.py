#!/usr/bin/env python3
"""Sign-in end to end: a real kavd on loopback and the real KAV.exe under Wine, observed
through the client's service messages (kavprobe), the boxes it shows and the files it writes.

usage: session_e2e.py WIN_BIN_DIR KAVD_BINARY
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from waiting import wait_until  # noqa: E402

BIN, KAVD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
STATUS_OFFLINE, STATUS_CONNECTING, STATUS_ONLINE = 100, 200, 300


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def probe(*args, timeout=60):
    r = subprocess.run([WINE, os.path.join(BIN, "kavprobe.exe"), *map(str, args)],
                       capture_output=True, text=True, timeout=timeout)
    return r.returncode, (r.stdout + r.stderr).replace("\r", "").strip()


class Server:
    def __init__(self, data, port, min_build=None):
        self.data, self.port, self.min_build = data, port, min_build
        self.proc = None

    def start(self):
        cmd = [KAVD, "--listen", "127.0.0.1", "--port", str(self.port), "--data", self.data,
               "--hash-iterations", "1000", "--quiet"]
        if self.min_build:
            cmd += ["--min-build", str(self.min_build)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(self.listening, 20, interval=0.1):
            raise RuntimeError("kavd did not start")

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc = None

    def admin(self, *args, stdin=""):
        return subprocess.run([KAVD, "admin", "--data", self.data, *args], input=stdin,
                              capture_output=True, text=True, timeout=60)


class Client:
    def __init__(self, folder):
        self.folder = folder
        self.proc = None

    def write_ini(self, text):
        with open(os.path.join(self.folder, "KAV.ini"), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def ini(self):
        path = os.path.join(self.folder, "KAV.ini")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def setting(self, section, key):
        current = None
        for line in self.ini().splitlines():
            s = line.strip()
            if s.startswith("["):
                current = s[1:-1].lower()
            elif current == section.lower() and "=" in s:
                k, v = s.split("=", 1)
                if k.strip().lower() == key.lower():
                    return v.strip()
        return None

    def start(self):
        self.proc = subprocess.Popen([WINE, os.path.join(BIN, "KAV.exe")], cwd=self.folder,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: probe("status")[0] == 0, 60, interval=0.3):
            raise RuntimeError("client window did not appear")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            probe("close")
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc = None


class SignIn(unittest.TestCase):
    def setUp(self):
        # Probes find the client by its window: no client of an earlier scenario may be left.
        if probe("status")[0] == 0:
            probe("close")
            self.assertTrue(wait_until(lambda: probe("status")[0] != 0, 30), "a client from before is still running")
        self.tmp = tempfile.mkdtemp(prefix="kav-e2e-")
        self.port = free_port()
        self.server = Server(os.path.join(self.tmp, "kavd"), self.port)
        os.makedirs(os.path.join(self.tmp, "client"))
        self.client = Client(os.path.join(self.tmp, "client"))
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n")

    def tearDown(self):
        self.client.stop()
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait_status(self, code, seconds):
        rc, out = probe("wait-status", code, seconds)
        self.assertEqual(rc, 0, f"status {out}, wanted {code}")

    def member(self, password, number=None):
        args = ["create", "--nick", "tester"] + (["--number", str(number)] if number else [])
        r = self.server.admin(*args, stdin=password + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        digits = [w for w in r.stdout.split() if w.isdigit()]
        return int(digits[0]) if digits else number

    def test_first_run_registers_then_signs_in_silently(self):
        self.server.start()
        self.client.start()
        rc, out = probe("signup", "Secret7", "12345", "555", "Newbie")
        self.assertEqual(rc, 0, out)
        self.assertIn("Status: Done. Your new UID# is (", out)
        self.wait_status(STATUS_ONLINE, 20)
        number = int(probe("number")[1])
        self.assertGreater(number, 0)
        self.assertEqual(self.client.setting("User", "ID"), str(number))
        stored = self.client.setting("User", "PW") or ""
        self.assertNotIn("Secret7", self.client.ini(), "the password is never in KAV.ini in clear")
        self.assertTrue(stored.startswith("dp1:"), stored)
        self.client.stop()

        self.client.start()
        self.wait_status(STATUS_ONLINE, 20)
        self.assertEqual(probe("no-box", 2)[0], 0, "a stored account signs in without asking")
        self.assertEqual(int(probe("number")[1]), number)
        self.assertNotEqual(probe("socket")[1], "0")

    def test_plain_password_still_works_and_is_protected_after_sign_in(self):
        self.server.start()
        number = self.member("oldpass1")
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n[User]\nID={number}\nPW=oldpass1\n")
        self.client.start()
        self.wait_status(STATUS_ONLINE, 20)
        self.assertNotIn("oldpass1", self.client.ini())
        self.assertTrue((self.client.setting("User", "PW") or "").startswith("dp1:"))

    def test_wrong_password_shows_login_error_and_goes_offline(self):
        self.server.start()
        number = self.member("rightpw1")
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n[User]\nID={number}\nPW=wrongpw\n")
        self.client.start()
        rc, text = probe("box", "Login Error", "No", 20)
        self.assertEqual(rc, 0, text)
        self.assertIn("Your login information could not be verified on the server.", text)
        self.assertIn("try a different KAV# and password?", text)
        self.wait_status(STATUS_OFFLINE, 10)
        self.assertEqual(probe("socket")[1], "0")

    def test_lost_server_goes_offline_and_comes_back_silently(self):
        self.server.start()
        number = self.member("steady12")
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n[User]\nID={number}\nPW=steady12\n")
        self.client.start()
        self.wait_status(STATUS_ONLINE, 20)
        self.server.stop()
        self.wait_status(STATUS_OFFLINE, 15)
        self.server.start()
        rc, out = probe("wait-status", STATUS_ONLINE, 35)
        self.assertEqual(rc, 0, f"status {out}: the client retries every 20 s")
        self.assertEqual(probe("no-box", 1)[0], 0, "retries are silent")

    def test_outdated_build_is_offered_an_update(self):
        self.server.min_build = 200
        self.server.start()
        number = self.member("uptodate")
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n[User]\nID={number}\nPW=uptodate\n")
        self.client.start()
        rc, text = probe("box", "Out-dated version.", "No", 20)
        self.assertEqual(rc, 0, text)
        self.assertIn("You need a new version of 'KAV'.", text)
        self.wait_status(STATUS_OFFLINE, 10)

    def test_server_message_is_shown(self):
        self.server.start()
        number = self.member("listen12")
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\n[User]\nID={number}\nPW=listen12\n")
        self.client.start()
        self.wait_status(STATUS_ONLINE, 20)
        r = self.server.admin("broadcast", "Maintenance at noon")
        self.assertEqual(r.returncode, 0, r.stderr)
        rc, text = probe("box", "Message from KAV Server", "OK", 20)
        self.assertEqual(rc, 0, text)
        self.assertIn("Maintenance at noon", text)

    def test_existing_account_entered_in_the_wizard(self):
        self.server.start()
        number = self.member("mine1234")
        self.client.start()
        rc, out = probe("existing", number, "mine1234")
        self.assertEqual(rc, 0, out)
        self.wait_status(STATUS_ONLINE, 20)
        self.assertEqual(self.client.setting("User", "ID"), str(number))
        self.assertNotIn("mine1234", self.client.ini())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
