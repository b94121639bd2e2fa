"""An undecorated GTK window showing a picture file at its natural size, at a given place.

usage: picture_window.py TITLE X Y FILE
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, x, y, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
win.add(Gtk.Image.new_from_file(path))
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
