#!/usr/bin/env python3
"""The folders of src/ import only from the folders below them.

  scripts/layers.py   lists every import that runs upward and exits 1 when there is one
                      besides the one written down in the README

The order, top to bottom, is the README's table of folders; `port/` (the authors' tool)
stands beside the installer and may use every folder below `session/`.
"""
import os, re, sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER = ["app", "session", "aftercare", "ui", "update", "game", "fetch", "saves", "engine", "data", "term", "platform", "text", "core"]
# The one upward import: the platform's launchers give back the process host's Command.
ALLOWED = {("platform", "term")}
BESIDE = {"port": ORDER.index("aftercare")}  # port may use what aftercare may use


def rank(folder):
    return BESIDE[folder] if folder in BESIDE else ORDER.index(folder)


def main():
    src = os.path.join(top, "src")
    bad, unknown = [], set()
    for root, _, files in os.walk(src):
        rel = os.path.relpath(root, src)
        if rel == ".":
            continue
        here = rel.split(os.sep)[0]
        if here not in ORDER and here not in BESIDE:
            unknown.add(here)
            continue
        for f in files:
            path = os.path.join(root, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = re.match(r'\s*#\s*include\s+"([^"/]+)/', line)
                    if not m:
                        continue
                    there = m.group(1)
                    if there == here or (there not in ORDER and there not in BESIDE):
                        continue
                    if there in BESIDE or (rank(there) <= rank(here) and (here, there) not in ALLOWED):
                        bad.append(f"{os.path.relpath(path, top)}:{n}: {here}/ imports {there}/")
    for u in sorted(unknown):
        print(f"src/{u}/ is in no layer: add it to scripts/layers.py and the README's table")
    for b in bad:
        print(b)
    return 1 if bad or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
