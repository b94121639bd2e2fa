"""Owns org.a11y.Bus on the session bus and never answers GetAddress: an accessibility service that hangs.

usage: hung_a11y_bus.py     (prints "ready" once the name is owned)
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method>
</interface></node>"""
held = []  # unanswered calls stay referenced, so the caller gets no error either


def on_call(connection, sender, path, interface, method, params, invocation):
    held.append(invocation)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/a11y/bus", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()
