"""The snip session in varnel_app with its packaged overlay page: the page's ready call reveals each overlay."""
import os
import random
import signal
import time
from pathlib import Path

import pytest

from harness import HELPERS, PYTHON, program, read_report, wait_report, wait_until
from root_pixels import RootPixels
from snip_session_support import TWO_MONITORS, crop_rgb, png_rgb, window_ids


def start_app(desktop, env: dict) -> tuple:
    report = desktop.root / "report.jsonl"
    proc = desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report), **env})
    wait_report(report, "ready", timeout=60)
    # The settings window opens at start, mapped a moment after "ready": waited for, so that it cannot come up over
    # a picture shown afterwards.
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1, "the settings window mapped")
    return proc, report


def near(colour: tuple, want: tuple) -> bool:
    """Within 2 levels in each channel: a dim rounded either way."""
    return max(abs(a - b) for a, b in zip(colour, want)) <= 2


def events(report: Path, name: str) -> list[dict]:
    return [e for e in read_report(report) if e["event"] == name]


def test_packaged_page_reports_ready_and_each_overlay_is_revealed_by_it(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    # The reveal deadline far off: on a loaded machine the pages' first load may take longer than its 3 s.
    proc, report = start_app(desktop, {"E2E": "1", "E2E_OVERLAY_REVEAL_MS": "60000"})
    desktop.xdotool("key", "F1")
    wait_report(report, "windows-detected", timeout=30)
    revealed = wait_until(lambda: len(events(report, "overlay-revealed")) >= 2 and events(report, "overlay-revealed"),
                          30, 0.1, "two overlays revealed")
    assert [e["reason"] for e in revealed] == ["Ready", "Ready"]
    ready = events(report, "overlay-ready")
    assert len(ready) == 2
    assert all({"fetchMs", "decodeMs", "paintMs"} <= set(e["detail"]) for e in ready)
    assert sorted(e["label"] for e in revealed) == sorted(f"overlay-{e['displayId']}" for e in ready)
    assert proc.poll() is None


@pytest.mark.parametrize("compositor", [False, True], ids=["openbox", "openbox-xcompmgr"])
def test_a_revealed_overlay_shows_the_frozen_screen_dimmed_from_its_first_frame(desktop_factory, compositor):
    desktop = desktop_factory(window_manager=True, compositor=compositor)
    # A light picture over most of the screen; the pointer rests beside it, so the picture is not highlighted and
    # shows dimmed by half. The points are far left, away from the settings window shown at the start.
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "picture", 0, 0, desktop.width * 3 // 4, desktop.height,
                   "d0e8b8"])
    desktop.wait_window("^picture$")
    desktop.xdotool("mousemove", desktop.width * 7 // 8, desktop.height // 2)
    # The reveal's deadline would show the overlay before its page is ready on a busy machine.
    proc, report = start_app(desktop, {"E2E": "0", "E2E_OVERLAY_REVEAL_MS": "60000"})
    points = [(desktop.width // 16, desktop.height // 2), (desktop.width // 16, desktop.height // 8)]
    pixels = RootPixels(desktop.display)
    try:
        before = [pixels.at(*p) for p in points]
        assert before == [(0xd0, 0xe8, 0xb8)] * 2
        dimmed = [tuple(c // 2 for c in colour) for colour in before]
        desktop.xdotool("key", "F1")
        seen = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            now = [pixels.at(*p) for p in points]
            if not seen or seen[-1] != now:
                seen.append(now)
            if all(max(abs(a - b) for a, b in zip(c, d)) <= 2 for c, d in zip(now, dimmed)):
                break
        else:
            pytest.fail(f"the dimmed frozen screen never showed; seen {seen}")
        # The window may show its backdrop before its page: from then on, through the page's own first frames
        # and a moment past its ready call, the points stay dimmed (no empty, black or half-drawn page shows).
        settle = None
        while time.monotonic() < deadline:
            now = [pixels.at(*p) for p in points]
            if seen[-1] != now:
                seen.append(now)
            if settle is None and events(report, "overlay-revealed"):
                settle = time.monotonic() + 1.5
            if settle is not None and time.monotonic() > settle:
                break
        # Between the live screen and the dimmed frozen one the screen never showed anything else (an empty light
        # window, a half-drawn page): each point was either as before or already dimmed.
        for now in seen:
            for colour, was, dim in zip(now, before, dimmed):
                assert colour == was or max(abs(a - b) for a, b in zip(colour, dim)) <= 2, seen
        assert all(max(abs(a - b) for a, b in zip(c, d)) <= 2 for c, d in zip(seen[-1], dimmed)), seen
        # Its page is shown by its ready call, which the page makes once it has painted.
        revealed = wait_report(report, "overlay-revealed")
        assert revealed["reason"] == "Ready"
        assert {"fetchMs", "decodeMs", "paintMs"} <= set(wait_report(report, "overlay-ready")["detail"])
    finally:
        pixels.close()
    assert proc.poll() is None


@pytest.mark.parametrize("compositor", [False, True], ids=["openbox", "openbox-xcompmgr"])
def test_the_dimmed_frozen_screen_shows_before_its_page_and_keys_typed_meanwhile_reach_the_page(desktop_factory,
                                                                                              compositor):
    desktop = desktop_factory(window_manager=True, compositor=compositor)
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "picture", 0, 0, desktop.width * 3 // 4, desktop.height,
                   "d0e8b8"])
    desktop.wait_window("^picture$")
    desktop.xdotool("mousemove", desktop.width * 7 // 8, desktop.height // 2)
    # The page's ready reveals nothing and its deadline is far: what shows first is the window's X background.
    # (A loaded machine may start the page later than the watchdog's 5 s; the watchdog is not tested here.)
    proc, report = start_app(desktop, {"E2E": "0", "E2E_OVERLAY_NO_READY": "1", "E2E_OVERLAY_REVEAL_MS": "8000",
                                       "E2E_WATCHDOG_MS": "30000"})
    point = (desktop.width // 16, desktop.height // 2)
    pixels = RootPixels(desktop.display)
    try:
        assert pixels.at(*point) == (0xd0, 0xe8, 0xb8)
        desktop.xdotool("key", "F1")
        shown = wait_report(report, "overlay-backdrop-shown", timeout=30)
        wait_until(lambda: max(abs(a - b) for a, b in zip(pixels.at(*point), (0x68, 0x74, 0x5c))) <= 2, 10, 0.02,
                   "the dimmed frozen screen")
        assert not events(report, "overlay-revealed")
        # Escape while only the backdrop shows: handed to the page when the deadline shows it, which cancels.
        desktop.xdotool("key", "Escape")
        revealed = wait_report(report, "overlay-revealed", timeout=30)
        assert (revealed["label"], revealed["reason"]) == (shown["label"], "Deadline")
        wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 30, 0.1, "the session ended")
        wait_until(lambda: pixels.at(*point) == (0xd0, 0xe8, 0xb8), 10, 0.05, "the live screen back")
    finally:
        pixels.close()
    assert proc.poll() is None


@pytest.mark.parametrize("compositor", [False, True], ids=["openbox", "openbox-xcompmgr"])
def test_a_drag_made_while_only_the_dimmed_frozen_screen_shows_selects_once_the_page_shows(desktop_factory,
                                                                                          compositor):
    desktop = desktop_factory(window_manager=True, compositor=compositor)
    width, height = desktop.width, desktop.height
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "picture", 0, 0, width * 3 // 4, height, "d0e8b8"])
    desktop.wait_window("^picture$")
    desktop.xdotool("mousemove", width * 7 // 8, height // 2)
    # As in the test of keys above: the window shows its X background, its page held until the deadline.
    proc, report = start_app(desktop, {"E2E": "0", "E2E_OVERLAY_NO_READY": "1", "E2E_OVERLAY_REVEAL_MS": "8000",
                                       "E2E_WATCHDOG_MS": "30000"})
    x0, y0, x1, y1 = width // 8, height // 8, width // 2, height * 3 // 4
    # Outside: below the selection and right of the panel of key hints.
    inside, outside = (x0 + 20, y0 + 20), (width * 5 // 8, height * 7 // 8)
    pixels = RootPixels(desktop.display)
    try:
        desktop.xdotool("key", "F1")
        wait_report(report, "overlay-backdrop-shown", timeout=30)
        # Pressed, dragged in steps and released, all before the page shows.
        desktop.xdotool("mousemove", x0, y0, "mousedown", "1")
        for step in range(1, 9):
            desktop.xdotool("mousemove", x0 + (x1 - x0) * step // 8, y0 + (y1 - y0) * step // 8)
        desktop.xdotool("mouseup", "1")
        assert not events(report, "overlay-revealed")
        assert near(pixels.at(*inside), (0x68, 0x74, 0x5c))
        assert wait_report(report, "overlay-revealed", timeout=30)["reason"] == "Deadline"
        # The selection shows the picture undimmed within it, and the rest dimmed. (The held press, on its own,
        # first highlights the picture's window whole, until the page has taken the rest of the drag.)
        wait_until(lambda: pixels.at(*inside) == (0xd0, 0xe8, 0xb8) and near(pixels.at(*outside), (0x68, 0x74, 0x5c)),
                   30, 0.02, "the selection shown")
        desktop.xdotool("key", "Return")
        wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 30, 0.1, "the session ended")
        w, h, rgb = png_rgb(wait_until(lambda: "image/png" in desktop.clipboard_targets()
                                       and desktop.clipboard("image/png"), 30, 0.1, "the copy on the clipboard"))
        assert (w, h) == (x1 - x0, y1 - y0)
        assert rgb[:3] == bytes((0xd0, 0xe8, 0xb8))
    finally:
        pixels.close()
    assert proc.poll() is None


def test_ten_quick_saves_of_a_4k_photo_in_a_row_all_write_complete_files(desktop_factory):
    desktop = desktop_factory(width=3840, height=2160)
    width, height = desktop.width, desktop.height
    # Noise: the hardest picture to compress, as a photo is.
    rgb = random.Random(7).randbytes(width * height * 3)
    photo = desktop.root / "photo.ppm"
    photo.write_bytes(b"P6 %d %d 255\n" % (width, height) + rgb)
    saved = desktop.root / "saved"
    # On a loaded machine a 4K page's start can pass the watchdog's 5 s before its first heartbeat, which ends the
    # session (what the watchdog is for); this test is about the saves.
    proc, report = start_app(desktop, {"E2E": "1", "E2E_OVERLAY_COVER": "1", "E2E_SAVE_DIR": str(saved),
                                       "E2E_OVERLAY_REVEAL_MS": "60000", "E2E_WATCHDOG_MS": "30000"})
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "photo", 0, 0, photo])
    desktop.wait_window("^photo$")
    desktop.wait_pixel(width - 1, height - 1, tuple(rgb[-3:]))
    desktop.xdotool("mousemove", width - 10, height - 10)  # the captured pointer lands at the bottom right
    for count in range(1, 11):
        desktop.xdotool("key", "F1")
        wait_until(lambda: len(events(report, "overlay-revealed")) >= count, 60, 0.05, f"overlay #{count} revealed")
        desktop.give_keyboard("^overlay$")
        desktop.xdotool("key", "ctrl+a")
        desktop.xdotool("key", "ctrl+shift+s")
        wait_until(lambda: len(list(saved.glob("quick-*.png"))) >= count, 60, 0.1, f"quick save #{count}")
        # The save ends the session: the next one starts from rest.
        wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 30, 0.1, f"session #{count} ended")
    files = sorted(saved.glob("quick-*.png"))
    assert len(files) == 10
    top = width * 3 * (height // 2)  # the upper half: far from the captured pointer
    for file in files:
        w, h, pixels = png_rgb(file.read_bytes())
        assert (w, h) == (width, height), file.name
        assert pixels[:top] == rgb[:top], file.name
    assert proc.poll() is None


def test_a_copy_key_right_after_a_drag_copies_the_dragged_rectangle_on_a_busy_4k_page(desktop_factory):
    # A busy page takes a drag's pointer events late, and a key sent right after the release can reach the program
    # (and the page) before them. The program and its page share one processor with a busy loop while the drag
    # is made, so the page is slow to take it on any machine.
    desktop = desktop_factory(width=3840, height=2160, window_manager=True)
    width, height = desktop.width, desktop.height
    rgb = random.Random(11).randbytes(width * height * 3)
    photo = desktop.root / "photo.ppm"
    photo.write_bytes(b"P6 %d %d 255\n" % (width, height) + rgb)
    cpu = str(max(os.sched_getaffinity(0)))
    report = desktop.root / "report.jsonl"
    # The page is starved on purpose: the watchdog's 5 s would end a session the test is about.
    env = {"E2E": "0", "E2E_REPORT": str(report), "E2E_OVERLAY_REVEAL_MS": "60000", "E2E_WATCHDOG_MS": "30000"}
    # Its standard error kept as the program's own (a failure keeps it): it tells how keys waited for the page.
    with open(desktop.root / "varnel_app-busy.stderr", "wb") as stderr:
        proc = desktop.spawn(["taskset", "-c", cpu, program("varnel_app")], env=env, stderr=stderr)
    wait_report(report, "ready", timeout=60)
    loops = [desktop.spawn(["taskset", "-c", cpu, PYTHON, "-c", "while True: pass"])]
    for loop in loops:
        os.kill(loop.pid, signal.SIGSTOP)
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "photo", 0, 0, photo])
    desktop.wait_window("^photo$")
    desktop.wait_pixel(width - 1, height - 1, tuple(rgb[-3:]), timeout=30)
    screen = desktop.screen_rgb()
    note = desktop.root / "note.txt"
    note.write_text("not an image")
    try:
        for count, keys in enumerate((["Return"], ["Return"], ["ctrl+c"]), start=1):
            # The clipboard holds text before each copy, so a copy that never came cannot pass for one.
            desktop.spawn(["xclip", "-i", "-selection", "clipboard", note])
            wait_until(lambda: "image/png" not in desktop.clipboard_targets(), 10, 0.1, "the clipboard taken back")
            desktop.xdotool("mousemove", width - 10, height - 10)  # the captured pointer lands far from the selection
            desktop.xdotool("key", "F1")
            wait_until(lambda: len(events(report, "overlay-revealed")) >= count, 60, 0.05, f"overlay #{count} revealed")
            x0, y0 = 300 + 37 * count, 200 + 11 * count
            x1, y1 = 2300 + 53 * count, 1400 + 29 * count
            for loop in loops:
                os.kill(loop.pid, signal.SIGCONT)
            # One client, no pause: the key follows the release as closely as a hand can.
            desktop.xdotool("mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
                            "mousemove", x1, y1, "mouseup", 1, "key", *keys)
            wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 60, 0.1, f"session #{count} ended")
            for loop in loops:
                os.kill(loop.pid, signal.SIGSTOP)
            wait_until(lambda: "image/png" in desktop.clipboard_targets(), 30, 0.1, f"copy #{count} offered")
            w, h, pixels = png_rgb(desktop.clipboard("image/png"))
            assert (w, h) == (x1 - x0, y1 - y0), f"copy #{count}"
            assert pixels == crop_rgb(screen, width, x0, y0, w, h), f"copy #{count}"
    finally:
        for loop in loops:  # a stopped loop would not end with the test
            os.kill(loop.pid, signal.SIGCONT)
    assert proc.poll() is None
