"""A quick save asked for on a 4K photo is written, and ends the session, when the page is stalled while its keys are
typed: outside test mode under openbox, with the page's web process stopped meanwhile."""
import os
import random
import signal

from PIL import Image

from harness import HELPERS, PYTHON, program, wait_report, wait_until
from snip_session_support import web_processes, window_ids


def focused_window(desktop) -> int:
    focus = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
    return int(focus[0]) if focus else 0


def test_ctrl_a_and_ctrl_shift_s_typed_while_the_page_is_stalled_write_the_photo_and_end_the_session(desktop_factory):
    desktop = desktop_factory(width=3840, height=2160, window_manager=True)
    width, height = desktop.width, desktop.height
    # Noise: the hardest picture to compress, as a photo is.
    rgb = random.Random(5).randbytes(width * height * 3)
    photo = desktop.root / "photo.ppm"
    photo.write_bytes(b"P6 %d %d 255\n" % (width, height) + rgb)
    saved = desktop.home / "Desktop"  # where a quick save goes by default
    saved.mkdir()
    report = desktop.root / "report.jsonl"
    # The page is stopped on purpose: the watchdog would end the session the test is about.
    proc = desktop.spawn([program("varnel_app")], env={
        "E2E": "0", "E2E_REPORT": str(report), "E2E_OVERLAY_REVEAL_MS": "60000", "E2E_WATCHDOG_MS": "120000"})
    wait_report(report, "ready", timeout=60)
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1, "the settings window mapped")
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "photo", 0, 0, photo])
    desktop.wait_window("^photo$")
    desktop.wait_pixel(width - 1, height - 1, tuple(rgb[-3:]), timeout=30)
    desktop.xdotool("mousemove", width - 10, height - 10)  # the captured pointer lands at the bottom right
    desktop.xdotool("key", "F1")
    wait_report(report, "overlay-revealed", timeout=60)
    wait_until(lambda: focused_window(desktop) in window_ids(desktop, "overlay", visible=True), 30, 0.1,
               "the overlay holding the keyboard")
    pages = web_processes(proc.pid)
    for pid in pages:
        os.kill(pid, signal.SIGSTOP)
    try:
        desktop.xdotool("key", "ctrl+a")
        desktop.xdotool("key", "ctrl+shift+s")
        # The keys have reached the program (X delivers in order): this answer comes after them.
        desktop.run(["xdotool", "getwindowfocus"])
        assert not list(saved.glob("*.png"))
    finally:
        for pid in pages:  # a stopped process would not end with the test
            os.kill(pid, signal.SIGCONT)
    files = wait_until(lambda: [f for f in saved.glob("*.png") if f.stat().st_size > 0], 60, 0.1, "the quick save")
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 60, 0.1, "the session ended")
    assert len(files) == 1
    with Image.open(files[0]) as image:
        assert image.size == (width, height)
        pixels = image.convert("RGB").tobytes()
    top = width * 3 * (height // 2)  # the upper half: far from the captured pointer
    assert pixels[:top] == rgb[:top]
    assert proc.poll() is None

