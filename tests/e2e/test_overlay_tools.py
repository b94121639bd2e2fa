"""The overlay's annotation tools, toolbar, output actions and detection in the real varnel_app under Xvfb: real
pointer and keys from xdotool, the copied image read back from the clipboard by xclip, saved files read from disk.

The overlays cover their display here (E2E_OVERLAY_COVER=1), so the page is driven as a user drives it; the
toolbar reports where its controls are ("toolbar-layout"), which is how the tests find the buttons."""
from __future__ import annotations

import io
import math
import random
import subprocess
import time
from pathlib import Path

import pytest
from PIL import Image as PilImage

from harness import ARTIFACTS, HELPERS, PYTHON, program, read_report, wait_report, wait_until
from qr_fixture import qr_png

SHOTS = ARTIFACTS / "overlay_tools"
RED = (255, 59, 48)  # the default annotation colour, #ff3b30

TEXT_LINES = ["The quick brown fox jumps over", "the lazy dog 0123456789", "Varnel annotation test",
              "QWERTY asdfgh ZXCVBN 42"]


def png_rgb(png: bytes) -> tuple[int, int, bytes]:
    """Width, height and packed RGB of a PNG (ImageMagick)."""
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True, check=True)
    w, h = map(int, size.stdout.split())
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True)
    return w, h, rgb.stdout


class Image:
    def __init__(self, width: int, height: int, rgb: bytes):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, x: int, y: int, w: int, h: int) -> "Image":
        out = bytearray()
        for row in range(y, y + h):
            start = (row * self.width + x) * 3
            out += self.rgb[start:start + w * 3]
        return Image(w, h, bytes(out))

    def luma(self) -> list[float]:
        rgb = self.rgb
        return [0.3 * rgb[i] + 0.59 * rgb[i + 1] + 0.11 * rgb[i + 2] for i in range(0, len(rgb), 3)]


def correlation(a: list[float], b: list[float]) -> float:
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    da = math.sqrt(sum((x - ma) ** 2 for x in a))
    db = math.sqrt(sum((y - mb) ** 2 for y in b))
    return 0.0 if da == 0 or db == 0 else num / (da * db)


def edge_energy(img: Image) -> float:
    """Mean absolute difference of horizontally and vertically neighbouring lumas: high for sharp text."""
    lum = img.luma()
    w, h = img.width, img.height
    total = 0.0
    for y in range(h - 1):
        for x in range(w - 1):
            i = y * w + x
            total += abs(lum[i] - lum[i + 1]) + abs(lum[i] - lum[i + w])
    return total / max(1, (w - 1) * (h - 1))


