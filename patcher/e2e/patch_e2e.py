#!/usr/bin/env python3
"""Updates end to end: a real kavd on loopback serving a signed release (packed by acemake,
signed with the build tree's development key by OpenSSL), the real KAV.exe, KAVPatch.exe and
KAVSP.EXE under Wine in a client folder of their own, driven by kavprobe and patchprobe.

usage: patch_e2e.py WIN_BUILD_DIR NATIVE_BIN_DIR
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "e2e"))
from kavwire import PATCH_CLIENT_UPDATE, PATCH_PORT, PATCH_UPDATE_OFFER, STATUS_ONLINE, recv_exact  # noqa: E402
from waiting import wait_until  # noqa: E402
import tlskeys  # noqa: E402

WIN, NATIVE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
BIN, NEXT = os.path.join(WIN, "bin"), os.path.join(WIN, "next")
KEY = os.path.join(WIN, "signing", "publisher.key")
PUB = os.path.join(WIN, "signing", "publisher.pub")
KAVD, ACEMAKE = os.path.join(NATIVE, "kavd"), os.path.join(NATIVE, "acemake")
WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"


def run(*cmd, timeout=120, **kw):
    """Runs to the end; output through a file, since programs Wine starts on the side (its
    services) can hold a pipe open long after the program itself has ended."""
    with tempfile.TemporaryFile() as out:
        r = subprocess.run(list(map(str, cmd)), stdout=out, stderr=subprocess.STDOUT, timeout=timeout,
                           text=True, **kw)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return subprocess.CompletedProcess(r.args, r.returncode, text, text)


def kavprobe(*args, timeout=120):
    r = run(WINE, os.path.join(BIN, "kavprobe.exe"), *args, timeout=timeout)
    return r.returncode, (r.stdout + r.stderr).replace("\r", "").strip()


def patchprobe(*args, timeout=200):
    r = run(WINE, os.path.join(BIN, "patchprobe.exe"), *args, timeout=timeout)
    return r.returncode, (r.stdout + r.stderr).replace("\r", "").strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_taken(port):
    """True when something listens there (connections waiting out TIME-WAIT do not count)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return False
        except OSError:
            return True


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


