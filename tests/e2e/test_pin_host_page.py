"""The pin-host page in the real app under Xvfb: a pinned image is dragged, scaled, turned, mirrored and faded
with real input, and annotated on the pin; what it shows is read back from the screen and the clipboard."""
from __future__ import annotations

import time

import pytest

from harness import ARTIFACTS, HELPERS, PYTHON, program, read_report, wait_report, wait_until
from overlay_stage_support import decode_png, encode_png, pattern_pixel, pattern_rgb
from pins_support import put_clipboard_png

BACKDROP = (0x20, 0x40, 0xA0)
RED = (220, 20, 30)
GREEN = (20, 200, 40)
BLUE = (30, 40, 230)
YELLOW = (240, 220, 20)
PIN_X, PIN_Y, PIN_W, PIN_H = 800, 300, 200, 120
HOST_X, HOST_Y = 760, 80


def quadrants_png() -> bytes:
    """Red, green / blue, yellow quadrants, so every turn and mirror shows on screen."""
    rows = []
    for y in range(PIN_H):
        top = y < PIN_H // 2
        left, right = (RED, GREEN) if top else (BLUE, YELLOW)
        rows.append(bytes(left) * (PIN_W // 2) + bytes(right) * (PIN_W // 2))
    return encode_png(PIN_W, PIN_H, b"".join(rows))


class App:
    """The app started with "pin" (test mode: the pin host spans (760, 80) to (1660, 780))."""

    def __init__(self, desktop, png: bytes, at: tuple[int, int] = (PIN_X, PIN_Y)):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        self.env = {"E2E": "1", "E2E_REPORT": str(self.report), "E2E_PIN_CURSOR": f"{at[0]},{at[1]}"}
        put_clipboard_png(desktop, png)
        desktop.spawn([program("varnel_app"), "pin"], env=self.env)
        self.created = wait_report(self.report, "pin-created", timeout=60)
        self.wait_page("snapshot-received", lambda d: d.get("count") == 1)
        # The settings window the app shows at start would lie under the pin; put it away.
        settings = desktop.wait_window("^Varnel$", timeout=30)
        desktop.xdotool("windowminimize", settings)
        desktop.wait_pixel(1500, 700, BACKDROP, timeout=15)
        self.host = desktop.wait_window("^pin-host$")
        geometry = desktop.xdotool("getwindowgeometry", "--shell", self.host)
        fields = dict(line.split("=", 1) for line in geometry.split())
        self.origin = (int(fields["X"]), int(fields["Y"]))

    def screen_point(self, page: dict) -> tuple[int, int]:
        """A point the page reported (client pixels) on the screen."""
        return round(page["x"]) + self.origin[0], round(page["y"]) + self.origin[1]

    def hover(self, x: int, y: int) -> None:
        """Moves the pointer onto a pin and waits until the host window takes the mouse there."""
        self.desktop.xdotool("mousemove", x, y)
        wait_until(lambda: (([e for e in read_report(self.report) if e.get("event") == "shared-host-mouse-ignore"]
                             or [{"ignored": True}])[-1]["ignored"] is False), 15, 0.05, "the pin to take the mouse")

    def key(self, *keys: str) -> None:
        """Presses keys once the host holds the keyboard: the window manager focuses it on a click, in its own
        time on a loaded machine."""
        wait_until(lambda: self.desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
                   == [str(self.host).encode()], 15, 0.05, "the pin host holding the keyboard")
        self.desktop.xdotool("key", *keys)

    def page_events(self, name: str) -> list:
        return [e.get("detail") for e in read_report(self.report) if e.get("event") == "renderer-input"
                and e.get("name") == name]

    def wait_page(self, name: str, where=lambda d: True, timeout: float = 30) -> dict:
        return wait_until(lambda: next((d for d in self.page_events(name) if where(d or {})), None), timeout, 0.05,
                          f"page event {name}")

    def count(self, event: str) -> int:
        return len([e for e in read_report(self.report) if e.get("event") == event])

    def wait_count(self, event: str, count: int, timeout: float = 20) -> dict:
        return wait_until(lambda: ([e for e in read_report(self.report) if e.get("event") == event][count - 1:]
                                   or [None])[0], timeout, 0.05, f"{event} #{count}")


def near(a, b, tolerance: int = 12) -> bool:
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def wait_near(desktop, x: int, y: int, rgb, timeout: float = 15):
    wait_until(lambda: near(desktop.pixel(x, y), rgb), timeout, 0.1, f"about {rgb} at ({x}, {y})")


@pytest.fixture
def app_desktop(desktop_factory):
    desktop = desktop_factory(window_manager=True, compositor=True)
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "backdrop", 0, 0, 1900, 1060, "2040a0"])
    desktop.wait_window("backdrop")
    desktop.wait_pixel(1500, 900, BACKDROP)
    return desktop


