"""A GTK window with a label, an entry and a button, for the element query.

usage: widgets_window.py TITLE X Y
Once the window is drawn it prints one JSON line: the screen rectangles of "label", "entry" and "button".
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(360, 220)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=12)
box.set_border_width(16)
widgets = {
    "label": Gtk.Label(label="Name of the thing"),
    "entry": Gtk.Entry(text="typed text"),
    "button": Gtk.Button(label="Press me"),
}
for widget in widgets.values():
    box.pack_start(widget, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)


def report(*_):
    origin = win.get_window().get_origin()
    rects = {}
    for name, widget in widgets.items():
        alloc = widget.get_allocation()
        wx, wy = widget.translate_coordinates(win, 0, 0)
        rects[name] = {"x": origin.x + wx, "y": origin.y + wy, "width": alloc.width, "height": alloc.height}
    print(json.dumps(rects), flush=True)
    return False


win.connect("map-event", lambda *_: GLib.timeout_add(300, report))
win.show_all()
Gtk.main()
