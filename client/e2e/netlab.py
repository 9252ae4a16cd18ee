"""Test hosts for end-to-end runs: a hub namespace with a bridge and kavd, and one namespace
per client, each client with its own Wine prefix. Everything is torn down on close(), even
after a failure, and every name carries this run's id so runs never collide."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from waiting import wait_until
import tlskeys

from kavwire import STATUS_ONLINE, user_record  # noqa: F401,E402 (also for the tests that import them from here)

WINE = os.environ.get("KAV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def sh(*cmd, check=True, **kw):
    return subprocess.run(list(map(str, cmd)), check=check, capture_output=True, text=True, **kw)




class Lab:
    def __init__(self, bin_dir, kavd, prefix_template):
        self.bin, self.kavd = bin_dir, kavd
        self.id = f"{os.getpid() % 100000}"
        self.tmp = tempfile.mkdtemp(prefix="kav-lab-")
        self.hub = f"kavhub{self.id}"
        self.nets, self.procs, self.links = [self.hub], [], []
        self.prefix_template = prefix_template
        self.subnet = 10 + (os.getpid() % 200)
        sh("ip", "netns", "add", self.hub)
        self.ns(self.hub, "ip", "link", "set", "lo", "up")
        self.ns(self.hub, "ip", "link", "add", "br0", "type", "bridge")
        self.ns(self.hub, "ip", "addr", "add", self.addr(1) + "/24", "dev", "br0")
        self.ns(self.hub, "ip", "link", "set", "br0", "up")
        self.display = os.environ.get("DISPLAY")

    def addr(self, host):
        return f"10.{self.subnet}.0.{host}"

    def ns(self, name, *cmd, check=True, **kw):
        return sh("ip", "netns", "exec", name, *cmd, check=check, **kw)

    def host(self, name, host_number):
        """A namespace joined to the hub's bridge at 10.x.0.host_number."""
        ns = f"kav{name}{self.id}"
        sh("ip", "netns", "add", ns)
        self.nets.append(ns)
        outer, inner = f"v{name}{self.id}o", f"v{name}{self.id}i"
        sh("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
        sh("ip", "link", "set", outer, "netns", self.hub)
        sh("ip", "link", "set", inner, "netns", ns)
        self.ns(self.hub, "ip", "link", "set", outer, "master", "br0")
        self.ns(self.hub, "ip", "link", "set", outer, "up")
        self.ns(ns, "ip", "link", "set", "lo", "up")
        self.ns(ns, "ip", "addr", "add", self.addr(host_number) + "/24", "dev", inner)
        self.ns(ns, "ip", "link", "set", inner, "up")
        return ns

    def start_kavd(self):
        self.data = os.path.join(self.tmp, "kavd")
        cert, key, self.pin = tlskeys.make(os.path.join(self.tmp, "keys"), self.addr(1))
        cmd = ["ip", "netns", "exec", self.hub, self.kavd, "--listen", self.addr(1), "--port", "2600",
               "--data", self.data, "--hash-iterations", "1000"] + tlskeys.args(cert, key)
        self.kavd_log = open(os.path.join(self.tmp, "kavd.log"), "w")
        self.kavd_proc = subprocess.Popen(cmd, stdout=self.kavd_log, stderr=subprocess.STDOUT)
        self.procs.append(self.kavd_proc)
        listening = lambda: self.ns(self.hub, "bash", "-c", f"exec 3<>/dev/tcp/{self.addr(1)}/2600",  # noqa: E731
                                    check=False).returncode == 0
        if not wait_until(listening, 20):
            raise RuntimeError("kavd did not start")

    def admin(self, *args, stdin=""):
        return subprocess.run([self.kavd, "admin", "--data", self.data, *map(str, args)], input=stdin,
                              capture_output=True, text=True, timeout=60)

    def member(self, password, nick):
        r = self.admin("create", "--nick", nick, stdin=password + "\n")
        if r.returncode != 0:
            raise RuntimeError(r.stderr)
        return int([w for w in r.stdout.split() if w.isdigit()][0])

    def close(self):
        for c in getattr(self, "clients", []):
            try:
                c.kill()
            except Exception:  # noqa: BLE001 - tear everything down whatever fails
                pass
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        for ns in reversed(self.nets):
            sh("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)


class LabClient:
    """One KAV.exe in its own namespace, folder and Wine prefix."""

    def __init__(self, lab, name, host_number):
        self.lab, self.name = lab, name
        self.netns = lab.host(name, host_number)
        self.address = lab.addr(host_number)
        self.folder = os.path.join(lab.tmp, name)
        # What ships beside KAV.exe: skins, palette, sounds.
        assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets")
        shutil.copytree(assets, self.folder)
        os.makedirs(os.path.join(self.folder, "Data"), exist_ok=True)
        self.prefix = os.path.join(lab.tmp, f"prefix-{name}")
        shutil.copytree(lab.prefix_template, self.prefix, symlinks=True)
        self.proc = None
        lab.clients = getattr(lab, "clients", []) + [self]

    def env(self):
        e = dict(os.environ)
        e.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        return e

    def write_ini(self, number, password, x=100):
        text = (f"[Server]\r\n1={self.lab.addr(1)}\r\nPort=2600\r\nKey={self.lab.pin}\r\n[User]\r\nID={number}\r\nPW={password}\r\n"
                f"[Window]\r\nx={x}\r\ny=40\r\nh=500\r\n")
        with open(os.path.join(self.folder, "KAV.ini"), "w", newline="") as f:
            f.write(text)

    def write_list(self, records):
        with open(os.path.join(self.folder, "list.dat"), "wb") as f:
            f.write(b"".join(records))

    def file(self, *parts):
        path = os.path.join(self.folder, *parts)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def run(self, exe, *args, timeout=90):
        """Runs one of the build's probes on this host: (exit code, output)."""
        # Output goes through a file: a Wine service started by this call may keep a pipe open.
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(["ip", "netns", "exec", self.netns, WINE, os.path.join(self.lab.bin, exe),
                                *map(str, args)], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               timeout=timeout, env=self.env())
            out.seek(0)
            return r.returncode, out.read().decode("latin-1").replace("\r", "").strip()

    def probe(self, *args, timeout=90):
        return self.run("kavprobe.exe", *args, timeout=timeout)

    def warm_up(self):
        subprocess.run(["ip", "netns", "exec", self.netns, WINE, "cmd", "/c", "exit"], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)

    def start(self):
        self.warm_up()
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.netns, WINE, os.path.join(self.lab.bin, "KAV.exe")],
                                     cwd=self.folder, env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self.probe("status")[0] == 0, 90, interval=0.5):
            raise RuntimeError(f"client {self.name} did not start")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.probe("close")
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.kill()
        self.proc = None

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True)
        self.proc = None