def near(a: tuple[int, ...], b: tuple[int, ...], tol: int = 6) -> bool:
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class OverlayApp:
    """varnel_app in test mode with covering overlays, on one Desktop. Screen positions given to its methods are
    relative to (ox, 0), an area clear of the settings window."""

    def __init__(self, desktop, ox: int = 0, env: dict | None = None):
        self.desktop = desktop
        self.ox = ox
        self.report = desktop.root / "report.jsonl"
        self.saved = desktop.root / "saved"
        full = {"E2E": "1", "E2E_REPORT": str(self.report), "E2E_OVERLAY_COVER": "1", "E2E_SAVE_DIR": str(self.saved)}
        full.update(env or {})
        self.proc = desktop.spawn([program("varnel_app")], env=full)
        wait_report(self.report, "ready", timeout=60)
        # The settings window shows at start; subjects are mapped after it, so they are on top.
        self.subjects: list[subprocess.Popen] = []

    def show_text(self, title: str, x: int, y: int, w: int, h: int, size: int = 18, lines=TEXT_LINES) -> None:
        x += self.ox
        self.desktop.spawn([PYTHON, HELPERS / "subject_window.py", title, x, y, "text", size, w, h, *lines])
        self.desktop.wait_window(f"^{title}$")
        self.desktop.wait_pixel(x + w - 2, y + h - 2, (255, 255, 255))
        time.sleep(0.3)  # the label draws after the background

    def show_png(self, title: str, x: int, y: int, png: bytes) -> None:
        path = self.desktop.root / f"{title}.png"
        path.write_bytes(png)
        x += self.ox
        self.desktop.spawn([PYTHON, HELPERS / "picture_window.py", title, x, y, path])
        self.desktop.wait_window(f"^{title}$")
        self.desktop.wait_pixel(x + 2, y + 2, (255, 255, 255))

    def screen(self) -> Image:
        return Image(self.desktop.width, self.desktop.height, self.desktop.screen_rgb())

    def region(self, x: int, y: int, w: int, h: int) -> Image:
        return self.screen().crop(x + self.ox, y, w, h)

    def move(self, x: int, y: int) -> None:
        self.desktop.xdotool("mousemove", x + self.ox, y)

    def click_at(self, x: int, y: int, button: int = 1) -> None:
        self.move(x, y)
        self.desktop.xdotool("click", button)

    def inputs(self, name: str) -> list:
        return [e.get("detail") for e in read_report(self.report)
                if e["event"] == "renderer-input" and e.get("name") == name]

    def wait_input(self, name: str, count: int = 1, timeout: float = 30.0, where=lambda d: True) -> dict:
        def found():
            hits = [d for d in self.inputs(name) if where(d)]
            return hits[count - 1] if len(hits) >= count else None
        return wait_until(found, timeout, 0.05, f"page event {name!r} #{count}")

    def snip(self, pointer=(1880, 1040)) -> None:
        """F1 with the pointer outside the selections to come, and waits until the page shows."""
        revealed = len([e for e in read_report(self.report) if e["event"] == "overlay-revealed"])
        perf = len(self.inputs("perf"))
        self.desktop.xdotool("mousemove", *pointer)
        self.desktop.xdotool("key", "F1")
        wait_until(lambda: len([e for e in read_report(self.report) if e["event"] == "overlay-revealed"]) > revealed,
                   30, 0.05, "the overlay revealed")
        self.wait_input("perf", perf + 1, timeout=30)  # the page's controller runs
        self.desktop.give_keyboard("^overlay$")

    def drag(self, *points, button: int = 1) -> None:
        xd = self.desktop.xdotool
        self.move(*points[0])
        xd("mousedown", button)
        for p in points[1:]:
            self.move(*p)
        xd("mouseup", button)

    def select(self, x0: int, y0: int, x1: int, y1: int) -> dict:
        before = len(self.inputs("toolbar-layout"))
        self.drag((x0, y0), ((x0 + x1) // 2, (y0 + y1) // 2), (x1, y1))
        return self.layout(before + 1) if before == 0 else self.layout(before)

    def layout(self, count: int | None = None) -> dict:
        n = count if count is not None else max(1, len(self.inputs("toolbar-layout")))
        return self.wait_input("toolbar-layout", n)

    def click(self, name: str) -> None:
        pos = self.layout()[name]
        self.desktop.xdotool("mousemove", pos["x"], pos["y"])
        self.desktop.xdotool("click", 1)

    def tool(self, name: str) -> None:
        count = len([d for d in self.inputs("annotation-tool") if d["tool"] == name]) + 1
        if name in ("line", "polyline", "blur", "eraser"):
            opened = len(self.inputs("toolbar-layout")) + 1
            self.click("more")
            self.wait_input("toolbar-layout", opened)
        self.click(name)
        self.wait_input("annotation-tool", count, where=lambda d: d["tool"] == name)

    def draw(self, *points) -> None:
        count = len(self.inputs("annotation-mouseup")) + 1
        self.drag(*points)
        self.wait_input("annotation-mouseup", count)

    def clipboard_text(self) -> str:
        """The clipboard's text, or "" while there is none (xclip fails then)."""
        out = self.desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], check=False, timeout=10)
        return out.stdout.decode(errors="replace") if out.returncode == 0 else ""

    def shot(self, name: str) -> None:
        SHOTS.mkdir(parents=True, exist_ok=True)
        time.sleep(0.15)  # the coalesced repaint runs on the next frame
        self.desktop.screenshot(SHOTS / f"{name}.png")

    def copy(self) -> Image:
        self.desktop.xdotool("key", "Return")
        wait_until(lambda: "image/png" in self.desktop.clipboard_targets(), 30, 0.1, "an image on the clipboard")
        return Image(*png_rgb(self.desktop.clipboard("image/png")))


# The settings window shows at (0, 0), 880 x 640, at start; subjects go to its right.
OX = 920


@pytest.fixture
def app(desktop_factory):
    desktop = desktop_factory(width=1920, height=1080)
    return OverlayApp(desktop, OX)


def assert_same_outside(out: Image, original: Image, keep_out: list[tuple[int, int, int, int]]) -> None:
    """Every pixel outside the keep-out boxes (x, y, w, h) is the original's."""
    assert (out.width, out.height) == (original.width, original.height)
    for y in range(out.height):
        for x in range(out.width):
            if any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in keep_out):
                continue
            assert out.at(x, y) == original.at(x, y), (x, y, out.at(x, y), original.at(x, y))


