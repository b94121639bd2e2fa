"""A plain GTK window filled with one colour, at a given place: a known picture on the screen for tests.

usage: color_window.py TITLE X Y WIDTH HEIGHT RRGGBB [popup]
With "popup" the window is override-redirect: no window manager frame, and it never takes the focus.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, x, y, w, h, color = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
popup = sys.argv[7:8] == ["popup"]
win = Gtk.Window(title=title, type=Gtk.WindowType.POPUP if popup else Gtk.WindowType.TOPLEVEL)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(w, h)
css = Gtk.CssProvider()
css.load_from_data(f"window {{ background-color: #{color}; }}".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
