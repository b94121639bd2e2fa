"""An undecorated GTK window at a given place showing a PNG file, or lines of black text on white.

usage: subject_window.py TITLE X Y png PATH
       subject_window.py TITLE X Y text PIXELS WIDTH HEIGHT LINE...
Prints "shown" once the window has been drawn.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, x, y, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
css = Gtk.CssProvider()
if kind == "png":
    child = Gtk.Image.new_from_file(sys.argv[5])
    css.load_from_data(b"window { background-color: #ffffff; }")
else:
    size, width, height, lines = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), sys.argv[8:]
    win.set_default_size(width, height)
    child = Gtk.Label(label="\n".join(lines))
    child.set_xalign(0)
    child.set_yalign(0)
    child.set_margin_start(12)
    child.set_margin_top(8)
    css.load_from_data(
        f"window {{ background-color: #ffffff; }} label {{ color: #000000; font: {size}px sans-serif; }}".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
win.add(child)
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_: GLib.timeout_add(200, lambda: print("shown", flush=True) and False))
win.show_all()
Gtk.main()
