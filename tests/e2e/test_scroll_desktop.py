"""The scrolling capture as a user meets it: varnel_app outside test mode under openbox, without a compositing
manager and under `xcompmgr -c` (client-side shadows), at scale 1 and 2 (GDK_SCALE). A real GtkTextView with a
running Gtk.Spinner over its text is selected, scrolled to its end with the mouse wheel at a user's pace (xdotool)
and copied from the HUD; the same right after `varnel pin FILE` showed a pin; and a region filling the screen. The
copy holds every row of the document scrolled over, each with the document's own pixels: the text view draws its
whole document offscreen, independently of the program, and the copy is compared with that drawing (only the
spinner's columns are left out, as the spinner moves in place).

Each compositor setting and scale starts the program once; every case ends the session it began."""
from __future__ import annotations

import contextlib
import os
import signal
import time
from dataclasses import dataclass

import pytest

from capture_road_support import RoadApp
from harness import ARTIFACTS, HELPERS, PYTHON, Desktop, program, wait_until
from pins_support import solid_png
from snip_session_support import png_rgb

TEXT = "/usr/share/common-licenses/GPL-3"
SCREEN = {1: (1920, 1080), 2: (1280, 800)}  # logical, by scale
DOC = (80, 60, 420, 440)  # the text view's window, logical units
SPINNER = (300, 150, 32)  # over the text: x, y, size in the window's logical units
WHEEL_PACE = 0.12  # seconds between two wheel clicks: a user turning the wheel steadily
PIN_AT = (1000, 600)  # logical; the pin goes where the pointer is, clear of the document
PIN_RGB = (40, 160, 90)


@pytest.fixture(scope="module", params=[(False, 1), (True, 1), (False, 2), (True, 2)],
                ids=["openbox-1x", "xcompmgr-shadows-1x", "openbox-2x", "xcompmgr-shadows-2x"])
def road(request):
    compositor, scale = request.param
    desktop = Desktop(width=SCREEN[scale][0] * scale, height=SCREEN[scale][1] * scale, window_manager=True,
                      compositor=compositor, shadows=compositor)
    try:
        app = RoadApp(desktop, compositor, env={"GDK_SCALE": str(scale)})
        app.scale = scale
        app.shots = ARTIFACTS / "scroll-desktop" / f"{'xcompmgr-shadows' if compositor else 'openbox'}-{scale}x"
        yield app
        assert app.alive()
    finally:
        desktop.stop_all()
        criticals = desktop.critical_lines()
        desktop.close()
    assert not criticals, "\n".join(criticals)


@pytest.fixture(autouse=True)
def session_ended(request, road):
    """On a failure the screen and the log are kept; the session is ended and the document closed."""
    yield
    if any(getattr(getattr(request.node, f"report_{w}", None), "failed", False) for w in ("setup", "call")):
        name = request.node.name.split("[")[0]
        road.shot(f"failed-{name}")
        (road.shots / f"failed-{name}.log").write_text(road.log_text())
    for _ in range(4):
        if not road.session_open():
            break
        road.key("Escape")
        time.sleep(0.3)
    road.desktop.run(["xdotool", "search", "--name", "^textdoc", "windowkill"], check=False)


@dataclass
class Document:
    """A text view on the screen and its own drawing of its whole document."""
    view: tuple[int, int, int, int]  # the view on the screen, physical pixels
    width: int  # of the drawing
    height: int
    rgb: bytes
    skip: tuple[int, int] = (0, 0)  # columns of the view where the spinner turns

    def row(self, y: int, x0: int, x1: int) -> bytes:
        return self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]


def same_row(got: bytes, want: bytes, skip: tuple[int, int], left: int) -> bool:
    """Rows of columns [left, ...) of the view, equal but for the view's columns skip."""
    a, b = max(0, skip[0] - left) * 3, max(0, skip[1] - left) * 3
    return got[:a] == want[:a] and got[b:] == want[b:]


def show_document(road, name: str, rect: tuple[int, int, int, int], chars: int, spinner=None) -> Document:
    """The text view at rect (logical), with a spinner at (x, y, size) of it."""
    desktop, scale = road.desktop, road.scale
    text = desktop.root / f"{name}.txt"
    text.write_text(open(TEXT, encoding="utf-8").read()[:chars], encoding="utf-8")
    render = desktop.root / f"{name}.png"
    argv = [PYTHON, HELPERS / "scroll_text_window.py", name, *rect, text, render]
    if spinner:
        argv.append(",".join(str(v) for v in spinner))
    desktop.spawn(argv, env={"GDK_SCALE": str(scale)})
    desktop.wait_window(f"^{name}$")
    wait_until(render.exists, 60, 0.1, "the view's own drawing of its document")
    width, height, rgb = png_rgb(render.read_bytes())
    skip = ((spinner[0] - 2) * scale, (spinner[0] + spinner[2] + 2) * scale) if spinner else (0, 0)
    return Document(tuple(v * scale for v in rect), width, height, rgb, skip)


