"""How the program's windows look on a desktop without a compositing manager: areas another window uncovered are
drawn again, and the tray menu's rounded card shows the desktop at its corners."""
import pytest

from harness import HELPERS, PYTHON, program, wait_report, wait_until
from shell_support import ShellHost, geometry, visible_menu_window

MAGENTA = (255, 0, 255)


def crop(desktop, rgb, x, y, width, height) -> bytes:
    rows = []
    for row in range(y, y + height):
        start = (row * desktop.width + x) * 3
        rows.append(rgb[start:start + width * 3])
    return b"".join(rows)


def settings_loaded(desktop) -> bool:
    """Whether the settings page has shown the stored settings: in test mode it logs its navigation then."""
    folder = desktop.home / ".local" / "state" / "com.varnel.app"
    return any("settings: nav en" in p.read_text(encoding="utf-8", errors="replace") for p in folder.glob("app.log.*"))


def settled(desktop, area):
    """The area's pixels once the page has loaded the settings and two reads in a row agree. The page draws its
    navigation first and its pane only when the settings arrive, which on a busy machine can be a second later:
    two equal reads alone may catch the page half drawn, and a correct redraw then never matches them."""
    wait_until(lambda: settings_loaded(desktop), 30, 0.1, "the settings page's first report")
    last = [None]

    def read():
        now = crop(desktop, desktop.screen_rgb(), *area)
        same = now == last[0]
        last[0] = now
        # A blank area is the page before its text is drawn.
        drawn = len({now[i:i + 3] for i in range(0, len(now), 3)}) > 1
        return now if same and drawn else None
    return wait_until(read, 30, 0.3, "the settings page drawn")


@pytest.mark.parametrize("cover", ["popup", "window"], ids=["popup-unmapped", "window-moved-away"])
def test_settings_window_redraws_what_another_window_uncovered(desktop_factory, cover):
    desktop = desktop_factory(window_manager=True)
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("varnel_app")], env={"E2E": "1", "E2E_REPORT": str(report)})
    wait_report(report, "ready", timeout=30)
    settings = desktop.wait_window("^Varnel$", timeout=30)
    x, y, width, height = geometry(desktop, settings)
    # The cover takes the window's top-left quarter, where the page shows its text.
    area = (x, y, width // 2, height // 2)
    before = settled(desktop, area)
    extra = ["popup"] if cover == "popup" else []
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "cover", x, y, width // 2, height // 2, "ff00ff", *extra])
    wait_until(lambda: desktop.pixel(x + 10, y + 10) == MAGENTA, 15, 0.1, "the cover over the settings window")
    if cover == "popup":
        # An override-redirect window leaves the focus alone: nothing but the uncovering asks for a redraw.
        desktop.run(["xdotool", "search", "--name", "^cover$", "windowunmap"])
    else:
        desktop.xdotool("windowmove", desktop.wait_window("^cover$"), 1500, 900)
    wait_until(lambda: crop(desktop, desktop.screen_rgb(), *area) == before, 15, 0.2,
               "the uncovered area drawn as before")


def test_tray_menu_corners_show_the_desktop_without_a_compositor(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    green = (0, 255, 0)
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "backdrop", 400, 300, 700, 600, "00ff00"])
    wait_until(lambda: desktop.pixel(450, 350) == green, 15, 0.1, "the backdrop")
    host = ShellHost(desktop)
    host.wait("tray-resize", timeout=20)
    desktop.xdotool("mousemove", 600, 500)
    reports = len(host.events("tray-resize"))
    host.send("show-menu")
    host.wait_count("tray-resize", reports + 1, timeout=10)
    menu = wait_until(lambda: visible_menu_window(desktop), 10, 0.1, "tray menu shown")

    def corners():
        mx, my, mw, mh = geometry(desktop, menu)
        rgb = desktop.screen_rgb()
        outside = [desktop.pixel(px, py, rgb) for px, py in
                   ((mx, my), (mx + mw - 1, my), (mx, my + mh - 1), (mx + mw - 1, my + mh - 1))]
        inside = [desktop.pixel(px, py, rgb) for px, py in
                  ((mx + mw // 2, my + 1), (mx + 1, my + mh // 2), (mx + mw // 2, my + mh - 2))]
        # The page sized the window to its card (shorter than first built), and the shape followed.
        return mh < 314 and all(p == green for p in outside) and all(p != green for p in inside)
    wait_until(corners, 15, 0.2, "the menu's four corners showing the backdrop and its card drawn")