def test_red_rectangle_is_copied_at_its_place_and_nothing_else_changes(app):
    app.show_text("subject", 100, 100, 500, 300)
    original = app.region(150, 150, 400, 240)
    app.snip()
    app.select(150, 150, 550, 390)
    app.tool("rect")
    app.draw((200, 200), (300, 260), (400, 320))
    app.shot("rect")
    out = app.copy()
    assert (out.width, out.height) == (400, 240)
    # The outline: rectangle (50, 50)-(250, 170) in the output, 4 px wide, centred on its edges.
    for x, y in ((150, 50), (50, 110), (250, 110), (150, 170), (100, 51), (200, 169)):
        assert near(out.at(x, y), RED), (x, y, out.at(x, y))
    assert_same_outside(out, original, [(45, 45, 211, 131)])
    # Inside the outline the image is untouched too.
    assert_same_outside(out.crop(55, 55, 190, 110), original.crop(55, 55, 190, 110), [])


def test_undo_then_copy_gives_the_unannotated_region(app):
    app.show_text("subject", 100, 100, 500, 300)
    original = app.region(120, 120, 300, 200)
    app.snip()
    app.select(120, 120, 420, 320)
    app.tool("rect")
    app.draw((150, 150), (250, 250))
    app.desktop.xdotool("key", "ctrl+z")
    app.wait_input("keydown", where=lambda d: d["ctrl"] is True and d["key"] == "z" and d["code"] == "KeyZ")
    out = app.copy()
    assert out.rgb == original.rgb


def test_blur_and_mosaic_make_rendered_text_unreadable(app):
    app.show_text("subject", 60, 60, 640, 360, size=20)
    original = app.region(60, 60, 640, 360)
    app.snip()
    app.select(60, 60, 700, 420)
    # Mosaic over the first two lines, blur (behind More) over the last two.
    app.tool("mosaic")
    app.draw((68, 64), (300, 90), (480, 114))
    app.tool("blur")
    app.draw((68, 116), (300, 140), (480, 166))
    app.shot("mosaic-blur")
    out = app.copy()
    for name, box in (("mosaic", (8, 4, 412, 50)), ("blur", (8, 56, 412, 50))):
        before, after = original.crop(*box), out.crop(*box)
        corr = correlation(before.luma(), after.luma())
        sharp_before, sharp_after = edge_energy(before), edge_energy(after)
        print(name, "correlation", round(corr, 3), "edge energy", round(sharp_before, 2), "->", round(sharp_after, 2))
        assert sharp_before > 5, "the subject shows text"
        assert corr < 0.6, (name, corr)
        assert sharp_after < 0.35 * sharp_before, (name, sharp_before, sharp_after)
    assert_same_outside(out, original, [(8, 4, 412, 102)])


def test_arrow_polyline_marker_text_and_eraser(app):
    app.show_text("subject", 100, 100, 600, 400, lines=[""])
    original = app.region(100, 100, 600, 400)
    app.snip()
    app.select(100, 100, 700, 500)
    app.tool("arrow")
    app.draw((140, 140), (200, 160), (300, 200))
    app.shot("arrow")
    app.tool("polyline")
    xd = app.desktop.xdotool
    for p in ((140, 260), (240, 260)):
        app.click_at(*p)
    app.move(240, 300)
    app.move(240, 340)
    app.shot("polyline-draft")
    xd("click", 3)  # a right click finishes the polyline
    app.wait_input("contextmenu")
    app.tool("marker")
    app.draw((400, 150), (500, 150), (600, 150))
    app.shot("marker")
    app.tool("text")
    app.click_at(400, 300)
    app.wait_input("annotation-text-open")
    xd("type", "--delay", "30", "AB")
    xd("key", "Return")
    xd("type", "--delay", "30", "CD")
    app.shot("text-editor")
    xd("key", "ctrl+Return")
    app.wait_input("annotation-text-commit")
    app.tool("rect")
    app.draw((150, 420), (250, 470))
    app.tool("eraser")
    app.click_at(250, 445)
    app.wait_input("annotation-mousedown", where=lambda d: d["tool"] == "eraser")
    app.shot("all-tools")
    out = app.copy()
    # Arrow shaft midpoint, and its head near the end.
    assert near(out.at(120, 70), RED), out.at(120, 70)
    assert near(out.at(198, 99), RED, 40) or near(out.at(197, 100), RED, 40)
    # Polyline: both legs.
    assert near(out.at(90, 160), RED) and near(out.at(140, 200), RED), (out.at(90, 160), out.at(140, 200))
    # Marker: red at 35 % over white, one stroke (not darker where segments meet).
    marker = out.at(400, 50)
    assert near(marker, (255, 186, 183), 12), marker
    assert near(out.at(450, 50), marker, 3) and near(out.at(350, 50), marker, 3)
    # Text: red glyph pixels on two separate lines as typed.
    rows = [y for y in range(200, 290) if any(near(out.at(x, y), RED, 60) for x in range(300, 360))]
    assert rows, "the text is drawn"
    gaps = [b - a for a, b in zip(rows, rows[1:]) if b - a > 1]
    assert gaps, f"two lines of text expected, rows {rows[0]}..{rows[-1]}"
    # The erased rectangle left nothing behind.
    assert_same_outside(out.crop(40, 310, 130, 70), original.crop(40, 310, 130, 70), [])