def namespaces_or_skip():
    """Raises unittest.SkipTest where this machine cannot make network namespaces (needs root)."""
    probe_ns = f"kavcheck{os.getpid()}"
    if subprocess.run(["ip", "netns", "add", probe_ns], capture_output=True).returncode != 0:
        raise unittest.SkipTest("this machine cannot create network namespaces (needs root)")
    subprocess.run(["ip", "netns", "del", probe_ns], capture_output=True)


def two_members(bin_dir, kavd, prefix):
    """kavd and two members, Alpha and Bravo, who list each other, each on a host of their own
    (not started yet): (lab, alpha's number, bravo's number, alpha's client, bravo's client)."""
    lab = Lab(bin_dir, kavd, prefix)
    try:
        lab.start_kavd()
        na = lab.member("alpha123", "Alpha")
        nb = lab.member("bravo123", "Bravo")
        a = LabClient(lab, "a", 2)
        b = LabClient(lab, "b", 3)
        a.write_ini(na, "alpha123")
        b.write_ini(nb, "bravo123", x=420)
        a.write_list([user_record(nb, "Bravo")])
        b.write_list([user_record(na, "Alpha")])
    except Exception:
        lab.close()
        raise
    return lab, na, nb, a, b


class TwoMembersOnline(unittest.TestCase):
    """Test cases on two_members() whose clients are started once for the class (skipped where
    this machine cannot make network namespaces). A subclass names the build's programs in
    MEMBERS = (bin_dir, kavd, prefix) and readies the hosts in prepare_hosts()."""
    MEMBERS = None

    @classmethod
    def prepare_hosts(cls):
        """Called with cls.lab, cls.a and cls.b made, before either client starts."""

    @classmethod
    def setUpClass(cls):
        namespaces_or_skip()
        cls.lab, cls.na, cls.nb, cls.a, cls.b = two_members(*cls.MEMBERS)
        # Closed after the class's tests, or at once when the set-up below fails.
        cls.addClassCleanup(cls.lab.close)
        cls.prepare_hosts()
        cls.a.start()
        cls.b.start()

    def ok(self, result):
        """The output of a probe run that must succeed."""
        rc, out = result
        self.assertEqual(rc, 0, out)
        return out

    def assert_both_online(self):
        """Both clients signed in, and each knows the other's address once the first ping round
        came back (its contact row turns green)."""
        for c in (self.a, self.b):
            rc, out = c.probe("wait-status", STATUS_ONLINE, 30)
            self.assertEqual(rc, 0, out)
        for c in (self.a, self.b):
            deadline = time.time() + 75
            while c.probe("row-colour", 0)[1] != "green" and time.time() < deadline:
                time.sleep(0.5)
            self.assertEqual(c.probe("row-colour", 0)[1], "green", c.name)
