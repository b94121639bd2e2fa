"""An undecorated GTK window at (X, Y) (logical units) with a text view of a text file in a scrolled window
without visible scroll bars or kinetic motion, so the mouse wheel scrolls it. Once it is on screen it writes the
view's own drawing of the whole document, at the window's scale, to OUT (a PNG, written whole or not at all).
With SPINNER ("x,y,size", logical units of the window) a running Gtk.Spinner stands over the text there, as a
page's busy ring does; the drawing of the whole document has none.

usage: scroll_text_window.py TITLE X Y WIDTH HEIGHT TEXTFILE OUT [SPINNER]
"""
import os
import sys

import cairo
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
width, height, path, out = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7]
spinner_at = [int(v) for v in sys.argv[8].split(",")] if len(sys.argv) > 8 else None
with open(path, encoding="utf-8") as f:
    text = f.read()

css = Gtk.CssProvider()
css.load_from_data(b'textview, textview text { font: 15px "DejaVu Sans"; color: #1c1c1c; background-color: #ffffff; }')
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def text_view() -> Gtk.TextView:
    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.WORD)
    view.set_editable(False)
    view.set_cursor_visible(False)
    view.set_left_margin(12)
    view.set_right_margin(12)
    view.set_pixels_below_lines(4)
    view.get_buffer().set_text(text)
    return view


win = Gtk.Window(title=title)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(width, height)
scrolled = Gtk.ScrolledWindow()
scrolled.set_policy(Gtk.PolicyType.EXTERNAL, Gtk.PolicyType.EXTERNAL)
scrolled.set_kinetic_scrolling(False)
scrolled.set_overlay_scrolling(False)
shown = text_view()
scrolled.add(shown)
if spinner_at:
    layers = Gtk.Overlay()
    layers.add(scrolled)
    spinner = Gtk.Spinner()
    spinner.set_halign(Gtk.Align.START)
    spinner.set_valign(Gtk.Align.START)
    spinner.set_margin_start(spinner_at[0])
    spinner.set_margin_top(spinner_at[1])
    spinner.set_size_request(spinner_at[2], spinner_at[2])
    spinner.start()
    layers.add_overlay(spinner)
    layers.set_overlay_pass_through(spinner, True)
    win.add(layers)
else:
    win.add(scrolled)
win.connect("destroy", Gtk.main_quit)
win.show_all()

# The same view, as tall as its text, drawn by GTK into an image at the window's scale.
whole = text_view()
holder = Gtk.OffscreenWindow()
holder.add(whole)
state = {"height": -1, "stable": 0}


def render() -> bool:
    w = shown.get_allocated_width()
    if w <= 1:
        return True
    whole.set_size_request(w, -1)
    _, natural = whole.get_preferred_height_for_width(w)
    state["stable"] = state["stable"] + 1 if natural == state["height"] else 0
    state["height"] = natural
    holder.resize(w, natural)
    if state["stable"] < 10 or whole.get_allocated_height() != natural:
        return True
    scale = win.get_scale_factor()
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, w * scale, natural * scale)
    surface.set_device_scale(scale, scale)
    whole.draw(cairo.Context(surface))
    surface.write_to_png(out + ".part")
    os.replace(out + ".part", out)
    return False


holder.show_all()
GLib.timeout_add(50, render)
Gtk.main()
