"""An undecorated GTK window at (X, Y) showing a tall picture in a scrolled view without visible scroll bars
or kinetic motion, so the mouse wheel scrolls it and nothing but the picture is ever drawn.

usage: scroll_page_window.py TITLE X Y WIDTH HEIGHT FILE
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
width, height, path = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(width, height)
scrolled = Gtk.ScrolledWindow()
scrolled.set_policy(Gtk.PolicyType.EXTERNAL, Gtk.PolicyType.EXTERNAL)
scrolled.set_kinetic_scrolling(False)
scrolled.set_overlay_scrolling(False)
image = Gtk.Image.new_from_file(path)
image.set_halign(Gtk.Align.START)
image.set_valign(Gtk.Align.START)
scrolled.add(image)
win.add(scrolled)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
