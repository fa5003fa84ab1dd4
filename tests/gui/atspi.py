# The installer's window as a screen reader sees it, read through Debian's python3-pyatspi
# over the accessibility bus: the tree as JSON, a press through the Action interface, and
# a wait for the focus event of a named node.
#   atspi.py tree APP            every node: role, name, description, states, bounds
#   atspi.py press APP NAME      DoAction(0) on the node with that name
#   atspi.py focus APP NAME SECONDS [ready-file]   exit 0 when NAME gets object:state-changed:focused
import json
import sys
import threading
import time

import pyatspi
from gi.repository import GLib


def app_named(title, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == title:
                return a
        time.sleep(0.2)
    sys.exit(f"no application named {title!r} on the accessibility bus")


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        c = node.getChildAtIndex(i)
        if c is not None:
            yield from walk(c, depth + 1)


def describe(node, depth):
    states = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    d = {"depth": depth, "role": node.getRoleName(), "name": node.name, "description": node.description, "states": states}
    try:
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        d["bounds"] = [x, y, w, h]
    except NotImplementedError:
        pass
    try:
        d["value"] = node.queryValue().currentValue
    except NotImplementedError:
        pass
    try:
        t = node.queryText()
        d["text"] = t.getText(0, -1)
    except NotImplementedError:
        pass
    try:
        a = node.queryAction()
        d["actions"] = [a.getName(i) for i in range(a.nActions)]
    except NotImplementedError:
        pass
    return d


def find(app, name):
    for n, _ in walk(app):
        if n.name == name:
            return n
    sys.exit(f"no node named {name!r}")


def main():
    cmd, title = sys.argv[1], sys.argv[2]
    app = app_named(title)
    if cmd == "tree":
        print(json.dumps([describe(n, d) for n, d in walk(app)], indent=1))
    elif cmd == "press":
        n = find(app, sys.argv[3])
        ok = n.queryAction().doAction(0)
        sys.exit(0 if ok else f"DoAction refused on {sys.argv[3]!r}")
    elif cmd == "focus":
        want, seconds = sys.argv[3], float(sys.argv[4])
        seen = []

        def on(e):
            if e.detail1 == 1 and e.source is not None and e.source.name == want:
                seen.append(e.source.getRoleName())
                pyatspi.Registry.stop()

        pyatspi.Registry.registerEventListener(on, "object:state-changed:focused")
        if len(sys.argv) > 5:
            GLib.timeout_add(300, lambda: open(sys.argv[5], "w").close() or False)
        GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
        pyatspi.Registry.start()
        if not seen:
            sys.exit(f"no focus event for {want!r} within {seconds} s")
        print(seen[0])


main()