def quadrant_points(x: int, y: int, w: int = PIN_W, h: int = PIN_H) -> dict:
    """Sample points well inside each quadrant of a pin drawn at (x, y, w, h)."""
    return {"tl": (x + w // 4, y + h // 4), "tr": (x + 3 * w // 4, y + h // 4),
            "bl": (x + w // 4, y + 3 * h // 4), "br": (x + 3 * w // 4, y + 3 * h // 4)}


def colours(desktop, points: dict) -> dict:
    screen = desktop.screen_rgb()
    return {k: desktop.pixel(x, y, screen) for k, (x, y) in points.items()}


def test_drag_wheel_and_menu_transforms_show_on_screen(app_desktop):
    desktop = app_desktop
    app = App(desktop, quadrants_png())
    created = app.created
    assert created["bounds"] == {"x": PIN_X, "y": PIN_Y, "width": PIN_W, "height": PIN_H}
    q = quadrant_points(PIN_X, PIN_Y)
    wait_near(desktop, *q["tl"], RED)
    assert all(near(c, e) for c, e in zip(colours(desktop, q).values(), (RED, GREEN, BLUE, YELLOW)))

    # Drag from inside the pin by (+120, +70) with real button presses and moves.
    app.hover(PIN_X + 60, PIN_Y + 40)
    desktop.xdotool("mousedown", 1)
    for step in range(1, 7):
        desktop.xdotool("mousemove", PIN_X + 60 + 20 * step, PIN_Y + 40 + round(70 * step / 6))
    wait_until(lambda: [e for e in read_report(app.report) if e.get("event") == "shared-pin-moved"
                        and (e["x"], e["y"]) == (PIN_X + 120, PIN_Y + 70)], 20, 0.05, "the pin moved to its drop")
    # Released outside the pin's old place; pointer capture ends the drag there.
    desktop.xdotool("mouseup", 1)
    x, y = PIN_X + 120, PIN_Y + 70
    q = quadrant_points(x, y)
    wait_near(desktop, *q["br"], YELLOW)
    wait_near(desktop, PIN_X + 20, PIN_Y + 20, BACKDROP)
    moves = app.count("shared-pin-moved")
    desktop.xdotool("mousemove", x + 150, y + 200)
    desktop.xdotool("mousemove", x + 160, y + 210)
    wait_until(lambda: app.count("shared-host-mouse-ignore") > 0, 10, what="pointer reports reach the watcher")
    assert app.count("shared-pin-moved") == moves, "the drag ended with the release"
    desktop.screenshot(ARTIFACTS / "pin-host-moved.png")

    # One wheel notch up at the pin's centre scales it by 0.1 around the pointer: the corners grow outwards.
    cx, cy = x + PIN_W // 2, y + PIN_H // 2
    app.hover(cx, cy)
    transforms = app.count("shared-pin-transform")
    desktop.xdotool("click", 4)
    app.wait_count("shared-pin-transform", transforms + 1)
    # (The focus ring lies on the pin's outermost pixels.)
    wait_near(desktop, x - 4, y - 2, RED)
    wait_near(desktop, x + PIN_W + 4, y + PIN_H + 2, YELLOW)
    desktop.xdotool("click", 5)
    app.wait_count("shared-pin-transform", transforms + 2)
    wait_near(desktop, x - 4, y - 2, BACKDROP)

    # The context menu: rotate clockwise moves the red quadrant to the top right.
    desktop.xdotool("mousemove", cx, cy)
    desktop.xdotool("click", 3)
    wait_until(lambda: app.page_events("pin-menu-open"), 10, what="the menu")
    menu = app.page_events("pin-menu-open")[-1]
    desktop.screenshot(ARTIFACTS / "pin-host-menu.png")
    items = menu["items"]
    assert [i["item"] for i in items] == ["rotateCw", "rotateCcw", "flipX", "flipY", "thumbnail", "replace", "copy",
                                         "save", "close"]

    def choose(name: str, count: int) -> None:
        app.hover(cx, cy)
        desktop.xdotool("click", 3)
        wait_until(lambda: len(app.page_events("pin-menu-open")) >= count, 10, what="the menu")
        item = next(i for i in app.page_events("pin-menu-open")[count - 1]["items"] if i["item"] == name)
        before = app.count("shared-pin-transform")
        desktop.xdotool("mousemove", *app.screen_point(item))
        desktop.xdotool("click", 1)
        app.wait_count("shared-pin-transform", before + 1)

    app.key("Escape")
    wait_until(lambda: app.page_events("pin-menu-close"), 10, what="Escape to close the menu")
    choose("rotateCw", 2)
    # Turned a quarter around its centre: 120 wide, 200 high; red (top left) is now top right.
    turned = quadrant_points(cx - PIN_H // 2, cy - PIN_W // 2, PIN_H, PIN_W)
    wait_near(desktop, *turned["tr"], RED)
    got = colours(desktop, turned)
    assert [near(got[k], v) for k, v in (("tl", BLUE), ("tr", RED), ("bl", YELLOW), ("br", GREEN))] == [True] * 4, got
    choose("rotateCcw", 3)
    wait_near(desktop, *q["tl"], RED)
    choose("flipX", 4)
    wait_near(desktop, *q["tl"], GREEN)
    got = colours(desktop, q)
    assert [near(got[k], v) for k, v in (("tl", GREEN), ("tr", RED), ("bl", YELLOW), ("br", BLUE))] == [True] * 4, got
    choose("flipY", 5)
    wait_near(desktop, *q["tl"], YELLOW)

    # Ctrl+wheel down fades the pin by 0.05: the backdrop starts to show through.
    app.hover(cx, cy)
    before = app.count("shared-pin-transform")
    desktop.xdotool("keydown", "ctrl")
    desktop.xdotool("click", 5)
    desktop.xdotool("click", 5)
    desktop.xdotool("keyup", "ctrl")
    app.wait_count("shared-pin-transform", before + 2)
    faded = tuple(round(0.9 * a + 0.1 * b) for a, b in zip(YELLOW, BACKDROP))
    wait_near(desktop, *q["tl"], faded, timeout=15)
    assert not near(desktop.pixel(*q["tl"]), YELLOW, 6)


def test_annotated_pin_copies_its_rectangle_and_a_mosaic_that_hides_the_image(app_desktop):
    desktop = app_desktop
    app = App(desktop, encode_png(PIN_W, PIN_H, pattern_rgb(PIN_W, PIN_H)))
    wait_near(desktop, PIN_X + 100, PIN_Y + 60, pattern_pixel(100, 60), 15)

    app.hover(PIN_X + 100, PIN_Y + 60)
    desktop.xdotool("click", 1)
    app.wait_count("shared-pin-activated", 1)
    app.key("space")
    app.wait_page("shared-pin-annotation-toggle", lambda d: d.get("active") is True)
    layout = app.wait_page("pin-toolbar-layout")

    def drag(tool: str, x0: int, y0: int, x1: int, y1: int) -> None:
        desktop.xdotool("mousemove", *app.screen_point(layout[tool]))
        desktop.xdotool("click", 1)
        app.wait_page("pin-annotation-tool", lambda d: d.get("tool") == tool)
        commits = len(app.page_events("pin-annotation-commit"))
        desktop.xdotool("mousemove", PIN_X + x0, PIN_Y + y0)
        desktop.xdotool("mousedown", 1)
        for k in range(1, 5):
            desktop.xdotool("mousemove", PIN_X + x0 + (x1 - x0) * k // 4, PIN_Y + y0 + (y1 - y0) * k // 4)
        desktop.xdotool("mouseup", 1)
        wait_until(lambda: len(app.page_events("pin-annotation-commit")) > commits, 10, what=f"{tool} committed")

    drag("rect", 20, 20, 80, 70)
    drag("mosaic", 110, 30, 190, 110)
    changed = app.wait_page("shared-pin-annotation-changed", lambda d: d.get("annotationKinds") == ["rect", "mosaic"])
    assert changed["annotationActive"] is True
    # The rectangle's outline and the mosaic show on screen; the mosaic's blocks are one colour each.
    wait_near(desktop, PIN_X + 20, PIN_Y + 45, (255, 59, 48), timeout=15)
    screen = desktop.screen_rgb()
    row = [desktop.pixel(PIN_X + x, PIN_Y + 75, screen) for x in range(121, 181)]
    assert len(set(row)) <= 8, row
    desktop.screenshot(ARTIFACTS / "pin-host-toolbar.png")

    # Ctrl+C copies the pin with its annotations at the image's pixel size.
    app.key("ctrl+c")
    export = wait_report(app.report, "pin-export", timeout=30)
    assert (export["kind"], export["width"], export["height"]) == ("copy", PIN_W, PIN_H)
    width, height, rgba = decode_png(desktop.clipboard("image/png"))
    assert (width, height) == (PIN_W, PIN_H)

    def at(x: int, y: int) -> tuple:
        i = (y * width + x) * 4
        return tuple(rgba[i:i + 3])

    # The rectangle's outline is red; inside and outside it the image is untouched.
    assert near(at(20, 45), (255, 59, 48), 30), at(20, 45)
    assert at(50, 45) == pattern_pixel(50, 45)
    assert at(100, 10) == pattern_pixel(100, 10)
    # Inside the mosaic the original pixels are gone (blocks of one colour).
    inside = [(x, y) for x in range(115, 185, 3) for y in range(35, 105, 3)]
    differing = sum(at(x, y) != pattern_pixel(x, y) for x, y in inside)
    assert differing > 0.8 * len(inside), differing
    assert at(116, 36) == at(117, 37)

    # A copy while a rectangle is still being drawn holds it as far as it is drawn: on a pin a shape stands in
    # the history from its first move.
    desktop.xdotool("mousemove", *app.screen_point(layout["rect"]))
    desktop.xdotool("click", 1)
    app.wait_page("pin-annotation-tool", lambda d: d.get("tool") == "rect")
    desktop.xdotool("mousemove", PIN_X + 30, PIN_Y + 80)
    desktop.xdotool("mousedown", 1)
    for k in range(1, 5):
        desktop.xdotool("mousemove", PIN_X + 30 + 15 * k, PIN_Y + 80 + 7 * k)
    wait_near(desktop, PIN_X + 30, PIN_Y + 95, (255, 59, 48), timeout=15)
    app.key("ctrl+c")
    app.wait_count("pin-export", 2)
    desktop.xdotool("mouseup", 1)
    width, height, rgba = decode_png(desktop.clipboard("image/png"))
    assert near(at(30, 95), (255, 59, 48), 30), "the rectangle being drawn was left out"
    assert at(60, 95) == pattern_pixel(60, 95)
    assert near(at(20, 45), (255, 59, 48), 30)


def test_magnifier_copies_the_pin_pixel_under_the_pointer(app_desktop):
    desktop = app_desktop
    app = App(desktop, encode_png(PIN_W, PIN_H, pattern_rgb(PIN_W, PIN_H)))
    app.hover(PIN_X + 50, PIN_Y + 40)
    desktop.xdotool("click", 1)
    app.wait_count("shared-pin-activated", 1)
    desktop.xdotool("mousemove", PIN_X + 60, PIN_Y + 50)
    app.key("alt")
    desktop.xdotool("mousemove", PIN_X + 70, PIN_Y + 60)
    expected = "#{:02X}{:02X}{:02X}".format(*pattern_pixel(70, 60))

    def copy_once():
        # The web view hands pointer moves over at its next frame, keys at once: C may still see the last point.
        seen = len(app.page_events("shared-pin-color-copy"))
        app.key("c")
        wait_until(lambda: len(app.page_events("shared-pin-color-copy")) > seen, 10, what="a colour copy")
        return app.page_events("shared-pin-color-copy")[-1] == {"id": app.created["id"], "text": expected}

    wait_until(copy_once, 20, 0.2, "the colour under the pointer")
    wait_until(lambda: desktop.clipboard() == expected.encode(), 10, what="the colour on the clipboard")
    desktop.screenshot(ARTIFACTS / "pin-host-magnifier.png")


def test_at_the_host_corner_the_magnifier_centres_the_pointed_pixel_and_a_thin_rectangle_stays(app_desktop):
    # A pin at the host window's top-left corner: there the pointer's page x is 0.
    desktop = app_desktop
    seed = 60
    app = App(desktop, encode_png(PIN_W, PIN_H, pattern_rgb(PIN_W, PIN_H, seed)), at=(HOST_X, HOST_Y))
    assert app.origin == (HOST_X, HOST_Y)
    assert (app.created["bounds"]["x"], app.created["bounds"]["y"]) == (HOST_X, HOST_Y)
    app.hover(HOST_X + 100, HOST_Y + 60)
    desktop.xdotool("click", 1)
    app.wait_count("shared-pin-activated", 1)
    desktop.xdotool("mousemove", HOST_X, HOST_Y + 30)
    app.key("alt")
    # The zoom box lies 14 px right of and below the pointer, 11 cells of 8 px; its middle cell shows the pixel
    # under the pointer, the cell right of it the next pixel, the one left of it nothing (outside the image).
    mx, my = HOST_X + 14 + 5 * 8 + 4, HOST_Y + 30 + 14 + 5 * 8 + 4
    wait_until(lambda: near(desktop.pixel(mx, my), pattern_pixel(0, 30, seed), 2), 15, 0.1,
               f"the middle cell showing {pattern_pixel(0, 30, seed)}, not {desktop.pixel(mx, my)}")
    screen = desktop.screen_rgb()
    assert near(desktop.pixel(mx + 8, my, screen), pattern_pixel(1, 30, seed), 2)
    assert near(desktop.pixel(mx, my + 8, screen), pattern_pixel(0, 31, seed), 2)
    assert desktop.pixel(mx - 8, my, screen) == (0, 0, 0)

    # Drawing on the pin: a rectangle 60 wide and 1 high stays (its larger side counts), and it enters the
    # history while the button is still held.
    app.key("space")
    app.wait_page("shared-pin-annotation-toggle", lambda d: d.get("active") is True)
    layout = app.wait_page("pin-toolbar-layout")
    desktop.xdotool("mousemove", *app.screen_point(layout["rect"]))
    desktop.xdotool("click", 1)
    app.wait_page("pin-annotation-tool", lambda d: d.get("tool") == "rect")
    desktop.xdotool("mousemove", HOST_X + 110, HOST_Y + 70)
    desktop.xdotool("mousedown", 1)
    for k in range(1, 4):
        desktop.xdotool("mousemove", HOST_X + 110 + 20 * k, HOST_Y + 71)
    app.wait_page("shared-pin-annotation-changed", lambda d: d.get("annotationKinds") == ["rect"])
    assert not app.page_events("pin-annotation-commit")
    desktop.xdotool("mouseup", 1)
    assert app.wait_page("pin-annotation-commit") == {"id": app.created["id"], "kind": "rect", "count": 1}
    wait_near(desktop, HOST_X + 140, HOST_Y + 70, (255, 59, 48), timeout=15)
    desktop.xdotool("mousemove", HOST_X + 150, HOST_Y + 66)
    time.sleep(0.5)
    desktop.screenshot(ARTIFACTS / "pin-host-magnifier-corner.png")


def test_a_press_on_the_corner_resizes_and_one_inside_moves(app_desktop):
    desktop = app_desktop
    app = App(desktop, quadrants_png())
    app.hover(PIN_X + 4, PIN_Y + 4)
    desktop.xdotool("mousedown", 1)
    for k in range(1, 4):
        desktop.xdotool("mousemove", PIN_X + 4 - 10 * k, PIN_Y + 4 - 10 * k)
    desktop.xdotool("mouseup", 1)
    resized = wait_report(app.report, "shared-pin-resized", timeout=20)
    assert (resized["id"], resized["edge"]) == (app.created["id"], "nw")
    assert app.count("shared-pin-moved") == 0
    # The pin grew up and left: its new top-left corner shows red where the backdrop was.
    wait_near(desktop, PIN_X - 20, PIN_Y - 12, RED)
    wait_near(desktop, PIN_X + PIN_W - 10, PIN_Y + PIN_H - 10, YELLOW)


def test_without_a_compositor_the_menu_shows_outside_the_pin_and_takes_clicks(desktop_factory):
    # Without a compositing manager the host window is cut to its pins and the page's reported menu rectangles.
    desktop = desktop_factory(window_manager=True, compositor=False)
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "backdrop", 0, 0, 1900, 1060, "2040a0"])
    desktop.wait_window("backdrop")
    desktop.wait_pixel(1500, 900, BACKDROP)
    app = App(desktop, quadrants_png())
    q = quadrant_points(PIN_X, PIN_Y)
    wait_near(desktop, *q["br"], YELLOW)

    # Opened near the pin's bottom right corner, the menu lies mostly below and right of the pin.
    corner = (PIN_X + PIN_W - 10, PIN_Y + PIN_H - 10)
    app.hover(*corner)
    desktop.xdotool("click", 3)
    menu = app.wait_page("pin-menu-open")
    outside = [i for i in menu["items"] if i["item"] in ("rotateCw", "rotateCcw", "flipX", "flipY")
               and (app.screen_point(i)[0] > PIN_X + PIN_W + 4 or app.screen_point(i)[1] > PIN_Y + PIN_H + 4)]
    assert outside, menu["items"]
    item = outside[-1]
    x, y = app.screen_point(item)
    # The menu is drawn there, not cut away to the backdrop.
    wait_until(lambda: not near(desktop.pixel(x, y), BACKDROP, 20), 15, 0.1, "the menu to show outside the pin")
    desktop.screenshot(ARTIFACTS / "pin-host-menu-no-compositor.png")

    before = app.count("shared-pin-transform")
    desktop.xdotool("mousemove", x, y)
    desktop.xdotool("click", 1)
    app.wait_count("shared-pin-transform", before + 1)
    # The menu closed: its area is given back to the windows below.
    wait_near(desktop, x, y, BACKDROP)

    # The annotation toolbar lies outside the pin too: it shows there and a tool button takes the click.
    activated = app.count("shared-pin-activated")
    app.hover(PIN_X + 100, PIN_Y + 60)
    desktop.xdotool("click", 1)
    app.wait_count("shared-pin-activated", activated + 1)
    app.key("space")
    app.wait_page("shared-pin-annotation-toggle", lambda d: d.get("active") is True)
    layout = app.wait_page("pin-toolbar-layout")
    tx, ty = app.screen_point(layout["rect"])
    assert not (PIN_X <= tx < PIN_X + PIN_W and PIN_Y <= ty < PIN_Y + PIN_H), (tx, ty)
    wait_until(lambda: not near(desktop.pixel(tx, ty), BACKDROP, 20), 15, 0.1, "the toolbar to show")
    desktop.screenshot(ARTIFACTS / "pin-host-toolbar-no-compositor.png")
    desktop.xdotool("mousemove", tx, ty)
    desktop.xdotool("click", 1)
    app.wait_page("pin-annotation-tool", lambda d: d.get("tool") == "rect")
