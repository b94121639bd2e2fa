"""A real scrolling capture under Xvfb: a tall picture in a scrolled window, scrolled with the mouse wheel
(xdotool) through the shade's hole, stopped and copied from the HUD with Escape; the clipboard holds exactly
the picture's own rows."""
import json
import random
import shutil

from harness import HELPERS, PYTHON, SOURCE_DIR, program, wait_report, wait_until
from snip_session_support import png_rgb, window_ids

PAGE_W, PAGE_H = 640, 2400
WIN_X, WIN_Y = 1000, 100  # clear of the application's own windows
REGION = (WIN_X + 20, WIN_Y + 20, 560, 400)
PAGES = SOURCE_DIR / "tests" / "e2e" / "hosts" / "scroll" / "page"


def tall_picture() -> bytes:
    rng = random.Random(3)
    out = bytearray()
    for row in range(PAGE_H):
        for col in range(PAGE_W):
            out += bytes(((col * 5 + row) & 255, (row * 7 // 3) & 255, rng.randrange(256)))
    return bytes(out)


def _quiet(fn):
    try:
        return fn()
    except TimeoutError:
        return None


def log_text(desktop) -> str:
    logs = sorted((desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
    return "".join(p.read_text(errors="replace") for p in logs)


def test_wheel_scrolled_window_is_stitched_to_its_real_pixels(desktop_factory):
    desktop = desktop_factory()
    picture = tall_picture()
    ppm = desktop.root / "tall.ppm"
    ppm.write_bytes(f"P6 {PAGE_W} {PAGE_H} 255\n".encode() + picture)
    desktop.spawn([PYTHON, HELPERS / "scroll_page_window.py", "tall", WIN_X, WIN_Y, PAGE_W, 480, ppm])
    desktop.wait_window("^tall$")
    desktop.wait_pixel(WIN_X, WIN_Y, (0, 0, picture[2]))

    pages = desktop.root / "pages"
    shutil.copytree(PAGES, pages)
    (pages / "overlay" / "plan.js").write_text(f"window.SNIP_PLAN = {json.dumps({'scroll': REGION})};\n")
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("snip_session_host"), str(pages)], env={"E2E": "1", "E2E_REPORT": str(report)})
    wait_report(report, "ready", timeout=60)
    desktop.xdotool("key", "F1")
    started = wait_report(report, "renderer-input", timeout=60, where=lambda e: e.get("name") == "scroll-start-result")
    assert started["detail"]["answer"] == {"started": True}
    wait_until(lambda: "scroll session: first frame ready" in log_text(desktop), 60, 0.1, "the first frame")
    hud = wait_until(lambda: window_ids(desktop, "Varnel Scrolling Capture", visible=True), 60, 0.1, "HUD shown")

    desktop.xdotool("mousemove", WIN_X + 300, WIN_Y + 240)
    shown = desktop.pixel(x0 := REGION[0] + 10, y0 := REGION[1] + 10)
    for _ in range(5):
        desktop.xdotool("click", 5)
        # The page has moved on screen; the engine (no settle time in test mode) takes it in its next step.
        wait_until(lambda: desktop.pixel(x0, y0) != shown, 15, 0.05, "the page scrolled")
        shown = desktop.pixel(x0, y0)
    desktop.xdotool("key", "--window", hud[0], "Escape")
    wait_until(lambda: "scroll session: manual stop delivered" in log_text(desktop), 30, 0.1, "the stop")

    # Escape once the HUD has seen the capture done copies it; until then Escape only repeats the stop.
    def copied():
        desktop.run(["xdotool", "key", "--window", hud[0], "Escape"], check=False)
        return wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"),
                          2, 0.2, "a PNG on the clipboard") if "snip finish" in log_text(desktop) else None

    png = wait_until(lambda: _quiet(copied), 60, 0.5, "the copy from the HUD")
    w, h, rgb = png_rgb(png)
    x, y, rw, rh = REGION
    assert w == rw and h > rh, (w, h)
    expected = bytearray()
    for row in range(y - WIN_Y, y - WIN_Y + h):
        start = (row * PAGE_W + x - WIN_X) * 3
        expected += picture[start:start + rw * 3]
    assert rgb == bytes(expected)
