"""Renders tall pages for the scrolling capture's corpus with cairo and Pango, the way applications draw them, each in
two looks that differ only in how text is rasterised: greyscale anti-aliasing without hinting, and subpixel
anti-aliasing with full hinting. Glyph positions stay unhinted in both (hint metrics off), so the two looks lay the
text out alike and differ in their pixels only, as the same page does on two desktops. Also renders a spinner in
its turning phases, to be drawn over frames at a fixed place of the screen.

usage: /usr/bin/python3 scroll_pages.py OUT_DIR [--small]

Writes NAME-Sx-LOOK.rgba (raw RGBA rows, 4 bytes a pixel) for every page, scale S in 1, 2 and look a or b,
spinner-Sx-N.rgba for the spinner's phases, stamps-Sx-LOOK.rgba (chat headers whose times are a digit apart) and
index.txt, one line a file: name width height. --small renders shorter pages (for the unit test). No display is
needed.
"""
import math
import os
import random
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

WIDTH = 640
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LOOKS = {
    "a": (cairo.ANTIALIAS_GRAY, cairo.HINT_STYLE_NONE),
    "b": (cairo.ANTIALIAS_SUBPIXEL, cairo.HINT_STYLE_FULL),
}


def read_text(paths, limit):
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()[:limit]
        except OSError:
            continue
    return "\n".join("Line %d of a plain text document with some words in it." % i for i in range(limit // 60))


class Canvas:
    """One page at one scale and look: a cairo surface and a Pango context set to that look."""

    def __init__(self, height, scale, look, background):
        self.scale = scale
        self.width = WIDTH * scale
        self.height = height * scale
        self.surface = cairo.ImageSurface(cairo.FORMAT_RGB24, self.width, self.height)
        self.cr = cairo.Context(self.surface)
        self.cr.scale(scale, scale)
        self.cr.set_source_rgb(*background)
        self.cr.paint()
        options = cairo.FontOptions()
        options.set_antialias(LOOKS[look][0])
        options.set_hint_style(LOOKS[look][1])
        options.set_hint_metrics(cairo.HINT_METRICS_OFF)
        options.set_subpixel_order(cairo.SUBPIXEL_ORDER_RGB)
        self.options = options
        PangoCairo.context_set_font_options(PangoCairo.create_context(self.cr), options)

    def text(self, x, y, markup, font="DejaVu Sans 10", colour=(0.1, 0.1, 0.12), width=None):
        layout = PangoCairo.create_layout(self.cr)
        PangoCairo.context_set_font_options(layout.get_context(), self.options)
        layout.context_changed()
        layout.set_font_description(Pango.FontDescription.from_string(font))
        if width:
            layout.set_width(int(width * Pango.SCALE))
            layout.set_wrap(Pango.WrapMode.WORD_CHAR)
        layout.set_markup(markup, -1)
        self.cr.set_source_rgb(*colour)
        self.cr.move_to(x, y)
        PangoCairo.show_layout(self.cr, layout)
        return layout.get_pixel_size()[1]

    def rect(self, x, y, w, h, colour, radius=0):
        cr = self.cr
        cr.set_source_rgb(*colour)
        if radius:
            cr.new_sub_path()
            cr.arc(x + w - radius, y + radius, radius, -math.pi / 2, 0)
            cr.arc(x + w - radius, y + h - radius, radius, 0, math.pi / 2)
            cr.arc(x + radius, y + h - radius, radius, math.pi / 2, math.pi)
            cr.arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
            cr.close_path()
            cr.fill()
        else:
            cr.rectangle(x, y, w, h)
            cr.fill()

    def rgba(self):
        self.surface.flush()
        data = bytes(self.surface.get_data())
        stride = self.surface.get_stride()
        out = bytearray(self.width * self.height * 4)
        row = self.width * 4
        for y in range(self.height):
            src = data[y * stride : y * stride + row]
            line = bytearray(src)
            line[0::4] = src[2::4]  # native BGRX to RGBA
            line[2::4] = src[0::4]
            line[3::4] = b"\xff" * self.width
            out[y * row : (y + 1) * row] = line
        return out


def escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# Each page is a function (canvas, height) that draws it; `height` is in logical pixels.


def chat(c, height):
    """A chat of short messages, many of them the same ("ok", "+1") from the same people at the same minute."""
    rng = random.Random(3)
    people = [("Ann", (0.85, 0.33, 0.31)), ("Bo", (0.27, 0.55, 0.85)), ("Cy", (0.35, 0.7, 0.4))]
    short = ["ok", "+1", "thanks!", "ok", "lol", "see you", "ok", "sure", "+1"]
    y = 10
    minute = 0
    while y < height - 60:
        who, colour = people[rng.randrange(2) if rng.random() < 0.8 else 2]
        c.rect(14, y, 32, 32, colour, radius=16)
        c.text(14 + 10, y + 7, "<b>%s</b>" % who[0], font="DejaVu Sans 10", colour=(1, 1, 1))
        if rng.random() < 0.2:
            minute += 1
        c.text(58, y, "<b>%s</b>  <span foreground='#8a8f98'>10:%02d</span>" % (who, minute % 60))
        msg = short[rng.randrange(len(short))] if rng.random() < 0.85 else "the build is green again, merging now"
        c.text(58, y + 18, escape(msg))
        y += 48


def man(c, height):
    """A manual page: headings in bold, indented paragraphs, monospace."""
    text = read_text(["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"], 200000)
    paras = [" ".join(p.split()) for p in text.split("\n\n") if p.strip()]
    y = 10
    i = 0
    while y < height - 40 and i < len(paras):
        p = paras[i]
        if len(p) < 40:
            y += c.text(12, y, "<b>%s</b>" % escape(p.upper()), font="DejaVu Sans Mono 9") + 6
        else:
            y += c.text(48, y, escape(p), font="DejaVu Sans Mono 9", width=WIDTH - 70) + 10
        i += 1


def code(c, height, dark=False):
    """Source code with coloured keywords and comments."""
    src = read_text([os.path.join(ROOT, "src/scroll/stitcher.cpp"), os.path.join(ROOT, "src/scroll/scroll_engine.cpp")],
                    400000)
    keywords = ("const", "std", "return", "if", "for", "auto", "static", "namespace", "struct", "void", "include")
    kw = "#c678dd" if dark else "#0033b3"
    comment = "#7f848e" if dark else "#8c8c8c"
    fg = (0.83, 0.84, 0.87) if dark else (0.1, 0.1, 0.12)
    y = 8
    for n, line in enumerate(src.split("\n")):
        if y > height - 20:
            break
        line = line.replace("\t", "    ")[:90]
        at = line.find("//")
        body, note = (line, "") if at < 0 else (line[:at], line[at:])
        words = []
        for w in escape(body).split(" "):
            words.append("<span foreground='%s'><b>%s</b></span>" % (kw, w) if w in keywords else w)
        markup = " ".join(words)
        if note:
            markup += "<span foreground='%s'><i>%s</i></span>" % (comment, escape(note))
        c.text(8, y, "<span foreground='%s'>%4d</span>  %s" % (comment, n + 1, markup), font="DejaVu Sans Mono 9",
               colour=fg)
        y += 16


def dark(c, height):
    code(c, height, dark=True)


def table(c, height):
    """A table with a header row, rules under each row, and runs of equal rows ("pending")."""
    rng = random.Random(7)
    y = 8
    run = 0
    n = 0
    while y < height - 30:
        if run == 0 and rng.random() < 0.25:
            run = 3 + rng.randrange(8)
        if run > 0:
            cells = ["pending", "-", "-", "0.00"]
            run -= 1
        else:
            n += 1
            cells = ["item %d" % n, rng.choice(["north", "south", "east", "west"]), "%d" % rng.randrange(1000),
                     "%.2f" % (rng.random() * 100)]
        for k, cell in enumerate(cells):
            c.text(12 + k * 150, y + 4, escape(cell))
        c.rect(0, y + 23, WIDTH, 1, (0.85, 0.86, 0.89))
        y += 24


def photos(c, height):
    """Pictures (smooth gradients and noise, as photos are) with captions."""
    rng = random.Random(11)
    y = 10
    k = 0
    while y < height - 260:
        h = 180 + rng.randrange(80)
        w = WIDTH - 40
        grad = cairo.LinearGradient(20, y, 20 + w, y + h)
        for stop in range(5):
            grad.add_color_stop_rgb(stop / 4, rng.random(), rng.random(), rng.random())
        c.cr.set_source(grad)
        c.cr.rectangle(20, y, w, h)
        c.cr.fill()
        for _ in range(40):
            c.cr.set_source_rgba(rng.random(), rng.random(), rng.random(), 0.35)
            c.cr.arc(20 + rng.random() * w, y + rng.random() * h, 5 + rng.random() * 30, 0, 2 * math.pi)
            c.cr.fill()
        k += 1
        c.text(20, y + h + 6, "Figure %d. A view of the valley in the morning light." % k,
               font="DejaVu Serif Italic 9")
        y += h + 40


def sparse(c, height):
    """Short lines of text far apart on a blank page."""
    rng = random.Random(5)
    y = 40
    words = ["Chapter", "Notes", "see below", "end of part", "Summary", "1.", "2.", "Index"]
    while y < height - 40:
        c.text(30 + rng.randrange(200), y, escape(rng.choice(words) + " " + str(rng.randrange(100))))
        y += 160 + rng.randrange(200)


def stamps(c, height):
    """Chat headers whose times are a digit apart, one every STAMP_PITCH pixels from STAMP_TOP."""
    for k in range(STAMP_LINES):
        c.text(58, STAMP_TOP + STAMP_PITCH * k, "<b>Cy</b>  <span foreground='#8a8f98'>10:%02d</span>" % (10 + k))


STAMP_TOP = 10
STAMP_PITCH = 24
STAMP_LINES = 10

PAGES = [("chat", chat, (1, 1, 1)), ("man", man, (1, 1, 1)), ("code", code, (1, 1, 1)),
         ("dark", dark, (0.118, 0.122, 0.133)), ("table", table, (1, 1, 1)), ("photos", photos, (1, 1, 1)),
         ("sparse", sparse, (1, 1, 1))]


def spinner(scale, phase, phases=12):
    """A spinner of twelve spokes, the newest dark and the others fading, as GTK draws one: RGBA with alpha."""
    size = 24 * scale
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    cr = cairo.Context(surface)
    cr.scale(scale, scale)
    cr.set_line_width(2.2)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    for k in range(phases):
        angle = 2 * math.pi * k / phases
        alpha = 0.15 + 0.85 * (((k - phase) % phases) / (phases - 1))
        cr.set_source_rgba(0.2, 0.2, 0.25, alpha)
        cr.move_to(12 + 5 * math.cos(angle), 12 + 5 * math.sin(angle))
        cr.line_to(12 + 10 * math.cos(angle), 12 + 10 * math.sin(angle))
        cr.stroke()
    surface.flush()
    data = bytes(surface.get_data())
    stride = surface.get_stride()
    out = bytearray()
    for y in range(size):
        src = data[y * stride : y * stride + size * 4]
        line = bytearray(src)
        line[0::4] = src[2::4]  # premultiplied native BGRA to premultiplied RGBA
        line[2::4] = src[0::4]
        out += line
    return size, out


def main():
    out = sys.argv[1]
    small = "--small" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    index = []
    height = 1800 if small else 6000
    for name, draw, background in PAGES + [("stamps", stamps, (1, 1, 1))]:
        page_height = STAMP_TOP + STAMP_PITCH * STAMP_LINES if draw is stamps else height
        for scale in (1, 2):
            for look in LOOKS:
                c = Canvas(page_height, scale, look, background)
                draw(c, page_height)
                file = "%s-%dx-%s.rgba" % (name, scale, look)
                with open(os.path.join(out, file), "wb") as f:
                    f.write(c.rgba())
                index.append("%s %d %d" % (file, c.width, c.height))
    for scale in (1, 2):
        for phase in range(12):
            size, data = spinner(scale, phase)
            file = "spinner-%dx-%d.rgba" % (scale, phase)
            with open(os.path.join(out, file), "wb") as f:
                f.write(data)
            index.append("%s %d %d" % (file, size, size))
    with open(os.path.join(out, "index.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
