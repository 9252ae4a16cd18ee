#!/usr/bin/env python3
"""kavd under attack, measured on loopback: how long a member with the right password takes to
sign in, at the real password-hash cost, while strangers flood the server from 20 addresses;
and kavd's memory while its patch port is flooded. Not a test: tools/bench.sh runs it on the
release build and prints the figures beside those measured before the defences.

Usage: flood_bench.py KAVD ACEMAKE [--seconds N]"""
import argparse, multiprocessing, os, random, select, socket, statistics, struct, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "e2e"))
from kavwire import frame, read_frame  # noqa: E402

ADDRESSES = 20          # attacking addresses, 127.0.2.1 and up
PK_LOGIN, PK_LOGIN_REFUSED, PK_LOGIN_ACCEPTED = 1010, 1015, 1020
PK_ADDRESS_REQUEST, PK_BUILD, PK_GREETING, PK_INFO_REQUEST, PK_SIGNUP = 1045, 1065, 1070, 1095, 1205
PATCH_REQUEST, PATCH_SEND, PATCH_STREAM = 1065, 1080, 1100


def connect(port, source, timeout=10):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def greeted(port, source):
    s = connect(port, source)
    s.sendall(frame(PK_BUILD, struct.pack("<I", 146)))
    while read_frame(s)[0] != PK_GREETING:
        pass
    return s


def login(number, password):
    return frame(PK_LOGIN, struct.pack("<i", number) + password.encode().ljust(12, b"\0"))


def signup_record(i):
    r = bytearray(604)
    for offset, text in ((4, "f%d@example.com" % i), (55, "f%d" % i), (128, "pass1")):
        r[offset:offset + len(text)] = text.encode()
    return bytes(r)


def sign_in(port, number, password, source):
    """Seconds from connecting to the acceptance, or None when refused or cut off."""
    start = time.monotonic()
    try:
        s = greeted(port, source)
        s.settimeout(60)
        s.sendall(login(number, password))
        while True:
            kind, _ = read_frame(s)
            if kind in (PK_LOGIN_ACCEPTED, PK_LOGIN_REFUSED):
                s.close()
                return time.monotonic() - start if kind == PK_LOGIN_ACCEPTED else None
    except OSError:
        return None


class Kavd:
    def __init__(self, kavd, data, *extra):
        self.kavd, self.data = kavd, data
        # In clear: the floods measure kavd's defences, not TLS (kavd_bench compares the two).
        self.proc = subprocess.Popen([kavd, "--plain", "--port", "0", "--patch-port", "0", "--data", data, "--quiet"]
                                     + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().rsplit(":", 1)[1])
        self.patch_port = int(self.proc.stdout.readline().rsplit(":", 1)[1])

    def rss_mib(self, key="VmRSS"):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
        return 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def admin(kavd, data, *args, stdin="", iterations=None):
    cmd = [kavd, "admin", "--data", data] + (["--hash-iterations", str(iterations)] if iterations else []) + list(args)
    r = subprocess.run(cmd, input=stdin, capture_output=True, text=True, check=True)
    return r.stdout.strip()


