#!/usr/bin/env python3
"""Steam's shortcuts.vdf through Debian's python3-vdf, a reader written outside this project.

usage: steam_vdf.py seed FILE EXE          a list with someone else's shortcut, and an old one
                                           of ours (EXE) with the player's launch options
       steam_vdf.py check FILE SEED_FILE NAME=EXE...   our shortcuts are there, as Steam reads them
       steam_vdf.py start FILE NAME           starts the shortcut as Steam does: its Exe itself, in
                                           StartDir, with LaunchOptions; prints the exit code or error
"""
import sys
import zlib

import vdf

FOREIGN = {
    "appid": -1234567890, "AppName": "Someone Else's Game", "Exe": '"/opt/other/run"', "StartDir": '"/opt/other/"',
    "icon": "", "ShortcutPath": "", "LaunchOptions": "--windowed", "IsHidden": 0, "AllowDesktopConfig": 1,
    "AllowOverlay": 1, "OpenVR": 0, "Devkit": 0, "DevkitGameID": "", "DevkitOverrideAppID": 0,
    "LastPlayTime": 1700000000, "FlatpakAppID": "", "tags": {"0": "Favorites", "1": "Retro"},
}


def appid(exe, name):
    return zlib.crc32(('"' + exe + '"' + name).encode()) | 0x80000000


def signed(u):
    return u - (1 << 32) if u >= 1 << 31 else u


def seed(path, exe):
    old = {"appid": 5, "AppName": "An Old Name", "Exe": '"' + exe + '"', "StartDir": '"/nowhere"', "icon": "",
           "LaunchOptions": "-fast", "tags": {"0": "Mine"}}
    data = {"shortcuts": {"0": FOREIGN, "1": old}}
    with open(path, "wb") as f:
        f.write(vdf.binary_dumps(data))


def fail(msg):
    print(msg)
    sys.exit(1)


def check(path, seeded, pairs):
    with open(path, "rb") as f:
        got = vdf.binary_loads(f.read())["shortcuts"]
    before = {}
    if seeded != "-":
        with open(seeded, "rb") as f:
            before = vdf.binary_loads(f.read())["shortcuts"]
    # Someone else's entries are exactly as they were.
    for k, e in before.items():
        if not e["Exe"].startswith('"/opt/'):
            continue
        if got.get(k) != e:
            fail(f"entry {k} changed: {got.get(k)!r}")
    for pair in pairs:
        name, exe = pair.split("=", 1)
        mine = [(k, e) for k, e in got.items() if e.get("Exe") == '"' + exe + '"']
        if len(mine) != 1:
            fail(f"{len(mine)} entries start {exe}")
        k, e = mine[0]
        folder = exe[:max(exe.rfind("/"), exe.rfind("\\"))]
        want = {"AppName": name, "StartDir": '"' + folder + '"'}
        for f, v in want.items():
            if e.get(f) != v:
                fail(f"{f} is {e.get(f)!r}, not {v!r}")
        if e.get("appid") != signed(appid(exe, name)):
            fail(f"appid {e.get('appid')} is not {signed(appid(exe, name))}")
        if "tags" not in e or "LaunchOptions" not in e or "icon" not in e:
            fail(f"fields missing: {sorted(e)}")
        old = before.get(k)
        if old and old.get("Exe") == e["Exe"]:
            # Updated in place: the player's own settings stay.
            if e["LaunchOptions"] != old["LaunchOptions"] or e["tags"] != old["tags"]:
                fail(f"the player's settings went: {e!r}")
        elif e["LaunchOptions"] != "":
            fail("new shortcut with launch options")
        print(appid(exe, name))
    if len(got) != len(before) + sum(1 for p in pairs if not any(
            e["Exe"] == '"' + p.split("=", 1)[1] + '"' for e in before.values())):
        fail(f"{len(got)} entries: {sorted(got)}")


def start(path, name):
    import shlex
    import subprocess
    with open(path, "rb") as f:
        entries = vdf.binary_load(f)["shortcuts"].values()
    found = [e for e in entries if e.get("AppName") == name]
    if len(found) != 1:
        fail(f"{len(found)} shortcuts named {name!r}")
    e = found[0]
    try:
        r = subprocess.run([e["Exe"].strip('"')] + shlex.split(e.get("LaunchOptions", "")), cwd=e["StartDir"].strip('"'),
                           timeout=30)
        print(r.returncode)
    except OSError as err:
        print(err.strerror)


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "start":
        start(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2], sys.argv[3], sys.argv[4:])
