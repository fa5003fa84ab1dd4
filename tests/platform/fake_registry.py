#!/usr/bin/env python3
"""The screen reader's side of AT-SPI for the bridge's tests, with Debian's python3-dbus, on
one private bus that is both the session bus and the accessibility bus: the bus launcher
(org.a11y.Bus, an assistive technology switched on) and the registry, which embeds the
window and answers its key calls as FOLDER/mode says: "pass", "take", or "silent" (no
answer; the calls held then are answered late once the mode changes).

usage: dbus-run-session -- fake_registry.py FOLDER
Writes FOLDER/address once it is ready and FOLDER/keys, the name of each key call heard, a
line each; ends when its standard input closes.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

folder = sys.argv[1]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
ROOT = "/org/a11y/atspi/accessible/root"


def mode():
    try:
        with open(os.path.join(folder, "mode")) as f:
            return f.read().strip()
    except OSError:
        return "pass"


class Launcher(dbus.service.Object):
    @dbus.service.method("org.a11y.Bus", out_signature="s")
    def GetAddress(self):
        return address

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return dbus.Boolean(True)


class Root(dbus.service.Object):
    @dbus.service.method("org.a11y.atspi.Socket", in_signature="(so)", out_signature="(so)")
    def Embed(self, ref):
        return (bus.get_unique_name(), dbus.ObjectPath(ROOT))


class Keys(dbus.service.Object):
    held = []

    @dbus.service.method("org.a11y.atspi.DeviceEventController", in_signature="(uinnisb)", out_signature="b",
                         async_callbacks=("ok", "err"))
    def NotifyListenersSync(self, event, ok, err):
        with open(os.path.join(folder, "keys"), "a") as f:
            f.write(str(event[5]) + "\n")
        m = mode()
        if m == "silent":
            self.held.append(ok)
        else:
            ok(m == "take")

    @dbus.service.method("org.a11y.atspi.DeviceEventController", in_signature="(uinnisb)", out_signature="b")
    def NotifyListenersAsync(self, event):
        return False


names = [dbus.service.BusName("org.a11y.Bus", bus), dbus.service.BusName("org.a11y.atspi.Registry", bus)]
launcher = Launcher(bus, "/org/a11y/bus")
root = Root(bus, ROOT)
keys = Keys(bus, "/org/a11y/atspi/registry/deviceeventcontroller")
loop = GLib.MainLoop()


def late():
    if mode() != "silent":
        while Keys.held:
            Keys.held.pop(0)(False)
    return True


GLib.timeout_add(50, late)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit())
with open(os.path.join(folder, "address.new"), "w") as f:
    f.write(address)
os.rename(os.path.join(folder, "address.new"), os.path.join(folder, "address"))
loop.run()
