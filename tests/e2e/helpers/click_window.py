"""A grey GTK window at a given place that prints "clicked" to OUTPUT_FILE for every button press.

usage: click_window.py TITLE X Y WIDTH HEIGHT OUTPUT_FILE
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
out = open(sys.argv[6], "a", encoding="utf-8")
win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(w, h)
win.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
css = Gtk.CssProvider()
css.load_from_data(b"window { background-color: #808080; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def pressed(*_):
    out.write("clicked\n")
    out.flush()


win.connect("button-press-event", pressed)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
