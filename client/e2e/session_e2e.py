#!/usr/bin/env python3
"""Sign-in end to end: a real kavd on loopback (or a scripted server) and the real KAV.exe under
Wine, observed through the client's service messages (kavprobe), the boxes it shows and the
files it writes; and start-up failures of the real program.

usage: session_e2e.py WIN_BIN_DIR KAVD_BINARY
"""
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from waiting import wait_until  # noqa: E402
import tlskeys  # noqa: E402

BIN, KAVD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
from kavwire import (PK_ADDRESS_INFO, PK_BUILD, PK_GREETING, PK_LOGIN, PK_LOGIN_ACCEPTED,  # noqa: E402,F401
                     PK_SIGNED_IN_ELSEWHERE, STATUS_CONNECTING, STATUS_OFFLINE, STATUS_ONLINE, frame, frame_head)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def probe(*args, timeout=60):
    r = subprocess.run([WINE, os.path.join(BIN, "kavprobe.exe"), *map(str, args)],
                       capture_output=True, text=True, timeout=timeout)
    return r.returncode, (r.stdout + r.stderr).replace("\r", "").strip()


class Server:
    def __init__(self, data, port, keys, min_build=None):
        self.data, self.port, self.keys, self.min_build = data, port, keys, min_build
        self.proc = None

    def start(self):
        cmd = [KAVD, "--listen", "127.0.0.1", "--port", str(self.port), "--data", self.data,
               "--hash-iterations", "1000", "--quiet"] + tlskeys.args(*self.keys[:2])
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


class FakeServer:
    """A server on loopback that speaks the frame format and follows a script, for what the
    reference server cannot be made to do on cue."""

    def __init__(self, port, keys):
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(keys[0], keys[1])
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(4)
        self.conn, self.buf = None, b""

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()

    def accept(self, seconds):
        """The next connection of the client, or None when none comes in time."""
        self.listener.settimeout(seconds)
        try:
            conn, _ = self.listener.accept()
            conn.settimeout(seconds)
            conn = self.tls.wrap_socket(conn, server_side=True)
            if self.conn:
                self.conn.close()
            self.conn = conn
        except socket.timeout:
            return None
        self.buf = b""
        return self.conn

    def hang_up(self):
        """Ends the connection the way a server does, with everything sent still delivered
        (a close with unread bytes would reset it instead)."""
        self.conn.shutdown(socket.SHUT_WR)

    def send(self, kind, payload=b""):
        self.conn.sendall(frame(kind, payload))

    def receive(self, seconds=20):
        """The next packet as (type, payload)."""
        self.conn.settimeout(seconds)
        while True:
            if frame_head(self.buf):
                kind, length, head = frame_head(self.buf)
                if len(self.buf) >= head + length:
                    payload = self.buf[head:head + length]
                    self.buf = self.buf[head + length:]
                    return kind, payload
            chunk = self.conn.recv(4096)
            if not chunk:
                raise ConnectionError("the client closed the connection")
            self.buf += chunk

    def expect(self, kind, seconds=20):
        while True:
            got, payload = self.receive(seconds)
            if got == kind:
                return payload


def tls_records_only(data):
    """True when the bytes are nothing but TLS records (a last one may be cut short)."""
    at = 0
    while at + 5 <= len(data):
        if data[at] not in (20, 21, 22, 23) or data[at + 1] != 3:
            return False
        at += 5 + struct.unpack_from(">H", data, at + 3)[0]
    return True