def placed_height(road, mark: int) -> int:
    lines = [line for line in road.log_text()[mark:].splitlines() if "scroll session: frame placed" in line]
    if not lines:
        return 0
    return int(lines[-1].split("height=")[1].split()[0])


def scrolled_by(road, doc: Document, region: tuple[int, int, int, int]) -> int | None:
    """How far the view shows its document scrolled, read from the region on the screen: the one offset at which
    the region's rows are the document's; None when they are not the document's at any offset."""
    x, y, w, h = region
    left, top = x - doc.view[0], y - doc.view[1]
    screen = road.desktop.screen_rgb()
    shown = [screen[((y + r) * road.desktop.width + x) * 3:((y + r) * road.desktop.width + x + w) * 3]
             for r in range(h)]
    found = [s for s in range(doc.height - top - h + 1)
             if all(same_row(shown[r], doc.row(top + s + r, left, left + w), doc.skip, left) for r in range(h))]
    return found[0] if len(found) == 1 else None


def capture_scrolled_to_end(road, doc: Document, region: tuple[int, int, int, int], shot: str,
                            click: tuple[int, int] | None = None, around_start=None):
    """Selects region (physical pixels), starts the scrolling capture, turns the wheel over the view at a user's
    pace until the document's end, stops and copies; answers the copy and the height it must have: the rows from
    the region's top in the document to the region's bottom at the view's end, and the part of the region grabbed.
    With click, the region is selected by a click there on the window that fills it. around_start, a context
    manager, is entered before the capture's start is clicked and left once the capture has its first frame."""
    desktop, scale = road.desktop, road.scale
    mark = len(road.log_text())

    def logged(text: str) -> bool:
        return text in road.log_text()[mark:]

    road.start_session()
    if click:
        before = len(road.inputs("toolbar-layout"))
        desktop.xdotool("mousemove", *click, "click", 1)
        layout = road.wait_input("toolbar-layout", before + 1)[-1]
    else:
        layout = road.select(*region)
    with around_start() if around_start else contextlib.nullcontext():
        # The page reports its toolbar in CSS pixels.
        desktop.xdotool("mousemove", round(layout["scroll"]["x"] * scale), round(layout["scroll"]["y"] * scale),
                        "click", 1)
        hud = wait_until(lambda: road.windows("^Varnel Scrolling Capture$"), 20, what="the HUD shown")[0]
        wait_until(lambda: logged("scroll session: first frame ready"), 60, 0.1, "the first frame")
    road.wait_keyboard(hud)
    grabbed = beside(region, road.geometry(hud))
    road.shot(f"{shot}-capturing")
    desktop.xdotool("mousemove", doc.view[0] + doc.view[2] // 3, doc.view[1] + doc.view[3] // 2)
    # GTK scrolls a text view by its page height to the power 2/3 per wheel click (logical units); a few more
    # clicks than the document needs.
    page = doc.view[3] / scale
    clicks = int((doc.height - doc.view[3]) / scale / page ** (2 / 3)) + 4
    for _ in range(clicks):
        desktop.xdotool("click", 5)
        time.sleep(WHEEL_PACE)
    try:
        end = wait_until(lambda: scrolled_by(road, doc, grabbed), 20, 0.2,
                         f"the view's end shown as the document draws it in {grabbed}")
    finally:
        road.shot(f"{shot}-end")
    expected = end + region[3]
    try:
        wait_until(lambda: placed_height(road, mark) >= expected, 20, 0.1, "the document's end stitched")
    except TimeoutError:
        pass  # the copy says how far it came
    road.key("Escape")
    wait_until(lambda: logged("scroll session: manual stop delivered") or logged("no progress for a while"), 30, 0.1,
               "the capture done")
    road.shot(f"{shot}-done")
    road.key("Escape")
    road.session_over()
    copy = wait_until(road.clipboard_png, 15, what="the capture on the clipboard")
    road.shots.mkdir(parents=True, exist_ok=True)
    (road.shots / f"{shot}-copy.png").write_bytes(road.desktop.clipboard("image/png"))
    return copy, expected, grabbed


def beside(region: tuple[int, int, int, int], panel: tuple[int, int, int, int]) -> tuple[int, int, int, int]:
    """The part of the region the panel leaves clear: the wider side of it; the region when the panel is outside."""
    x, y, w, h = region
    px, py, pw, ph = panel
    if px >= x + w or x >= px + pw or py >= y + h or y >= py + ph:
        return region
    left, right = max(0, px - x), max(0, x + w - px - pw)
    return (x, y, left, h) if left >= right else (px + pw, y, right, h)


def assert_document_rows(copy, doc: Document, region: tuple[int, int, int, int], expected_height: int) -> None:
    """The copy is the document's rows from the region's top on, each the document's own pixels (but the
    spinner's columns), as many as expected."""
    w, h, rgb = copy
    left, top = region[0] - doc.view[0], region[1] - doc.view[1]
    wrong = [r for r in range(min(h, doc.height - top))
             if not same_row(rgb[r * w * 3:(r + 1) * w * 3], doc.row(top + r, left, left + w), doc.skip, left)]
    brightest = max(rgb[wrong[0] * w * 3:(wrong[0] + 1) * w * 3]) if wrong else None
    assert ((w, h), wrong[:8], len(wrong)) == ((region[2], expected_height), [], 0), \
        f"brightest byte of the first wrong row: {brightest}"


def document_case(road, pinned: bool, shot: str) -> None:
    scale = road.scale
    x, y, w, h = DOC
    doc = show_document(road, "textdoc", DOC, 3600, SPINNER)
    if pinned:
        picture = road.desktop.root / "pin.png"
        picture.write_bytes(solid_png(160, 100, PIN_RGB))
        road.desktop.xdotool("mousemove", PIN_AT[0] * scale, PIN_AT[1] * scale)
        before = road.log_text().count("pin start requested")
        done = road.desktop.run([program("varnel"), "pin", str(picture)], check=False, timeout=60)
        assert done.returncode == 0, done.stderr
        wait_until(lambda: road.log_text().count("pin start requested") > before, 20, what="the pin request")
        wait_until(lambda: road.desktop.pixel((PIN_AT[0] + 20) * scale, (PIN_AT[1] + 20) * scale) == PIN_RGB,
                   20, 0.1, "the pin shown")
    region = ((x + 10) * scale, (y + 12) * scale, (w - 30) * scale, (h - 40) * scale)
    try:
        copy, expected, grabbed = capture_scrolled_to_end(road, doc, region, shot)
    finally:
        if pinned:
            # The next case captures the whole screen: the pin must be gone, not only asked to go.
            done = road.desktop.run([program("varnel"), "unpin", "--all"], check=False, timeout=60)
            assert done.returncode == 0, done.stderr
            wait_until(lambda: road.desktop.pixel((PIN_AT[0] + 20) * scale, (PIN_AT[1] + 20) * scale) != PIN_RGB,
                       20, 0.1, "the pin closed")
    assert grabbed == region
    assert_document_rows(copy, doc, region, expected)


def test_text_view_with_a_spinner_is_kept_whole_with_its_own_pixels(road):
    document_case(road, pinned=False, shot="document")


def test_text_view_right_after_a_pin_is_kept_whole_with_its_own_pixels(road):
    document_case(road, pinned=True, shot="after-pin")


def full_screen_case(road, shot: str, around_start=None) -> None:
    scale = road.scale
    sw, sh = SCREEN[scale]
    doc = show_document(road, "textdoc-full", (0, 0, sw, sh), 6000)
    region = (0, 0, sw * scale, sh * scale)
    # A click on the window that fills the screen selects it.
    copy, expected, grabbed = capture_scrolled_to_end(road, doc, region, shot, click=(sw * scale // 3, sh * scale // 2),
                                                      around_start=around_start)
    # The panel has no room beside the region: it stands over the region's edge, and what lies beside it is
    # grabbed.
    assert grabbed[2] >= sw * scale // 2, grabbed
    assert_document_rows(copy, doc, grabbed, expected)


def test_a_region_filling_the_screen_is_kept_whole_at_a_wheel_pace(road):
    full_screen_case(road, "full-screen")


@contextlib.contextmanager
def compositor_standing_still(road):
    """The compositing manager stopped, as one far behind on a busy machine: the screen keeps the picture it last
    painted (the overlay) however the windows change, until it goes on."""
    compositor = next(p for p in road.desktop.procs if os.path.basename(str(p.args[0])) == "xcompmgr")
    os.kill(compositor.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(compositor.pid, signal.SIGCONT)


def test_a_compositor_behind_at_the_start_leaves_the_overlay_out_of_the_copy(road):
    if not road.compositor:
        pytest.skip("the screen follows the windows at once without a compositing manager")
    full_screen_case(road, "compositor-behind", around_start=lambda: compositor_standing_still(road))