def test_quick_save_writes_the_annotated_png(app):
    app.show_text("subject", 100, 100, 500, 300)
    app.snip()
    app.select(150, 150, 450, 350)
    app.tool("rect")
    app.draw((200, 200), (300, 300))
    app.desktop.xdotool("key", "ctrl+shift+s")
    files = wait_until(lambda: list(app.saved.glob("quick-*.png")), 30, 0.1, "a quick-saved file")
    saved = wait_until(lambda: files[0].stat().st_size > 0 and files[0].read_bytes(), 10, 0.1, "file content")
    img = Image(*png_rgb(saved))
    assert (img.width, img.height) == (300, 200)
    assert near(img.at(100, 50), RED) and near(img.at(50, 100), RED)


def show_photo(app: OverlayApp, x: int, y: int, w: int, h: int, seed: int) -> None:
    """A noisy picture at (x, y), photo-like: no two regions of it alike and every pixel unlike its neighbours."""
    rgb = random.Random(seed).randbytes(w * h * 3)
    ppm = app.desktop.root / "photo.ppm"
    ppm.write_bytes(b"P6 %d %d 255\n" % (w, h) + rgb)
    app.desktop.spawn([PYTHON, HELPERS / "picture_window.py", "photo", x + app.ox, y, ppm])
    app.desktop.wait_window("^photo$")
    app.desktop.wait_pixel(x + app.ox + w - 1, y + h - 1, tuple(rgb[-3:]), timeout=30)


def pillow_rgb(png: bytes) -> Image:
    with PilImage.open(io.BytesIO(png)) as decoded:
        return Image(decoded.width, decoded.height, decoded.convert("RGB").tobytes())


def copied(app: OverlayApp) -> Image:
    app.desktop.xdotool("key", "Return")
    wait_until(lambda: "image/png" in app.desktop.clipboard_targets(), 30, 0.1, "an image on the clipboard")
    return pillow_rgb(app.desktop.clipboard("image/png"))


def quick_saved(app: OverlayApp) -> Image:
    app.desktop.xdotool("key", "ctrl+shift+s")
    files = wait_until(lambda: list(app.saved.glob("quick-*.png")), 30, 0.1, "a quick-saved file")
    return pillow_rgb(wait_until(lambda: files[0].stat().st_size > 0 and files[0].read_bytes(), 10, 0.1, "its bytes"))


def draw_rect(app: OverlayApp) -> None:
    app.tool("rect")
    app.draw((200, 150), (300, 250))


def draw_rect_and_undo(app: OverlayApp) -> None:
    draw_rect(app)
    app.desktop.xdotool("key", "ctrl+z")
    app.wait_input("keydown", where=lambda d: d["ctrl"] is True and d["key"] == "z")


# The photo's region (x, y, w, h) that each case selects, relative to OX; the captured pointer rests outside it
# unless a case puts it inside.
REGION = (120, 80, 500, 340)
# Each output either is the frozen pixels as they are, which the program crops from its own frozen screen (the
# page sends only the rectangle), or has something drawn on it, which the page renders and sends. Both must give
# the screen's pixels wherever nothing was drawn: (name, pointer at F1, steps, output, road, drawn box in the output).
OUTPUT_CASES = [
    ("copy", (1880, 1040), None, copied, "frozen", None),
    ("quick save", (1880, 1040), None, quick_saved, "frozen", None),
    ("copy after a shape drawn and undone", (1880, 1040), draw_rect_and_undo, copied, "frozen", None),
    ("copy with a shape", (1880, 1040), draw_rect, copied, "page", (74, 64, 113, 113)),
    ("copy with the captured pointer inside", (OX + 300, 200), None, copied, "page", (176, 116, 22, 26)),
]