class WireTap:
    """Sits between the client and the server on loopback and keeps every byte that crosses,
    as anyone on the path could."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.from_client, self.from_server = bytearray(), bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
                server = socket.create_connection(("127.0.0.1", self.server_port))
            except OSError:
                return
            for a, b, kept in ((client, server, self.from_client), (server, client, self.from_server)):
                threading.Thread(target=self.relay, args=(a, b, kept), daemon=True).start()

    def relay(self, a, b, kept):
        try:
            while chunk := a.recv(65536):
                with self.lock:
                    kept.extend(chunk)
                b.sendall(chunk)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()

    def seen(self):
        with self.lock:
            return bytes(self.from_client), bytes(self.from_server)


class SignIn(unittest.TestCase):
    def setUp(self):
        # Probes find the client by its window: no client of an earlier scenario may be left.
        if probe("status")[0] == 0:
            probe("close")
            self.assertTrue(wait_until(lambda: probe("status")[0] != 0, 30), "a client from before is still running")
        self.tmp = tempfile.mkdtemp(prefix="kav-e2e-")
        self.port = free_port()
        self.keys = tlskeys.make(os.path.join(self.tmp, "keys"), "127.0.0.1")
        self.server_ini = f"[Server]\n1=127.0.0.1\nPort={self.port}\nKey={self.keys[2]}\n"
        self.server = Server(os.path.join(self.tmp, "kavd"), self.port, self.keys)
        os.makedirs(os.path.join(self.tmp, "client"))
        self.client = Client(os.path.join(self.tmp, "client"))
        self.client.write_ini(self.server_ini)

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
        self.assertIn("Status: Done. Your new KAV# is (", out)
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
        self.client.write_ini(f"{self.server_ini}[User]\nID={number}\nPW=oldpass1\n")
        self.client.start()
        self.wait_status(STATUS_ONLINE, 20)
        self.assertNotIn("oldpass1", self.client.ini())
        self.assertTrue((self.client.setting("User", "PW") or "").startswith("dp1:"))

    def test_wrong_password_shows_login_error_and_goes_offline(self):
        self.server.start()
        number = self.member("rightpw1")
        self.client.write_ini(f"{self.server_ini}[User]\nID={number}\nPW=wrongpw\n")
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
        self.client.write_ini(f"{self.server_ini}[User]\nID={number}\nPW=steady12\n")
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
        self.client.write_ini(f"{self.server_ini}[User]\nID={number}\nPW=uptodate\n")
        self.client.start()
        rc, text = probe("box", "Out-dated version.", "No", 20)
        self.assertEqual(rc, 0, text)
        self.assertIn("You need a new version of 'KAV'.", text)
        self.wait_status(STATUS_OFFLINE, 10)

    def start_through_tap(self, number, password, key):
        """Starts the client signing in through a WireTap, trusting `key`."""
        tap = WireTap(self.port)
        self.addCleanup(tap.close)
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={tap.port}\nKey={key}\n"
                              f"[User]\nID={number}\nPW={password}\n")
        self.client.start()
        return tap

    def test_server_message_is_shown_and_nothing_on_the_path_can_read_it(self):
        self.server.start()
        number = self.member("Wiretap77")
        tap = self.start_through_tap(number, "Wiretap77", self.keys[2])
        self.wait_status(STATUS_ONLINE, 20)
        r = self.server.admin("broadcast", "Meet at the old mill")
        self.assertEqual(r.returncode, 0, r.stderr)
        rc, text = probe("box", "Message from KAV Server", "OK", 20)
        self.assertEqual(rc, 0, text)
        self.assertIn("Meet at the old mill", text)
        sent, received = tap.seen()
        self.assertEqual(sent[:1], b"\x16", "the client's first bytes are a TLS handshake")
        self.assertTrue(tls_records_only(sent) and tls_records_only(received), "nothing crosses outside TLS")
        self.assertNotIn(b"Wiretap77", sent)
        self.assertNotIn(b"Meet at the old mill", received)

    def test_a_server_that_cannot_prove_its_key_is_refused_and_told(self):
        self.server.start()
        number = self.member("nottold1")
        other = tlskeys.make(os.path.join(self.tmp, "other"), "127.0.0.1")
        tap = self.start_through_tap(number, "nottold1", other[2])
        rc, text = probe("box", "KAV server not verified", "OK", 30)
        self.assertEqual(rc, 0, text)
        self.assertIn("The KAV server's identity could not be verified", text)
        self.assertIn("not the one this copy of KAV was set up to trust", text)
        self.wait_status(STATUS_OFFLINE, 10)
        sent, _ = tap.seen()
        self.assertNotIn(b"nottold1", sent)
        self.assertTrue(tls_records_only(sent), "it never falls back to frames in clear")
        # It does not keep asking: no new attempt after the refusal.
        before = len(tap.seen()[0])
        self.assertEqual(probe("no-box", 25)[0], 0, "asked once")
        self.assertEqual(len(tap.seen()[0]), before)

    def test_existing_account_entered_in_the_wizard(self):
        self.server.start()
        number = self.member("mine1234")
        self.client.start()
        rc, out = probe("existing", number, "mine1234")
        self.assertEqual(rc, 0, out)
        self.wait_status(STATUS_ONLINE, 20)
        self.assertEqual(self.client.setting("User", "ID"), str(number))
        self.assertNotIn("mine1234", self.client.ini())


class SignedInElsewhere(unittest.TestCase):
    """The server signs this copy off because the same KAV# signed in on another computer."""

    NUMBER, PASSWORD = 4242, "twice123"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kav-e2e-")
        self.port = free_port()
        keys = tlskeys.make(os.path.join(self.tmp, "keys"), "127.0.0.1")
        self.server = FakeServer(self.port, keys)
        os.makedirs(os.path.join(self.tmp, "client"))
        self.client = Client(os.path.join(self.tmp, "client"))
        self.client.write_ini(f"[Server]\n1=127.0.0.1\nPort={self.port}\nKey={keys[2]}\n"
                              f"[User]\nID={self.NUMBER}\nPW={self.PASSWORD}\n")

    def tearDown(self):
        self.client.stop()
        self.server.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sign_in(self):
        self.assertIsNotNone(self.server.accept(60), "the client never connected")
        self.assertEqual(struct.unpack("<I", self.server.expect(PK_BUILD))[0], 146)
        self.server.send(PK_GREETING)
        login = self.server.expect(PK_LOGIN)
        self.assertEqual(struct.unpack_from("<i", login)[0], self.NUMBER)
        self.server.send(PK_LOGIN_ACCEPTED)
        rc, out = probe("wait-status", STATUS_ONLINE, 20)
        self.assertEqual(rc, 0, out)

    def test_older_copy_goes_offline_tells_the_member_and_stays_offline(self):
        self.client.start()
        self.sign_in()
        # Behind a burst of other packets, and the connection closed straight after, as the
        # server does: the notice is read before the close is acted on.
        burst = b"".join(b"KV" + struct.pack("<HHHII", PK_ADDRESS_INFO, 8, 0, 100000 + i, 0)
                         for i in range(3000))
        self.server.conn.sendall(burst + b"KV" + struct.pack("<HHH", PK_SIGNED_IN_ELSEWHERE, 0, 0))
        self.server.hang_up()
        rc, text = probe("box", "KAV", "OK", 30)
        self.assertEqual(rc, 0, text)
        self.assertIn("signed in from another computer", text)
        self.assertIn("This copy of KAV is now offline.", text)
        rc, out = probe("wait-status", STATUS_OFFLINE, 10)
        self.assertEqual(rc, 0, out)
        # Reconnecting (every 20 s after a lost connection) would knock the other copy off.
        self.assertIsNone(self.server.accept(25), "the client connected again")
        self.assertEqual(probe("status")[1], str(STATUS_OFFLINE))

    def test_plain_close_is_still_retried(self):
        self.client.start()
        self.sign_in()
        self.server.hang_up()
        rc, out = probe("wait-status", STATUS_OFFLINE, 10)
        self.assertEqual(rc, 0, out)
        self.assertIsNotNone(self.server.accept(35), "a dropped connection is retried")
        self.assertEqual(probe("no-box", 1)[0], 0, "silently")


