"""A GTK window of one colour for the capture tests, of a chosen kind, optionally showing a large black text.

usage: shim_window.py TITLE X Y WIDTH HEIGHT RRGGBB [--kind KIND] [--text TEXT] [--decorated]
KIND: normal (default), dock, desktop, popup (override-redirect), transparent (opacity 0), iconic (minimised).
"""
import argparse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("title")
parser.add_argument("x", type=int)
parser.add_argument("y", type=int)
parser.add_argument("width", type=int)
parser.add_argument("height", type=int)
parser.add_argument("color")
parser.add_argument("--kind", default="normal")
parser.add_argument("--text")
parser.add_argument("--decorated", action="store_true")
args = parser.parse_args()

win = Gtk.Window(type=Gtk.WindowType.POPUP if args.kind == "popup" else Gtk.WindowType.TOPLEVEL, title=args.title)
win.set_decorated(args.decorated)
win.move(args.x, args.y)
win.set_default_size(args.width, args.height)
win.set_size_request(args.width, args.height)
if args.kind == "dock":
    win.set_type_hint(Gdk.WindowTypeHint.DOCK)
elif args.kind == "desktop":
    win.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
css = Gtk.CssProvider()
css.load_from_data(
    f"window {{ background-color: #{args.color}; }} label {{ color: #000000; font: 40px 'DejaVu Sans'; }}".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
if args.text:
    win.add(Gtk.Label(label=args.text))
win.connect("destroy", Gtk.main_quit)
win.show_all()
if args.kind == "transparent":
    win.set_opacity(0.0)
elif args.kind == "iconic":
    GLib.timeout_add(200, lambda: win.iconify() or False)
Gtk.main()
