#!/usr/bin/env python3
"""Two kavd nodes on one PostgreSQL database (a throwaway cluster of this run's own), and two
members under Wine on hosts of their own, each signed in to a different node: what they see
must not depend on the node they reached.

usage: cluster_e2e.py WIN_BIN_DIR KAVD_BINARY WINE_PREFIX_TEMPLATE [unittest args]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavwire import STATUS_OFFLINE, STATUS_ONLINE, events_in, user_record  # noqa: E402
from netlab import Lab, LabClient, namespaces_or_skip  # noqa: E402
from waiting import wait_until  # noqa: E402
import tlskeys  # noqa: E402

BIN, KAVD, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PORTS = (2600, 2601)




class ClusterLab(Lab):
    """The hub host runs two kavd nodes, one per port, on a shared PostgreSQL store."""

    def start_cluster(self):
        self.pg = os.path.join(self.tmp, "pg")
        subprocess.run([os.path.join(TOP, "tools", "pgtest.sh"), "start", self.pg], check=True,
                       capture_output=True, text=True, timeout=120)
        with open(os.path.join(self.pg, "url")) as f:
            admin_url = f.read().strip()
        subprocess.run(["psql", admin_url, "-qc", "CREATE DATABASE kavd_cluster;"], check=True,
                       capture_output=True, timeout=60)
        self.store = admin_url.replace("/postgres?", "/kavd_cluster?")
        self.key = os.path.join(self.tmp, "signin.key")
        self.node_logs = []
        cert, key, self.pin = tlskeys.make(os.path.join(self.tmp, "keys"), self.addr(1))
        for i, port in enumerate(PORTS):
            log = open(os.path.join(self.tmp, f"node{i}.log"), "w")
            self.node_logs.append(log)
            proc = subprocess.Popen(["ip", "netns", "exec", self.hub, self.kavd, "--listen", self.addr(1),
                                     "--port", str(port), "--data", os.path.join(self.tmp, f"node{i}"),
                                     "--store", self.store, "--signin-key-file", self.key,
                                     "--hash-iterations", "1000"] + tlskeys.args(cert, key),
                                    stdout=log, stderr=subprocess.STDOUT)
            self.procs.append(proc)

            def listening(port=port):
                return self.ns(self.hub, "bash", "-c", f"exec 3<>/dev/tcp/{self.addr(1)}/{port}",
                               check=False).returncode == 0
            if not wait_until(listening, 30):
                raise RuntimeError(f"kavd node {i} did not start")

    def admin(self, *args, stdin=""):
        return subprocess.run([self.kavd, "admin", "--data", os.path.join(self.tmp, "admin"), "--store", self.store,
                               "--signin-key-file", self.key, *map(str, args)], input=stdin,
                              capture_output=True, text=True, timeout=60)

    def close(self):
        # The nodes go first (super().close()), the database after them; the lab's folder,
        # which holds the database's record of where it runs, is removed last.
        pg = getattr(self, "pg", None)
        tmp, self.tmp = self.tmp, tempfile.mkdtemp(prefix="kav-lab-rest-")
        try:
            super().close()
        finally:
            for log in getattr(self, "node_logs", []):
                log.close()
            if pg:
                subprocess.run([os.path.join(TOP, "tools", "pgtest.sh"), "stop", pg], capture_output=True)
            shutil.rmtree(tmp, ignore_errors=True)


class NodeClient(LabClient):
    def write_ini(self, number, password, x=100, port=2600):
        text = (f"[Server]\r\n1={self.lab.addr(1)}\r\nPort={port}\r\nKey={self.lab.pin}\r\n[User]\r\nID={number}\r\nPW={password}\r\n"
                f"[Window]\r\nx={x}\r\ny=40\r\nh=500\r\n")
        with open(os.path.join(self.folder, "KAV.ini"), "w", newline="") as f:
            f.write(text)


class TwoNodes(unittest.TestCase):
    """Alpha signs in to node 0, Bravo to node 1. Every scenario first brings the shared lab to
    the state it needs (ready)."""

    @classmethod
    def setUpClass(cls):
        namespaces_or_skip()
        cls.lab = ClusterLab(BIN, KAVD, PREFIX)
        try:
            cls.lab.start_cluster()
            cls.na = cls.lab.member("alpha123", "Alpha")
            cls.nb = cls.lab.member("bravo123", "Bravo")
            cls.a = NodeClient(cls.lab, "a", 2)
            cls.b = NodeClient(cls.lab, "b", 3)
            cls.a.write_ini(cls.na, "alpha123", port=PORTS[0])
            cls.b.write_ini(cls.nb, "bravo123", x=420, port=PORTS[1])
            cls.a.write_list([user_record(cls.nb, "Bravo")])
            cls.b.write_list([user_record(cls.na, "Alpha")])
        except Exception:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def ready(self):
        for client in (self.a, self.b):
            if not client.running():
                client.start()
            for _ in range(5):
                if client.probe("confirm", 0)[0] != 0:
                    break
            rc, status = client.probe("status")
            if rc != 0 or status != str(STATUS_ONLINE):
                client.probe("command", 9)  # back online after a scenario that signed it off
            self.wait_status(client, STATUS_ONLINE)
        # Each sees the other online: the address each node gives is the other node's member's.
        self.wait_row(self.a, "green", 75)
        self.wait_row(self.b, "green", 75)

    def wait_status(self, client, code, seconds=30):
        rc, out = client.probe("wait-status", code, seconds)
        self.assertEqual(rc, 0, f"{client.name}: status {out}, wanted {code}")

    def wait_row(self, client, colour, seconds):
        seen = [""]

        def shows():
            seen[0] = client.probe("row-colour", 0)[1]
            return seen[0] == colour
        self.assertTrue(wait_until(shows, seconds, interval=1), f"{client.name}'s row is {seen[0]}, not {colour}")

    def test_members_on_two_nodes_see_each_other_and_talk(self):
        self.ready()
        rc, out = self.a.probe("compose", self.nb, "across the nodes")
        self.assertEqual((rc, out), (0, "Message delivered."))
        wait_until(lambda: events_in(self.b.file("Data", f"{self.na}.tmp") or b""), 10)
        self.assertEqual(events_in(self.b.file("Data", f"{self.na}.tmp") or b""),
                         [(1060, self.na, "across the nodes")])
        self.b.probe("show-next")

    def test_a_message_stored_while_offline_arrives_on_the_other_node(self):
        self.ready()
        self.b.stop()
        r = self.lab.admin("message", self.nb, "kept", "for", "Bravo")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "stored"), r.stderr)
        self.b.start()
        self.wait_status(self.b, STATUS_ONLINE)
        # Shown as the server's: caption, sender, text.
        shown = wait_until(lambda: (lambda r: r[1] if r[0] == 0 else None)(self.b.probe("show-next")), 15)
        self.assertEqual(shown, "System Message\nKAV Server\nkept for Bravo")

    def test_a_broadcast_reaches_both_nodes(self):
        self.ready()
        r = self.lab.admin("broadcast", "Cluster", "maintenance")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "2"), r.stderr)
        for client in (self.a, self.b):
            rc, text = client.probe("box", "Message from KAV Server", "OK", 20)
            self.assertEqual(rc, 0, f"{client.name}: {text}")
            self.assertIn("Cluster maintenance", text)

    def test_a_sign_in_on_node_1_ends_the_session_on_node_0(self):
        self.ready()
        # Bravo's host signs in with Alpha's account on node 1; Alpha (node 0) is told why.
        self.b.stop()
        self.addCleanup(self.b.write_ini, self.nb, "bravo123", 420, PORTS[1])
        self.addCleanup(self.b.stop)
        self.b.write_ini(self.na, "alpha123", x=420, port=PORTS[1])
        self.b.start()
        self.wait_status(self.b, STATUS_ONLINE)
        rc, text = self.a.probe("box", "KAV", "OK", 30)
        self.assertEqual(rc, 0, text)
        self.assertIn("signed in from another computer", text)
        self.wait_status(self.a, STATUS_OFFLINE, 10)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