def flooders(target, count, stop, *args):
    """`count` threads running target in a process of their own, so that the measuring side
    never waits for the flood's interpreter lock; stopped by setting `stop`."""
    def run(stopping):
        threads = [threading.Thread(target=target, args=(i, stopping) + args, daemon=True) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    proc = multiprocessing.Process(target=run, args=(stop,), daemon=True)
    proc.start()
    return [proc]


def attacker(i, net=2):
    """The i-th flooder's address; each flood has a /24 of its own, so none inherits the
    failures another left behind."""
    return "127.0.%d.%d" % (net, i % ADDRESSES + 1)


def wrong_passwords(i, stop, port, targets):
    """Guesses against the very members who are about to sign in, as fast as answered."""
    while not stop.is_set():
        try:
            s = greeted(port, attacker(i))
            while not stop.is_set():
                s.sendall(login(random.choice(targets), "wrong%d" % random.randrange(1000)))
                read_frame(s)
        except OSError:
            time.sleep(0.01)


def signups(i, stop, port):
    n = i * 1000000
    while not stop.is_set():
        try:
            s = greeted(port, attacker(i, 3))
            while not stop.is_set():
                n += 1
                s.sendall(frame(PK_SIGNUP, signup_record(n)))
                read_frame(s)
        except OSError:
            time.sleep(0.01)


def requests(i, stop, port, members, counter):
    """A signed-in member asking for addresses and records at line rate, reading every answer."""
    number, password = members[i % len(members)]
    burst = b"".join(frame(PK_ADDRESS_REQUEST if k % 2 else PK_INFO_REQUEST, struct.pack("<I", 10000 + k % 50))
                     for k in range(4096))
    while not stop.is_set():
        try:
            s = greeted(port, attacker(i, 4))
            s.sendall(login(number, password))
            while read_frame(s)[0] not in (PK_LOGIN_ACCEPTED, PK_LOGIN_REFUSED):
                pass
            s.setblocking(False)
            pending = memoryview(burst)
            while not stop.is_set():
                r, w, _ = select.select([s], [s], [], 0.1)
                if r:
                    got = s.recv(1 << 16)
                    if not got:
                        raise ConnectionError("dropped")
                    counter[0] += len(got)
                if w:
                    pending = pending[s.send(pending):]
                    if not pending:
                        pending = memoryview(burst)
        except OSError:
            counter[1] += 1
            time.sleep(0.05)


def measure(name, port, victims, setup, seconds, before):
    """Starts the flood, lets it run a while, then signs in fresh members one by one."""
    stop = multiprocessing.Event()
    threads = setup(stop)
    time.sleep(min(3.0, seconds / 3))
    times, failed = [], 0
    deadline = time.monotonic() + seconds
    for k, (number, password) in enumerate(victims):
        if time.monotonic() > deadline and k >= 3:
            break
        t = sign_in(port, number, password, "127.0.9.%d" % (k + 1))
        if t is None:
            failed += 1
        else:
            times.append(t)
        time.sleep(0.5)
    stop.set()
    for t in threads:
        t.join(10)
        if t.is_alive():
            t.terminate()
    figure = ("median %.2f s, longest %.2f s" % (statistics.median(times), max(times))) if times else "none got in"
    print("  %-34s %d of %d members signed in: %s   (before: %s)" %
          (name + ":", len(times), len(times) + failed, figure, before))
    print("  %-34s %s" % ("", " ".join("%.2f" % t for t in times)))
    sys.stdout.flush()


def patch_flood(kavd, acemake, tmp):
    """Connections that ask for an 8 MiB archive and never read it, and idle ones, from 20 addresses."""
    data = os.path.join(tmp, "patch-data")
    src = os.path.join(tmp, "release-src")
    os.makedirs(src)
    with open(os.path.join(src, "KAV.exe"), "wb") as f:
        # Incompressible, so the archive is 8 MiB too, with the build tag a program carries.
        f.write(os.urandom(4 << 20) + b"KAVbuild" + struct.pack("<II", 146, ~146 & 0xFFFFFFFF) + os.urandom(4 << 20))
    archive, key, pub, statement, sig = (os.path.join(tmp, n) for n in
                                         ("client.ace", "key.pem", "key.pub", "client.msg", "client.sig"))
    subprocess.run([acemake, archive, src], check=True, capture_output=True)
    subprocess.run([acemake, "--statement", "client", "146", archive, statement], check=True, capture_output=True)
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True)
    subprocess.run(["openssl", "ec", "-in", key, "-pubout", "-out", pub], check=True, capture_output=True)
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", sig, statement], check=True)
    admin(kavd, data, "release", "--publisher-key", pub, "--client-build", "146", "--client", archive,
          "--client-sig", sig)
    member = int(admin(kavd, data, "create", "--nick", "patient", stdin="right1\n"))
    server = Kavd(kavd, data)
    try:
        idle = server.rss_mib()
        held = []
        for i in range(2000):
            try:
                s = connect(server.patch_port, attacker(i, 5), timeout=2)
                s.sendall(struct.pack("<HH", PATCH_REQUEST, 4) + struct.pack("<i", 35) +
                          struct.pack("<HH", PATCH_SEND, 0) + struct.pack("<HH", PATCH_STREAM, 0))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                held.append(s)
            except OSError:
                pass
        time.sleep(3)
        during = server.rss_mib()
        t = sign_in(server.port, member, "right1", "127.0.9.200")
        print("  patch port: %d connections asking for an 8 MiB archive and not reading it;"
              " kavd RSS %.0f MiB idle, %.0f MiB during, peak %.0f MiB   (before: 1,802 MiB with 200)" %
              (len(held), idle, during, server.rss_mib("VmHWM")))
        print("  a member's first sign-in meanwhile: %s" % ("%.2f s" % t if t is not None else "refused"))
        for s in held:
            s.close()
    finally:
        server.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kavd")
    p.add_argument("acemake")
    p.add_argument("--seconds", type=float, default=12)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        os.makedirs(data, mode=0o700)
        # Victims at the real hash cost (kavd's default), each signing in once so that every
        # figure is a full password check; the flood's own members at a cheap one.
        victims = [(int(admin(a.kavd, data, "create", "--nick", "v%d" % i, stdin="right%d\n" % i)), "right%d" % i)
                   for i in range(24)]
        crowd = [(int(admin(a.kavd, data, "create", "--nick", "c%d" % i, stdin="crowd%d\n" % i, iterations=1000)),
                  "crowd%d" % i) for i in range(50)]
        server = Kavd(a.kavd, data)
        try:
            print("== kavd under attack: a member's first sign-in (full check at the real hash cost)"
                  " while 20 addresses flood ==")
            measure("quiet server", server.port, victims[0:3], lambda stop: [], 3, "-")
            measure("wrong-password storm", server.port, victims[3:9],
                    lambda stop: flooders(wrong_passwords, 40, stop, server.port, [n for n, _ in victims]),
                    a.seconds, "129 s")
            measure("sign-up storm", server.port, victims[9:15],
                    lambda stop: flooders(signups, 40, stop, server.port), a.seconds, "over 300 s")
            counter = multiprocessing.Array("d", 2)
            measure("1045/1095 flood by 50 members", server.port, victims[15:21],
                    lambda stop: flooders(requests, 50, stop, server.port, crowd, counter), a.seconds,
                    "median 0.41 s on SQLite")
            print("  (the 50 flooding members read %.1f MiB of answers and were dropped %d times)" %
                  (counter[0] / 1048576, counter[1]))
            print("  kavd RSS after the floods: %.0f MiB, peak %.0f MiB" % (server.rss_mib(), server.rss_mib("VmHWM")))
        finally:
            server.stop()
        patch_flood(a.kavd, a.acemake, tmp)


main()
