"""A real scrolling capture of a GTK text view holding real text, at scale 1 and 2 (GDK_SCALE), under Xvfb in test
mode and under openbox outside it: wheel clicks one by one and in bursts (xdotool) through the shade's hole, stopped
and copied from the HUD; the clipboard holds exactly the rows of the view's own drawing of its whole document that
were scrolled over."""
import json
import shutil

import pytest

from harness import HELPERS, PYTHON, program, wait_report, wait_until
from snip_session_support import png_rgb, window_ids
from test_scroll_live import PAGES, _quiet, log_text

WIN_W, WIN_H = 420, 440  # logical units
# Clear of the application's own windows, on the screen at either scale.
WIN_AT = {1: (1000, 80), 2: (480, 80)}
TEXT = "/usr/share/common-licenses/GPL-3"


@pytest.mark.parametrize("mode", ["test-mode", "openbox"])
@pytest.mark.parametrize("scale", [1, 2])
def test_wheel_scrolled_text_view_is_stitched_to_its_own_rendering(desktop_factory, scale, mode):
    outside = mode == "openbox"
    desktop = desktop_factory(window_manager=outside)
    text = desktop.root / "text.txt"
    text.write_text(open(TEXT, encoding="utf-8").read()[:9000], encoding="utf-8")
    render = desktop.root / "whole.png"
    win_x, win_y = WIN_AT[scale]
    desktop.spawn([PYTHON, HELPERS / "scroll_text_window.py", "textdoc", win_x, win_y, WIN_W, WIN_H, text, render],
                  env={"GDK_SCALE": str(scale)})
    desktop.wait_window("^textdoc$")
    wait_until(render.exists, 60, 0.1, "the view's own rendering")
    rw, rh, whole = png_rgb(render.read_bytes())

    # The region in physical pixels, inside the view.
    vx, vy = win_x * scale, win_y * scale
    region = (vx + 10 * scale, vy + 12 * scale, (WIN_W - 30) * scale, (WIN_H - 40) * scale)
    pages = desktop.root / "pages"
    shutil.copytree(PAGES, pages)
    (pages / "overlay" / "plan.js").write_text(f"window.SNIP_PLAN = {json.dumps({'scroll': region})};\n")
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("snip_session_host"), str(pages)], env={"E2E": "0" if outside else "1", "E2E_REPORT": str(report)})
    wait_report(report, "ready", timeout=60)
    desktop.xdotool("key", "F1")
    started = wait_report(report, "renderer-input", timeout=60, where=lambda e: e.get("name") == "scroll-start-result")
    assert started["detail"]["answer"] == {"started": True}
    wait_until(lambda: "scroll session: first frame ready" in log_text(desktop), 60, 0.1, "the first frame")
    hud = wait_until(lambda: window_ids(desktop, "Varnel Scrolling Capture", visible=True), 60, 0.1, "HUD shown")

    desktop.xdotool("mousemove", vx + WIN_W * scale // 2, vy + WIN_H * scale // 2)

    # Single clicks, then bursts of two and three clicks between two frames of the engine at most: each waits
    # until the engine has placed a frame since the one before, as a user watching the preview would, and clicks
    # again at once. Nothing slow stands between two clicks: a pause of seconds is a user who has finished, and the
    # capture then ends by itself.
    for clicks in (1, 1, 1, 2, 1, 3, 1, 1, 2, 1):
        placed = log_text(desktop).count("scroll session: frame placed")
        desktop.xdotool("click", "--repeat", clicks, "--delay", 10, 5)
        wait_until(lambda: log_text(desktop).count("scroll session: frame placed") > placed, 30, 0.1, "a frame placed")
    if outside:
        desktop.xdotool("key", "Escape")
    else:
        desktop.xdotool("key", "--window", hud[0], "Escape")
        # The panel took the key as a stop of the running capture, whatever its last poll had seen.
        escape = wait_report(report, "renderer-input", timeout=30,
                             where=lambda e: e.get("name") == "scroll-hud-escape")
        assert escape["detail"]["actions"][:1] == ["stop"], escape
    wait_until(lambda: "scroll session: manual stop delivered" in log_text(desktop), 30, 0.1, "the stop")

    def copied():
        desktop.run(["xdotool", "key", "Escape"] if outside else ["xdotool", "key", "--window", hud[0], "Escape"],
                    check=False)
        return wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"),
                          2, 0.2, "a PNG on the clipboard") if "snip finish" in log_text(desktop) else None

    png = wait_until(lambda: _quiet(copied), 60, 0.5, "the copy from the HUD")
    w, h, rgb = png_rgb(png)
    x, y, cw, ch = region
    # Ten wheel steps and more went by: the capture holds all of them, not the first frame or two.
    assert w == cw and h >= ch + 8 * 50 * scale, (w, h)
    left, top = x - vx, y - vy
    assert top + h <= rh, (top, h, rh)
    expected = bytearray()
    for row in range(top, top + h):
        start = (row * rw + left) * 3
        expected += whole[start:start + cw * 3]
    assert rgb == bytes(expected)
