#!/usr/bin/env python3
"""The setup program under Wine: a silent install into a folder, KAV.exe started from there,
then the uninstaller, which removes the program files and keeps the member's data unless
asked to remove it too.

usage: installer_test.py SETUP_EXE WIN_BIN_DIR   (SETUP_EXE is made here when `make dist` has not)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "e2e"))
from waiting import wait_until  # noqa: E402

SETUP, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
PROGRAM_FILES = ["KAV.exe", "KAVPatch.exe", "KAVSP.EXE", "unace.dll", "tether.dll", "web.pal"]


def wine(*args, cwd=None, timeout=180):
    return subprocess.run([WINE, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=timeout)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KAV"


def registered(value):
    """The value of the uninstall entry in the list of installed programs, or None."""
    r = wine("reg", "query", UNINSTALL_KEY, "/v", value, timeout=60)
    if r.returncode != 0:
        return None
    for line in r.stdout.splitlines():
        if line.strip().startswith(value):
            return line.split("REG_SZ", 1)[-1].strip()
    return None


def kavprobe(*args):
    r = wine(os.path.join(BIN, "kavprobe.exe"), *args, timeout=90)
    return r.returncode, (r.stdout + r.stderr).strip()


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Made again when older than what it packs (a setup program left from an earlier build
        # would test yesterday's installer).
        sources = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "kav.nsi")] + \
                  [os.path.join(BIN, n) for n in ("KAV.exe", "KAVPatch.exe")]
        newest = max((os.path.getmtime(f) for f in sources if os.path.exists(f)), default=0)
        stale = not os.path.exists(SETUP) or os.path.getmtime(SETUP) < newest
        if stale and shutil.which("makensis"):
            build = os.path.dirname(os.path.dirname(SETUP))
            # A setup program for this test only: it trusts the build tree's development key.
            subprocess.run(["cmake", "--build", build, "--target", "dist"], capture_output=True, timeout=1200,
                           env=dict(os.environ, KAV_DEV_DIST="1"))

    def setUp(self):
        if not os.path.exists(SETUP):
            self.skipTest(f"{SETUP} could not be made (is nsis installed? tools/setup.sh)")
        self.tmp = tempfile.mkdtemp(prefix="kav-setup-")
        self.target = os.path.join(self.tmp, "KAV")

    def tearDown(self):
        if kavprobe("status")[0] == 0:
            kavprobe("close")
        shutil.rmtree(self.tmp, ignore_errors=True)
        if getattr(self, "windows_target", None):
            shutil.rmtree(self.target, ignore_errors=True)  # in the Wine prefix, not in tmp

    def install(self, default_folder=False):
        r = wine(SETUP, "/S", *([] if default_folder else ["/D=" + windows_path(self.target)]))
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        if default_folder:
            where = registered("InstallLocation")
            self.assertIsNotNone(where, "no entry in the list of installed programs")
            r = wine("winepath", "-u", where, timeout=60)
            self.target, self.windows_target = r.stdout.strip(), where
        for name in PROGRAM_FILES + ["uninstall.exe"]:
            self.assertTrue(os.path.exists(os.path.join(self.target, name)), name)
        self.assertTrue(os.path.isdir(os.path.join(self.target, "skins")))
        # Only what a member runs: the build's tests, probes, fake games and benchmarks stay out.
        programs = sorted(n for n in os.listdir(self.target) if n.lower().endswith(".exe"))
        self.assertEqual(programs, sorted(["KAV.exe", "KAVPatch.exe", "KAVSP.EXE", "uninstall.exe"]))

    def uninstall(self, *options):
        # _?= runs the uninstaller in place and waits for it (else it copies itself and returns).
        where = getattr(self, "windows_target", None) or windows_path(self.target)
        r = wine(os.path.join(self.target, "uninstall.exe"), "/S", *options, "_?=" + where)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])

    def test_silent_install_runs_and_uninstall_keeps_member_data(self):
        self.install()
        with open(os.path.join(self.target, "KAV.ini"), "w", newline="") as f:
            f.write("[Server]\r\n1=127.0.0.1\r\nPort=9\r\n")
        with open(os.path.join(self.target, "list.dat"), "wb") as f:
            f.write(b"\0" * 16)
        with open(os.path.join(self.target, "q2serv.txt"), "a", newline="") as f:
            f.write("10.0.0.5:27910\r\n")
        client = subprocess.Popen([WINE, os.path.join(self.target, "KAV.exe")], cwd=self.target,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: kavprobe("status")[0] == 0, 60, interval=0.5),
                            "KAV.exe did not start from the installed folder")
        finally:
            kavprobe("close")
            client.wait(60)
        self.uninstall()
        for name in PROGRAM_FILES:
            self.assertFalse(os.path.exists(os.path.join(self.target, name)), name)
        self.assertFalse(os.path.exists(os.path.join(self.target, "skins")))
        self.assertTrue(os.path.exists(os.path.join(self.target, "KAV.ini")), "member settings kept")
        self.assertTrue(os.path.exists(os.path.join(self.target, "list.dat")), "contact list kept")
        with open(os.path.join(self.target, "q2serv.txt")) as f:
            self.assertIn("10.0.0.5:27910", f.read(), "the member's server list kept")
        # The folders KAV made at its start and left empty go; none of the member's is touched.
        for made in ("Logs", "Ads"):
            self.assertFalse(os.path.exists(os.path.join(self.target, made)), made)
        self.assertIsNone(registered("UninstallString"), "the entry in the list of installed programs stays")

    def test_installs_per_user_without_elevation_and_registers_its_uninstaller(self):
        # Wine has no UAC to refuse Program Files; what it can show is where the setup program
        # puts KAV by default (the user's own programs folder, which a standard user writes)
        # and the uninstall entry it registers for this user.
        self.install(default_folder=True)
        self.assertTrue(self.target.replace("\\", "/").endswith("AppData/Local/Programs/KAV"), self.target)
        self.assertTrue(os.path.exists(os.path.join(self.target, "KAV.exe")))
        uninstaller = registered("UninstallString")
        self.assertIsNotNone(uninstaller)
        self.assertIn("uninstall.exe", uninstaller)
        self.assertEqual(registered("DisplayName"), "KAV")
        self.uninstall("/REMOVEDATA")
        self.assertFalse(os.path.exists(os.path.join(self.target, "KAV.exe")))
        self.assertIsNone(registered("DisplayName"))

    def test_uninstall_removes_member_data_when_asked(self):
        self.install()
        with open(os.path.join(self.target, "KAV.ini"), "w") as f:
            f.write("[User]\n")
        self.uninstall("/REMOVEDATA")
        self.assertFalse(os.path.exists(os.path.join(self.target, "KAV.ini")))
        self.assertFalse(os.path.exists(os.path.join(self.target, "KAV.exe")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
