"""Input made while the overlay's page is held (the window shows its dimmed frozen screen while the page boots)
reaches the page whole and in the order it was made, outside test mode under openbox. The page is held for certain
by stopping the program's web process before the hotkey: its document cannot start until it goes on."""
import os
import signal

import pytest

from harness import program, wait_report, wait_until
from snip_session_support import crop_rgb, left_picture, png_rgb, web_processes, window_ids


def the_session_copied(desktop, screen: bytes, rect: tuple[int, int, int, int]) -> None:
    """The session ends with exactly the dragged rectangle of the screen on the clipboard, read by another client."""
    x0, y0, x1, y1 = rect
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 60, 0.1, "the session ended")
    png = wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"), 30, 0.1,
                     "the copy on the clipboard")
    w, h, rgb = png_rgb(png)
    assert (w, h) == (x1 - x0, y1 - y0)
    assert rgb == crop_rgb(screen, desktop.width, x0, y0, w, h)


# Revealed by its deadline while the page cannot take the input yet, or by its page's ready call once it can.
@pytest.mark.parametrize("reveal_ms", ["3000", "60000"], ids=["deadline-first", "page-first"])
def test_a_drag_and_enter_made_while_the_page_is_held_copy_the_dragged_rectangle(desktop_factory, reveal_ms):
    desktop = desktop_factory(window_manager=True)
    screen = left_picture(desktop, 9)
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
    the_session_copied(desktop, screen, (x0, y0, x1, y1))
    assert settings and proc.poll() is None


def test_enter_after_a_drag_waits_for_a_page_stalled_past_the_key_patience(desktop_factory):
    """A page shown and ready stalls (its process stopped, as a starved one is) while a drag and Enter are made, for
    longer than a page that answers is given to report its buttons: Enter still acts on the whole drag."""
    desktop = desktop_factory(window_manager=True)
    screen = left_picture(desktop, 5)
    report = desktop.root / "report.jsonl"
    # The page must be ready before it is stopped: its reveal deadline (3 s) would show it sooner on a busy machine.
    proc = desktop.spawn([program("varnel_app")], env={"E2E": "0", "E2E_REPORT": str(report),
                                                       "E2E_OVERLAY_REVEAL_MS": "120000", "E2E_WATCHDOG_MS": "120000"})
    wait_report(report, "ready", timeout=60)
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1, "the settings window mapped")
    pages = wait_until(lambda: web_processes(proc.pid), 30, 0.1, "the web process")
    stderr = wait_until(lambda: sorted(desktop.root.glob("varnel_app-*.stderr")), 10, 0.1, "the program's output")[0]
    x0, y0, x1, y1 = 110, 70, 490, 560
    desktop.xdotool("mousemove", desktop.width - 10, desktop.height - 10)
    desktop.xdotool("key", "F1")
    assert wait_report(report, "overlay-revealed", timeout=120)["reason"] == "Ready"
    for pid in pages:
        os.kill(pid, signal.SIGSTOP)
    try:
        desktop.xdotool("mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
                        "mousemove", x1, y1, "mouseup", 1, "key", "Return")
        # The key's patience is over: either it waits on for the stalled page or (the fault) it went ahead.
        wait_until(lambda: "its keys wait on" in stderr.read_text() or "its keys go on" in stderr.read_text(), 30,
                   0.1, "the key's patience over")
    finally:
        for pid in pages:
            os.kill(pid, signal.SIGCONT)
    the_session_copied(desktop, screen, (x0, y0, x1, y1))
    assert proc.poll() is None
