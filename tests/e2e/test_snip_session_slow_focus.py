"""Keys typed the moment the dimmed screen shows, before the window manager has got round to focusing the overlay,
reach the session: outside test mode, under a window manager that maps windows at once and focuses them only when
the test lets it (as a busy openbox does, late)."""
import json
import re
import subprocess

from PIL import Image

from harness import program, wait_report, wait_until
from snip_session_support import crop_rgb, left_picture, window_ids


def focused_window(desktop) -> int:
    focus = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
    return int(focus[0]) if focus else 0


class Session:
    """The program started outside test mode under the slow window manager, beside a picture that has the focus."""

    def __init__(self, desktop, picture_seed: int):
        self.desktop = desktop
        self.wm = desktop.spawn([program("slow_window_manager")], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert json.loads(self.wm.stdout.readline())["event"] == "ready"
        self.screen = left_picture(desktop, picture_seed)
        self.picture = window_ids(desktop, "picture", visible=True)[0]
        self.saved = desktop.home / "Desktop"  # where a quick save goes by default
        self.saved.mkdir()
        self.report = desktop.root / "report.jsonl"
        self.proc = desktop.spawn([program("varnel_app")], env={"E2E": "0", "E2E_REPORT": str(self.report)})
        wait_report(self.report, "ready", timeout=60)
        settings = wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1,
                              "the settings window mapped")
        self.stderr = wait_until(lambda: sorted(desktop.root.glob("varnel_app-*.stderr")), 10, 0.1,
                                 "the program's output")[0]
        # This window manager places no window: the settings window goes beside the picture, as openbox would put it.
        self.picture_width = desktop.width * 5 // 8
        desktop.xdotool("windowmove", "--sync", settings[0], self.picture_width, 0)
        desktop.xdotool("windowfocus", "--sync", self.picture)  # the program the user worked in
        desktop.xdotool("mousemove", desktop.width - 10, desktop.height - 10)  # the captured pointer: bottom right

    def tell(self, line: str) -> None:
        self.wm.stdin.write(line.encode() + b"\n")
        self.wm.stdin.flush()

    def assert_the_screen_quick_saved(self) -> None:
        files = wait_until(lambda: [f for f in self.saved.glob("*.png") if f.stat().st_size > 0], 60, 0.1,
                           "the quick save")
        wait_until(lambda: not window_ids(self.desktop, "overlay", visible=True), 60, 0.1, "the session ended")
        assert len(files) == 1
        width, height = self.desktop.width, self.desktop.height
        with Image.open(files[0]) as image:
            assert image.size == (width, height)
            pixels = image.convert("RGB").tobytes()
        # The picture's upper half: far from the captured pointer.
        half = height // 2
        assert crop_rgb(pixels, width, 0, 0, self.picture_width, half) == crop_rgb(self.screen, width, 0, 0,
                                                                                   self.picture_width, half)
        assert self.proc.poll() is None


def test_a_quick_save_typed_before_the_overlay_is_focused_writes_the_screen(desktop_factory):
    desktop = desktop_factory()
    session = Session(desktop, 13)
    desktop.xdotool("key", "F1")
    # What the user sees: the picture dimmed (the overlay drawn, not only mapped).
    wait_until(lambda: desktop.pixel(10, 10) != desktop.pixel(10, 10, session.screen), 30, 0.05,
               "the dimmed screen shown")
    desktop.xdotool("key", "ctrl+a")
    desktop.xdotool("key", "ctrl+shift+s")
    # The keys have reached the server (X delivers in order); the window manager has not focused the overlay.
    assert focused_window(desktop) == session.picture
    session.tell("focus")
    session.assert_the_screen_quick_saved()


def test_keys_typed_once_a_late_window_manager_maps_the_overlay_reach_the_session(desktop_factory):
    """The window manager maps the overlay late (a busy one does), after the program asked to hold the keyboard for
    it: the hold is taken once the overlay is on the screen, and keys typed then reach the session though the window
    manager has not focused it."""
    desktop = desktop_factory()
    session = Session(desktop, 17)
    session.tell("hold")
    desktop.xdotool("key", "F1")
    # Shown by the program, not yet mapped: the hold cannot be taken for it yet.
    wait_report(session.report, "overlay-backdrop-shown", timeout=30)
    session.tell("map")
    held = wait_until(
        lambda: re.search(r"holding the keyboard for window overlay\S* (until|failed).*", session.stderr.read_text()),
        30, 0.05, "the keyboard held")
    assert held.group(1) == "until", held.group(0)
    desktop.xdotool("key", "ctrl+a")
    desktop.xdotool("key", "ctrl+shift+s")
    assert focused_window(desktop) == session.picture
    session.tell("focus")
    session.assert_the_screen_quick_saved()