def same(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


class Updates(unittest.TestCase):
    def setUp(self):
        if port_taken(PATCH_PORT):
            self.skipTest(f"port {PATCH_PORT} is in use")
        for p in (KAVD, ACEMAKE, KEY, os.path.join(NEXT, "KAV.exe"), os.path.join(NEXT, "KAVPatch.exe")):
            self.assertTrue(os.path.exists(p), f"{p} is missing (build patchprobe and the native tools)")
        if kavprobe("status")[0] == 0:
            kavprobe("close")
        self.tmp = tempfile.mkdtemp(prefix="kav-patch-e2e-")
        self.data = os.path.join(self.tmp, "kavd")
        self.folder = os.path.join(self.tmp, "client")
        self.port = free_port()
        self.keys = tlskeys.make(os.path.join(self.tmp, "keys"), "127.0.0.1")
        self.server = None
        self.client = None
        os.makedirs(self.folder)
        for name in os.listdir(BIN):
            if name.lower().endswith(".dll") or name in ("KAV.exe", "KAVPatch.exe", "KAVSP.EXE", "web.pal"):
                shutil.copy(os.path.join(BIN, name), self.folder)
        shutil.copytree(os.path.join(BIN, "skins"), os.path.join(self.folder, "skins"))
        self.number = self.member("update12")
        self.write("KAV.ini", f"[Server]\n1=127.0.0.1\nPort={self.port}\nKey={self.keys[2]}\n[User]\nID={self.number}\nPW=update12\n")
        self.write("KAVPatch.ini", "[Servers]\n1=127.0.0.1\n")

    def tearDown(self):
        patchprobe("cancel")
        patchprobe("gone", 20)
        if kavprobe("status")[0] == 0:
            kavprobe("close")
        if self.client and self.client.poll() is None:
            self.client.wait(30)
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait(10)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def admin(self, *args, stdin=""):
        return run(KAVD, "admin", "--data", self.data, *args, input=stdin)

    def member(self, password):
        r = self.admin("create", "--nick", "updater", stdin=password + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        return int([w for w in r.stdout.split() if w.isdigit()][0])

    def pack(self, name, files, kind, build):
        """An archive of the given files (target name: source path or bytes), and the
        publisher's signature over its statement as that kind and build."""
        src = os.path.join(self.tmp, name + "-src")
        os.makedirs(src)
        for target, source in files.items():
            if isinstance(source, bytes):
                with open(os.path.join(src, target), "wb") as f:
                    f.write(source)
            else:
                shutil.copy(source, os.path.join(src, target))
        archive, sig = os.path.join(self.tmp, name + ".ace"), os.path.join(self.tmp, name + ".sig")
        statement = os.path.join(self.tmp, name + ".msg")
        self.assertEqual(run(ACEMAKE, archive, src).returncode, 0)
        self.assertEqual(run(ACEMAKE, "--statement", kind, build, archive, statement).returncode, 0)
        self.assertEqual(run("openssl", "dgst", "-sha256", "-sign", KEY, "-out", sig, statement).returncode, 0)
        return archive, sig

    def publish(self, patcher=False, client=None, build=147, extra=None):
        files = {"KAV.exe": client or os.path.join(NEXT, "KAV.exe")}
        files.update(extra or {})
        archive, sig = self.pack("client", files, "client", build)
        args = ["release", "--publisher-key", PUB, "--client-build", str(build), "--client", archive,
                "--client-sig", sig]
        if patcher:
            p_archive, p_sig = self.pack("patcher", {"KAVPatch.exe": os.path.join(NEXT, "KAVPatch.exe")}, "patcher", 37)
            args += ["--patcher-build", "37", "--patcher", p_archive, "--patcher-sig", p_sig]
        r = self.admin(*args)
        self.assertEqual(r.returncode, 0, r.stderr)

    def start_kavd(self):
        self.server = subprocess.Popen([KAVD, "--port", str(self.port), "--patch-port", str(PATCH_PORT),
                                        "--data", self.data, "--hash-iterations", "1000", "--quiet"]
                                       + tlskeys.args(*self.keys[:2]),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: listening(PATCH_PORT) and listening(self.port), 20, interval=0.1))

    def start(self, env=None):
        self.start_kavd()
        self.client = subprocess.Popen([WINE, os.path.join(self.folder, "KAV.exe")], cwd=self.folder,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=dict(os.environ, **(env or {})))
        rc, text = kavprobe("box", "Out-dated version.", "Yes", 60)
        self.assertEqual(rc, 0, text)

    def assert_new_client_signs_in(self):
        rc, text = patchprobe("box", "Launch KAV", "Yes", 180)
        self.assertEqual(rc, 0, text)
        self.assertEqual(patchprobe("gone", 30)[0], 0)
        rc, out = kavprobe("wait-status", STATUS_ONLINE, 60)
        self.assertEqual(rc, 0, f"the updated client did not sign in: {out}")
        self.assertTrue(same(os.path.join(self.folder, "KAV.exe"), os.path.join(NEXT, "KAV.exe")))
        for left in ("update.tmp", "Patch.tmp", "update.stage", "patcher.stage", "KAV.exe.kavold"):
            self.assertFalse(os.path.exists(os.path.join(self.folder, left)), left)

    def test_1_client_update_installs_and_the_new_client_signs_in(self):
        self.publish()
        self.start()
        self.assert_new_client_signs_in()

    def test_2_patcher_update_brings_the_new_patcher_back_first(self):
        self.publish(patcher=True)
        self.start()
        rc, text = patchprobe("box", "KAVPatch", "OK", 60)
        self.assertEqual(rc, 0, text)
        self.assertIn("This patcher is out of date", text)
        # KAVSP installs the new patcher and starts it; it then brings the client update.
        self.assert_new_client_signs_in()
        self.assertTrue(same(os.path.join(self.folder, "KAVPatch.exe"), os.path.join(NEXT, "KAVPatch.exe")))

    def test_3_a_changed_archive_is_refused_and_the_client_is_untouched(self):
        self.publish()
        path = os.path.join(self.data, "release", "client.ace")
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            b = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([b[0] ^ 0x01]))
        self.start()
        rc, status = patchprobe("status", "Nothing was installed", 120)
        self.assertEqual(rc, 0, status)
        # Tried again, it fails the same way; given up, the client that started it runs again.
        for button in ("Retry", "Cancel"):
            rc, text = patchprobe("box", "KAVPatch", button, 120)
            self.assertEqual(rc, 0, text)
            self.assertIn("not signed by the publisher", text)
        rc, text = kavprobe("box", "Out-dated version.", "No", 60)
        self.assertEqual(rc, 0, f"the old client did not start again: {text}")
        self.assertTrue(same(os.path.join(self.folder, "KAV.exe"), os.path.join(BIN, "KAV.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "update.tmp")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "update.stage")))


    def test_4_an_older_signed_release_replayed_is_refused(self):
        # A release the publisher really signed, for a build below the installed one: what a
        # man in the path of the patch connection could serve from an old release day.
        with open(os.path.join(BIN, "KAV.exe"), "rb") as f:
            program = f.read()
        tag = b"KAVbuild" + struct.pack("<II", 146, 146 ^ 0xFFFFFFFF)
        self.assertEqual(program.count(tag), 1)
        older = program.replace(tag, b"KAVbuild" + struct.pack("<II", 140, 140 ^ 0xFFFFFFFF))
        self.publish(client=older, build=140)
        self.start_kavd()
        patcher = subprocess.Popen([WINE, os.path.join(self.folder, "KAVPatch.exe")], cwd=self.folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(patchprobe("status", "Nothing was installed", 120)[0], 0)
        rc, text = patchprobe("box", "KAVPatch", "Cancel", 30)
        self.assertEqual(rc, 0, text)
        self.assertIn("offered KAV build 140, but build 146 is installed", text)
        patcher.wait(30)
        self.assertTrue(same(os.path.join(self.folder, "KAV.exe"), os.path.join(BIN, "KAV.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "update.tmp")))


    def test_5_a_power_cut_in_the_middle_of_a_commit_is_rolled_back_at_the_next_start(self):
        self.publish(extra={"readme.txt": b"new in this release\r\n"})
        # The patcher started by this client ends at once after its third rename, as at a power
        # cut: every file moved in, the journal not yet saying committed.
        self.start(env={"KAV_TEST_CUT_COMMIT_AFTER": "3"})
        path = lambda name: os.path.join(self.folder, name)  # noqa: E731
        self.assertTrue(wait_until(lambda: os.path.exists(path("update.journal")), 180, interval=0.2),
                        "the patcher never began its commit")
        self.assertEqual(patchprobe("gone", 60)[0], 0)
        if self.client.poll() is None:
            self.client.wait(30)
        self.assertTrue(os.path.exists(path("update.journal")), "the commit was not cut in the middle")
        self.assertTrue(os.path.exists(path("KAV.exe.kavold")))
        self.assertTrue(same(path("KAV.exe"), os.path.join(NEXT, "KAV.exe")))
        self.assertTrue(os.path.exists(path("readme.txt")))
        # The next start of KAV (the half-installed new one) puts the old client back whole and
        # runs it; it is out of date, so it offers the update again.
        self.client = subprocess.Popen([WINE, path("KAV.exe")], cwd=self.folder,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rc, text = kavprobe("box", "Out-dated version.", "No", 90)
        self.assertEqual(rc, 0, f"{text} {sorted(os.listdir(self.folder))}")
        self.assertTrue(same(path("KAV.exe"), os.path.join(BIN, "KAV.exe")))
        for left in ("update.journal", "KAV.exe.kavold", "readme.txt", "update.stage"):
            self.assertFalse(os.path.exists(path(left)), left)


class FakePatchServer:
    """A patch server on loopback that follows a script, for what kavd never does: stall in
    the middle of a stream, send more than it announced, or offer an update unsigned."""

    def __init__(self, offer, stream, stall, keys, offers=1):
        self.offer, self.stream, self.stall, self.offers = offer, stream, stall, offers
        self.heard = []  # the packet types the patcher sent
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(keys[0], keys[1])
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PATCH_PORT))
        self.listener.listen(2)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def packet(self, conn):
        kind, length = struct.unpack("<HH", recv_exact(conn, 4))
        recv_exact(conn, length)
        self.heard.append(kind)
        return kind

    def serve(self):
        self.listener.settimeout(60)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(60)
        try:
            conn = self.tls.wrap_socket(conn, server_side=True)
            if self.packet(conn) == 1065:
                conn.sendall(struct.pack("<HH", PATCH_CLIENT_UPDATE, 0))
            if self.packet(conn) == 1080:
                conn.sendall((struct.pack("<HH", PATCH_UPDATE_OFFER, len(self.offer)) + self.offer) * self.offers)
            if self.packet(conn) == 1100:
                conn.sendall(self.stream)
            if self.stall:
                self.done.wait(60)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def close(self):
        self.done.set()
        self.listener.close()
        self.thread.join(10)


# A build above the installed client's, as the offer's last field.
NEWER = struct.pack("<I", 147)


class PatcherAgainstAFakeServer(unittest.TestCase):
    """KAVPatch started on its own, as the client starts it, against a scripted server."""

    def setUp(self):
        if port_taken(PATCH_PORT):
            self.skipTest(f"port {PATCH_PORT} is in use")
        self.tmp = tempfile.mkdtemp(prefix="kav-patch-fake-")
        for name in ("KAVPatch.exe", "unace.dll", "KAV.exe"):
            shutil.copy(os.path.join(BIN, name), self.tmp)
        self.keys = tlskeys.make(os.path.join(self.tmp, "keys"), "127.0.0.1")
        # A server that stops sending is given up on after two seconds here, not a minute.
        with open(os.path.join(self.tmp, "KAVPatch.ini"), "w", newline="") as f:
            f.write(f"[Servers]\r\n1=127.0.0.1\r\n[Server]\r\nKey={self.keys[2]}\r\n[Patch]\r\nStallTimeout=2\r\n")
        self.server = None
        self.patcher = None

    def tearDown(self):
        patchprobe("cancel")
        patchprobe("gone", 20)
        if self.patcher:
            try:
                self.patcher.wait(30)
            except subprocess.TimeoutExpired:
                self.patcher.kill()
                self.patcher.wait(10)
        if self.server:
            self.server.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_patcher(self, offer, stream, stall=False, offers=1):
        self.server = FakePatchServer(offer, stream, stall, self.keys, offers)
        self.patcher = subprocess.Popen([WINE, os.path.join(self.tmp, "KAVPatch.exe")], cwd=self.tmp,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_cancel_during_the_download_leaves_no_archive(self):
        # No stall time-out here: the member cancels first.
        with open(os.path.join(self.tmp, "KAVPatch.ini"), "w", newline="") as f:
            f.write(f"[Servers]\r\n1=127.0.0.1\r\n[Server]\r\nKey={self.keys[2]}\r\n")
        self.run_patcher(struct.pack("<I", 100000) + b"\x01" * 64 + NEWER, b"\x00" * 3000, stall=True)
        rc, status = patchprobe("status", "KB of 97.66KB Total", 60)
        self.assertEqual(rc, 0, status)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "update.tmp")))
        self.assertEqual(patchprobe("cancel")[0], 0)
        self.assertEqual(patchprobe("gone", 30)[0], 0)
        self.assertEqual(self.patcher.wait(30), 0)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "update.tmp")))

    def test_a_server_that_cannot_prove_its_key_gets_no_request(self):
        other = tlskeys.make(os.path.join(self.tmp, "other"), "127.0.0.1")
        with open(os.path.join(self.tmp, "KAVPatch.ini"), "w", newline="") as f:
            f.write(f"[Servers]\r\n1=127.0.0.1\r\n[Server]\r\nKey={other[2]}\r\n")
        self.run_patcher(struct.pack("<I", 3000) + b"\x01" * 64, b"\x00" * 3000)
        rc, box = patchprobe("box", "KAV server not verified", "OK", 60)
        self.assertEqual(rc, 0, box)
        self.assertIn("The KAV server's identity could not be verified", box)
        rc, status = patchprobe("status", "Could not connect to Patch Server.", 30)
        self.assertEqual(rc, 0, status)
        self.assertEqual(self.server.heard, [], "not even the update request")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "update.tmp")))

    def test_what_cannot_be_a_signed_update_is_refused_before_install(self):
        cases = [
            ("unsigned offer", struct.pack("<I", 3000), b"\x00" * 3000, "not signed"),
            ("more bytes than announced", struct.pack("<I", 3000) + b"\x01" * 64 + NEWER, b"\x00" * 3500,
             "larger than announced"),
            ("size above the cap", struct.pack("<I", 0x7FFFFFFF) + b"\x01" * 64, b"", "larger than any update"),
            ("bad signature", struct.pack("<I", 3000) + b"\x01" * 64 + NEWER, b"\x00" * 3000, "not signed by the publisher"),
            ("no build named", struct.pack("<I", 3000) + b"\x01" * 64, b"\x00" * 3000, "did not say which build"),
            ("a server that stops sending", struct.pack("<I", 100000) + b"\x01" * 64 + NEWER, b"\x00" * 3000,
             "stopped answering"),
            ("a second offer", struct.pack("<I", 3000) + b"\x01" * 64 + NEWER, b"", "offered a second update"),
        ]
        for what, offer, stream, text in cases:
            with self.subTest(what):
                self.run_patcher(offer, stream, stall=text == "stopped answering",
                                 offers=2 if what == "a second offer" else 1)
                rc, box = patchprobe("box", "KAVPatch", "Cancel", 60)
                self.assertEqual(rc, 0, box)
                self.assertIn(text, box)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "update.stage")))
                self.assertTrue(same(os.path.join(self.tmp, "KAV.exe"), os.path.join(BIN, "KAV.exe")))
                patchprobe("cancel")
                self.assertEqual(patchprobe("gone", 30)[0], 0)
                self.patcher.wait(30)
                self.server.close()
                self.server = None
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "update.tmp")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
