"""The scrolling capture over a focused full-screen window under openbox, outside test mode, with and without a
compositing manager: once the capture runs, the screen shows the shade dimming everything but the region and the
panel beside the region, both above the full-screen window (read back as screen pixels)."""
import json
import shutil

import pytest

from harness import HELPERS, PYTHON, program, wait_report, wait_until
from snip_session_support import window_ids
from test_scroll_live import PAGES, log_text

TEXT = "/usr/share/common-licenses/GPL-3"
REGION = (200, 150, 700, 600)  # physical pixels, inside the full-screen window
HUD = (REGION[0] + REGION[2] + 16, REGION[1], 316, 560)  # where the panel goes: right of the region
# A block of the window far from the region and the panel: only the shade changes it.
AWAY = (1400, 820, 400, 200)
# Where the test host's own window stands (grey): beneath the full-screen window, the page's white shows there.
SETTINGS = (40, 40, 160, 300)


def block_mean(desktop, rect, rgb=None) -> float:
    data = rgb if rgb is not None else desktop.screen_rgb()
    x0, y0, w, h = rect
    total = 0
    for y in range(y0, y0 + h, 4):
        for x in range(x0, x0 + w, 4):
            i = (y * desktop.width + x) * 3
            total += data[i] + data[i + 1] + data[i + 2]
    return total / (3 * ((h + 3) // 4) * ((w + 3) // 4))


@pytest.mark.parametrize("compositor", [False, True], ids=["plain", "xcompmgr"])
def test_shade_and_panel_stay_above_a_focused_full_screen_window(desktop_factory, compositor):
    desktop = desktop_factory(window_manager=True, compositor=compositor)
    text = desktop.root / "text.txt"
    text.write_text(open(TEXT, encoding="utf-8").read()[:20000], encoding="utf-8")
    desktop.spawn([PYTHON, HELPERS / "scroll_text_window.py", "textdoc", 0, 0, 800, 600, text,
                   desktop.root / "whole.png", "--fullscreen"])
    desktop.wait_window("^textdoc$")

    def covers() -> bool:
        geometry = desktop.run(["xdotool", "search", "--name", "^textdoc$", "getwindowgeometry"],
                               check=False).stdout.decode()
        return "1920x1080" in geometry
    wait_until(covers, 30, 0.1, "the window full screen")
    before = wait_until(lambda: (lambda m: m if m > 200 else None)(block_mean(desktop, AWAY)), 30, 0.2,
                        "the window drawn")
    hud_before = block_mean(desktop, HUD)

    pages = desktop.root / "pages"
    shutil.copytree(PAGES, pages)
    (pages / "overlay" / "plan.js").write_text(f"window.SNIP_PLAN = {json.dumps({'scroll': REGION})};\n")
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("snip_session_host"), str(pages)], env={"E2E": "0", "E2E_REPORT": str(report)})
    wait_report(report, "ready", timeout=60)
    # The full-screen window has the keyboard when the capture is asked for, above the application's own window.
    desktop.run(["xdotool", "search", "--name", "^textdoc$", "windowactivate", "--sync"], check=False)
    wait_until(lambda: block_mean(desktop, SETTINGS) > 200, 30, 0.2, "the full-screen window on top")
    desktop.xdotool("key", "F1")
    started = wait_report(report, "renderer-input", timeout=60, where=lambda e: e.get("name") == "scroll-start-result")
    assert started["detail"]["answer"] == {"started": True}
    wait_until(lambda: "scroll session: first frame ready" in log_text(desktop), 60, 0.1, "the first frame")
    wait_until(lambda: window_ids(desktop, "Varnel Scrolling Capture", visible=True), 60, 0.1, "HUD shown")

    # The user clicks into the region to give the page the keyboard (for Page Down): the click reaches the
    # full-screen window through the shade's hole, and the window manager focuses and raises it.
    desktop.xdotool("mousemove", REGION[0] + REGION[2] // 2, REGION[1] + REGION[3] // 2)
    desktop.xdotool("click", 1)
    wait_until(lambda: desktop.run(["xdotool", "getwindowfocus", "getwindowname"], check=False).stdout.strip()
               == b"textdoc", 30, 0.1, "the full-screen window focused")

    # The shade dims the window around the region (to 58 % and a little), and the dark panel stands where the
    # white page was; both stay so while the capture runs.
    def stacked():
        rgb = desktop.screen_rgb()
        away, hud = block_mean(desktop, AWAY, rgb), block_mean(desktop, HUD, rgb)
        return (away, hud) if away < before * 0.75 and hud < 90 else None
    away, hud = wait_until(stacked, 30, 0.2, "the shade and the panel above the full-screen window")
    assert hud < hud_before * 0.5, (hud, hud_before)
