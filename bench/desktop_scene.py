#!/usr/bin/python3
"""Fills the X screen (DISPLAY) with realistic capture content and keeps it there until killed: a GTK window
covering the whole screen, drawn by GTK with anti-aliased text as a user's desktop would be.

usage: desktop_scene.py desktop|photo PHOTO.png

desktop: an application window with a toolbar of themed icons, a sidebar list, a text-heavy document (prose in
         a proportional font), a code panel (monospace, coloured tokens) and a photo region;
photo:   the photo over the whole screen.
Prints "ready" on standard output once the first frame is on screen. Sizes scale with the screen's height, so a
4K screen shows the same layout at twice the pixels, as a desktop at 200% would. Runs with the system Python,
which has the GTK bindings (python3-gi).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib, Gtk  # noqa: E402

PROSE = (
    "Varnel lives in the tray all day, so what it costs at rest matters as much as how fast it captures. "
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "
    "Sphinx of black quartz, judge my vow. Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. "
    "El veloz murciélago hindú comía feliz cardillo y kiwi. "
)
CODE = '''#include <algorithm>
#include <vector>

// Packs the rows of a frame into stripes that deflate in parallel.
std::vector<Stripe> split(const Frame& frame, int workers) {
  const int rows = std::max(1, frame.height / workers);
  std::vector<Stripe> out;
  for (int y = 0; y < frame.height; y += rows) {
    out.push_back({y, std::min(rows, frame.height - y)});  // the last stripe may be short
  }
  return out;
}

int main(int argc, char** argv) {
  auto frame = grab_screen();
  if (!frame) return report_error(frame.error(), 1);
  for (const auto& stripe : split(*frame, 8)) encode(stripe);
  return 0;
}
'''
ICONS = ["document-new", "document-open", "document-save", "edit-cut", "edit-copy", "edit-paste", "edit-undo",
         "edit-redo", "edit-find", "format-text-bold", "format-text-italic", "format-justify-left",
         "insert-image", "view-refresh", "go-previous", "go-next", "preferences-system", "help-browser"]


def css(scale: float) -> bytes:
    return f"""
    * {{ font-family: "DejaVu Sans"; font-size: {11 * scale:.0f}px; }}
    .prose {{ font-family: "DejaVu Serif"; font-size: {13 * scale:.0f}px; }}
    .code, .code text {{ font-family: "DejaVu Sans Mono"; font-size: {11 * scale:.0f}px;
                        background-color: #1e1f22; color: #d4d4d4; }}
    .sidebar {{ background-color: #eef0f3; }}
    .status {{ background-color: #2b5797; color: white; padding: {3 * scale:.0f}px; }}
    """.encode()


def code_view(scale: float) -> Gtk.TextView:
    view = Gtk.TextView(editable=False, monospace=True, left_margin=int(8 * scale), top_margin=int(6 * scale))
    view.get_style_context().add_class("code")
    buf = view.get_buffer()
    keyword = buf.create_tag("keyword", foreground="#569cd6")
    comment = buf.create_tag("comment", foreground="#6a9955", style=2)
    string = buf.create_tag("string", foreground="#ce9178")
    for line in (CODE * 3).splitlines(True):
        if line.strip().startswith("//") or "//" in line:
            head, _, tail = line.partition("//")
            buf.insert(buf.get_end_iter(), head)
            buf.insert_with_tags(buf.get_end_iter(), "//" + tail, comment)
            continue
        for word in line.split(" "):
            tag = keyword if word in ("const", "int", "return", "for", "auto", "if", "#include") else \
                string if word.startswith("<") else None
            if tag:
                buf.insert_with_tags(buf.get_end_iter(), word + " ", tag)
            else:
                buf.insert(buf.get_end_iter(), word + " ")
    return view


def scrolled(child: Gtk.Widget) -> Gtk.ScrolledWindow:
    """The child in a scrolled pane, so content longer than the screen does not grow the window."""
    pane = Gtk.ScrolledWindow()
    pane.add(child)
    return pane


def desktop(window: Gtk.Window, photo: str, width: int, height: int, scale: float) -> None:
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    toolbar = Gtk.Toolbar()
    toolbar.set_icon_size(Gtk.IconSize.LARGE_TOOLBAR if scale < 1.5 else Gtk.IconSize.DND)
    for name in ICONS:
        toolbar.insert(Gtk.ToolButton(icon_name=name, label=name), -1)
    outer.pack_start(toolbar, False, False, 0)

    body = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL)
    sidebar = Gtk.ListBox()
    sidebar.get_style_context().add_class("sidebar")
    for i in range(60):
        row = Gtk.Box(spacing=int(6 * scale))
        row.pack_start(Gtk.Image.new_from_icon_name(["folder", "text-x-generic", "image-x-generic"][i % 3],
                                                    Gtk.IconSize.MENU), False, False, int(4 * scale))
        row.pack_start(Gtk.Label(label=f"Notes {2020 + i % 7}-{i % 12 + 1:02d} meeting {i}.md", xalign=0),
                       True, True, 0)
        sidebar.add(row)
    side = scrolled(sidebar)
    side.set_size_request(int(width * 0.16), -1)
    body.pack_start(side, False, False, 0)

    document = Gtk.TextView(editable=False, wrap_mode=Gtk.WrapMode.WORD, left_margin=int(24 * scale),
                            right_margin=int(24 * scale), top_margin=int(16 * scale))
    document.get_style_context().add_class("prose")
    document.get_buffer().set_text("\n\n".join(PROSE * (3 + i % 3) for i in range(40)))
    body.pack_start(scrolled(document), True, True, 0)

    right = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    right.set_size_request(int(width * 0.36), -1)
    right.pack_start(scrolled(code_view(scale)), True, True, 0)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(photo, int(width * 0.36), int(height * 0.38), False)
    right.pack_start(Gtk.Image.new_from_pixbuf(pixbuf), False, False, 0)
    body.pack_start(right, False, False, 0)
    outer.pack_start(body, True, True, 0)

    status = Gtk.Label(label="Ln 42, Col 7    UTF-8    LF    C++    Spaces: 2", xalign=0)
    status.get_style_context().add_class("status")
    outer.pack_start(status, False, False, 0)
    window.add(outer)


def main() -> int:
    kind, photo = sys.argv[1], sys.argv[2]
    # An optional third argument covers only that share of the screen's width, leaving the root window free.
    share = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    window = Gtk.Window(title="desktop-scene", decorated=False)
    screen = window.get_screen()
    geometry = screen.get_display().get_monitor(0).get_geometry()
    width, height = int(geometry.width * share), geometry.height
    scale = height / 1080
    provider = Gtk.CssProvider()
    provider.load_from_data(css(scale))
    Gtk.StyleContext.add_provider_for_screen(screen, provider, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    if kind == "photo":
        window.add(Gtk.Image.new_from_pixbuf(GdkPixbuf.Pixbuf.new_from_file_at_scale(photo, width, height, False)))
    else:
        desktop(window, photo, width, height, scale)
    window.move(0, 0)
    window.set_default_size(width, height)
    window.set_size_request(width, height)
    window.set_resizable(False)
    drawn = []

    def announce() -> bool:
        print("ready", flush=True)
        return False

    def on_map(*_):
        if not drawn:
            drawn.append(True)
            # Time for the first frame, drawn after the map, to reach the server.
            GLib.timeout_add(500, announce)
        return False

    window.connect("map-event", on_map)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
