"""Input made while the overlay's page is held (the window shows its dimmed frozen screen while the page boots)
reaches the page whole and in the order it was made, outside test mode under openbox. The page is held for certain
by stopping the program's web process before the hotkey: its document cannot start until it goes on."""
import os
import random
import signal
from pathlib import Path

import pytest

from harness import HELPERS, PYTHON, program, wait_report, wait_until
from snip_session_support import crop_rgb, png_rgb, window_ids


def web_processes(app_pid: int) -> list[int]:
    """The program's web processes (its children named WebKitWebProcess)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == app_pid and name.startswith("WebKitWebProces"):
            found.append(int(entry.name))
    return found


def picture(desktop) -> bytes:
    """A noisy picture over the left part of the screen (away from the settings window); answers the screen."""
    width, height = desktop.width * 5 // 8, desktop.height
    rgb = random.Random(9).randbytes(width * height * 3)
    ppm = desktop.root / "picture.ppm"
    ppm.write_bytes(b"P6 %d %d 255\n" % (width, height) + rgb)
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "picture", 0, 0, ppm])
    desktop.wait_window("^picture$")
    desktop.wait_pixel(width - 1, height - 1, tuple(rgb[-3:]), timeout=30)
    return desktop.screen_rgb()


# Revealed by its deadline while the page cannot take the input yet, or by its page's ready call once it can.
@pytest.mark.parametrize("reveal_ms", ["3000", "60000"], ids=["deadline-first", "page-first"])
def test_a_drag_and_enter_made_while_the_page_is_held_copy_the_dragged_rectangle(desktop_factory, reveal_ms):
    desktop = desktop_factory(window_manager=True)
    screen = picture(desktop)
    report = desktop.root / "report.jsonl"
    # The page is stopped on purpose: the watchdog would end the session the test is about.
    proc = desktop.spawn([program("varnel_app")], env={
        "E2E": "0", "E2E_REPORT": str(report), "E2E_OVERLAY_REVEAL_MS": reveal_ms, "E2E_WATCHDOG_MS": "120000"})
    wait_report(report, "ready", timeout=60)
    settings = wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1, "the settings window mapped")
    pages = wait_until(lambda: web_processes(proc.pid), 30, 0.1, "the web process")
    note = desktop.root / "note.txt"
    note.write_text("not an image")
    desktop.spawn(["xclip", "-i", "-selection", "clipboard", note])
    wait_until(lambda: "UTF8_STRING" in desktop.clipboard_targets(), 10, 0.1, "text on the clipboard")
    x0, y0, x1, y1 = 70, 90, 530, 610
    desktop.xdotool("mousemove", desktop.width - 10, desktop.height - 10)
    for pid in pages:
        os.kill(pid, signal.SIGSTOP)
    try:
        desktop.xdotool("key", "F1")
        wait_report(report, "overlay-backdrop-shown", timeout=30)

        def overlay_focused() -> bool:
            focus = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
            return bool(focus) and int(focus[0]) in window_ids(desktop, "overlay", visible=True)
        wait_until(overlay_focused, 30, 0.1, "the overlay holding the keyboard")
        # One client, no pause: the key follows the release as closely as a hand can.
        desktop.xdotool("mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
                        "mousemove", x1, y1, "mouseup", 1, "key", "Return")
        if reveal_ms == "3000":
            assert wait_report(report, "overlay-revealed", timeout=60)["reason"] == "Deadline"
    finally:
        for pid in pages:  # a stopped process would not end with the test
            os.kill(pid, signal.SIGCONT)
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 60, 0.1, "the session ended")
    png = wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"), 30, 0.1,
                     "the copy on the clipboard")
    w, h, rgb = png_rgb(png)
    assert (w, h) == (x1 - x0, y1 - y0)
    assert rgb == crop_rgb(screen, desktop.width, x0, y0, w, h)
    assert settings and proc.poll() is None
