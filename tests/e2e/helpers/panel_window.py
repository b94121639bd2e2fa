"""A desktop panel: a dock window along the top edge of the screen that reserves its strip (struts).

usage: panel_window.py TITLE HEIGHT RRGGBB
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, height, color = sys.argv[1], int(sys.argv[2]), sys.argv[3]
screen = Gdk.Screen.get_default()
width = screen.get_width()
win = Gtk.Window(title=title)
win.set_type_hint(Gdk.WindowTypeHint.DOCK)
win.set_decorated(False)
win.move(0, 0)
win.set_default_size(width, height)
css = Gtk.CssProvider()
css.load_from_data(f"window {{ background-color: #{color}; }}".encode())
Gtk.StyleContext.add_provider_for_screen(screen, css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def reserve(widget):
    gdk_window = widget.get_window()
    cardinal = Gdk.atom_intern("CARDINAL", False)
    strut = [0, 0, height, 0, 0, 0, 0, 0, 0, 0, 0, width - 1, 0, 0, 0, 0, 0, 0, 0, 0]
    gdk_window.property_change(Gdk.atom_intern("_NET_WM_STRUT_PARTIAL", False), cardinal, 32,
                               Gdk.PropMode.REPLACE, strut[:12])
    gdk_window.property_change(Gdk.atom_intern("_NET_WM_STRUT", False), cardinal, 32, Gdk.PropMode.REPLACE,
                               strut[:4])


win.connect("realize", reserve)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
