#!/usr/bin/env python3
"""Screenshots of the search results, the member information window and the communication log
for the README: kavd and two clients on test hosts (as the end-to-end tests run them), a few
members to find, messages both ways, each window cut out of the virtual display.

Needs root (network namespaces), build/native (kavd) and build/win64 (KAV.exe, kavprobe.exe).
Run under tools/with-display.sh:

    tools/with-display.sh python3 tools/find_shots.py [build folder]   # writes docs/screenshot-*.png
"""
import os
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "client", "e2e"))
from netlab import Lab, LabClient  # noqa: E402
from waiting import wait_until  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
docs = os.path.join(top, "docs")


def must(client, *args):
    rc, out = client.probe(*args)
    if rc != 0:
        raise RuntimeError(f"kavprobe {' '.join(map(str, args))}: {out}")
    return out


def shoot(client, window_class, name):
    x, y, w, h = must(client, "rect", window_class).split()
    path = os.path.join(docs, f"screenshot-{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    print("wrote", os.path.relpath(path, top))


def create(lab, password, nick, email="", first="", last=""):
    r = lab.admin("create", "--nick", nick, "--email", email, "--first", first, "--last", last, stdin=password + "\n")
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return int(r.stdout.split()[0])


lab = Lab(os.path.join(build, "win64", "bin"), os.path.join(build, "native", "bin", "kavd"),
          os.path.join(build, "wineprefix"))
try:
    lab.start_kavd()
    na = create(lab, "alpha123", "Alpha", "alpha@example.org", "Alan", "Park")
    nb = create(lab, "bravo123", "Bravo", "bravo@example.org", "Bea", "Vo")
    for nick, first, last in (("Bandit", "Ben", "Ross"), ("Blaze", "Bo", "Lind"), ("Boomer", "Bill", "Ash"),
                              ("Bjorn", "Bjorn", "Dahl")):
        create(lab, "other123", nick, "", first, last)
    a, b = LabClient(lab, "a", 2), LabClient(lab, "b", 3)
    a.write_ini(na, "alpha123", x=40)
    b.write_ini(nb, "bravo123", x=900)
    a.write_list([])
    b.write_list([])
    a.start()
    b.start()
    for c in (a, b):
        must(c, "wait-status", 300, 30)
    must(a, "find", "email", "bravo@example.org", "add")
    wait_until(lambda: a.probe("row-colour", 0)[1] == "green", 75, interval=0.5)
    must(a, "compose", nb, "Ready for the ladder match tonight?")
    must(b, "compose", na, "Sure, 9pm on the usual server.")
    must(a, "compose", nb, "Great, bring the new map.")
    must(b, "compose", na, "Already downloading it :)")

    must(a, "find", "nick", "b", "keep")
    shoot(a, "#32770", "search")
    must(a, "wizard-cancel")

    must(a, "contact-window", 0, 61)
    shoot(a, "KAVUInfo", "info")
    must(a, "info")

    must(a, "contact-window", 0, 62)
    must(a, "log-tab", 2)
    shoot(a, "KAVUHist", "log")
    must(a, "log-close")
finally:
    lab.close()