class StartUp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kav-e2e-")
        self.client = Client(self.tmp)
        self.client.write_ini("[Server]\n1=127.0.0.1\nPort=1\n")

    def tearDown(self):
        self.client.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_main_window_that_cannot_be_created_ends_the_client(self):
        # A desktop of its own on a display that does not exist: Wine can create no window
        # there, a real failure of the main window's creation. The single-instance name is
        # the session's, so the next start on the usual desktop shows whether it was freed.
        env = dict(os.environ, DISPLAY=":999")
        broken = subprocess.Popen([WINE, "explorer", "/desktop=kavbroken", os.path.join(BIN, "KAV.exe")],
                                  cwd=self.tmp, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            broken.wait(60)
        except subprocess.TimeoutExpired:
            broken.kill()
            broken.wait(10)
            self.kill_clients_in(self.tmp)
            self.fail("a client without a window ran on, holding the single-instance name")
        self.client.start()
        self.assertEqual(probe("no-box", 2)[0], 0)

    @staticmethod
    def kill_clients_in(folder):
        """Ends the KAV.exe processes started in `folder`, by their ids."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if (os.readlink(f"/proc/{pid}/cwd") == folder
                        and b"KAV.exe" in open(f"/proc/{pid}/cmdline", "rb").read()):
                    os.kill(int(pid), 9)
            except OSError:
                pass

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