@pytest.mark.parametrize("pointer,steps,output,road,drawn", [c[1:] for c in OUTPUT_CASES],
                         ids=[c[0] for c in OUTPUT_CASES])
def test_an_output_of_the_photo_is_its_screen_pixels_wherever_nothing_is_drawn(app, pointer, steps, output, road,
                                                                               drawn):
    x, y, w, h = REGION
    show_photo(app, 100, 60, 700, 500, seed=23)
    original = app.region(x, y, w, h)
    app.snip(pointer=pointer)
    app.select(x, y, x + w, y + h)
    if steps is not None:
        steps(app)
    out = output(app)
    assert (out.width, out.height) == (w, h)
    if drawn is None:
        assert out.rgb == original.rgb
    else:
        assert_same_outside(out, original, [drawn])
        assert out.crop(*drawn).rgb != original.crop(*drawn).rgb
    roads = wait_until(lambda: app.inputs("output-image"), 10, 0.05, "the output's road")
    assert roads[-1]["road"] == road
    assert not app.inputs("frozen-crop-refused")


def test_qr_of_a_rendered_code_shows_the_found_toast(app):
    payload = "varnel-qr-42"
    app.show_png("code", 200, 150, qr_png(payload.encode()))
    app.snip()
    app.select(180, 130, 480, 430)
    app.click("qr")
    result = app.wait_input("qr-scan-result")
    assert result["found"] is True and result["copied"] is not False
    app.shot("qr-toast")
    # The toast sits centred 96 px above the bottom: dark, over the light code window's surroundings.
    wait_until(lambda: app.clipboard_text() == payload, 10, 0.1, "the QR text on the clipboard")
    screen = app.screen()
    toast = screen.at(960, 1080 - 96 - 12)
    assert toast[0] < 60 and toast[1] < 60, toast


def test_tab_highlights_the_window_under_the_pointer_and_a_click_selects_it(app):
    app.show_text("subject", 300, 200, 420, 260)
    original = app.region(300, 200, 420, 260)
    app.snip()
    app.move(500, 330)
    # The page starts in element mode; Shift+Tab steps back to window mode (Tab would go on to off).
    app.desktop.xdotool("key", "shift+Tab")
    mode = app.wait_input("detection-mode-changed")
    assert mode["mode"] == "window"
    app.move(510, 335)
    app.shot("window-highlight")
    app.desktop.xdotool("click", 1)
    app.layout(1)
    app.shot("window-selected")
    out = app.copy()
    assert (out.width, out.height) == (420, 260)
    assert out.rgb == original.rgb


def test_pin_pins_the_selection_over_the_region_it_came_from(app):
    app.show_text("subject", 100, 100, 400, 240)
    app.snip()
    app.select(100, 100, 500, 340)
    app.click("pin")
    # The session ends with the pin, so the overlay page may be gone before it reports the answer.
    created = wait_report(app.report, "pin-created")
    assert (created["placement"], created["bounds"]) == ("capture", {"x": 100 + OX, "y": 100, "width": 400, "height": 240})


def test_text_recognition_copies_the_text_and_says_how_much(app):
    app.show_text("subject", 100, 100, 700, 200, size=32, lines=["The quick brown fox", "jumps over the lazy dog"])
    app.snip()
    app.select(100, 100, 800, 300)
    app.click("ocr")
    result = app.wait_input("ocr-result", timeout=60)
    assert result["found"] is True and result["error"] is None, result
    text = wait_until(lambda: "quick" in app.clipboard_text() and app.clipboard_text(), 10, 0.1, "recognised text")
    assert "quick brown fox" in text and result["chars"] == len(text), (text, result)
    app.shot("ocr-toast")


def test_a_recognition_error_has_its_own_toast(desktop_factory, tmp_path):
    # No language data where the engine looks: recognition fails, which is not "no text".
    desktop = desktop_factory(width=1920, height=1080)
    app = OverlayApp(desktop, OX, env={"TESSDATA_PREFIX": str(tmp_path)})
    app.show_text("subject", 100, 100, 700, 200, size=32, lines=["The quick brown fox"])
    app.snip()
    app.select(100, 100, 800, 300)
    app.click("ocr")
    result = app.wait_input("ocr-result", timeout=60)
    assert result["found"] is False and result["error"], result
    app.shot("ocr-error-toast")
    toast = app.screen().at(960, 1080 - 96 - 12)
    assert toast[0] < 60 and toast[1] < 60, toast
