"""The overlay page in varnel_app under Xvfb, driven like a user with xdotool: F1, a dragged selection, Ctrl+A,
R, history stepping, the colour key and device frames, each read back from the clipboard by another X client and
compared with the screen as it was frozen.

Test mode places the overlay beside its display and lets the pointer pass through it, so these tests run the
application outside test mode (E2E=0) with its test report: the overlay covers its display and takes the
keyboard, as for a user. The X screen is wider than its one RandR monitor, so the pointer can be parked off the
display while it is frozen (no captured pointer in the outputs)."""
from __future__ import annotations

import json
from pathlib import Path

import pytest

from harness import ARTIFACTS, program, read_report, wait_report, wait_until
from snip_session_support import crop_rgb, png_rgb, show_pattern, window_ids

MONITOR = (0, 0, 1280, 960)
SCREEN = (2100, 1000)
# Where the overlay window lies and its scale to physical pixels.
OVERLAY = (0, 0)
SCALE = 1
PARKED = (SCREEN[0] - 20, SCREEN[1] - 20)  # off the display: no captured pointer in the outputs
SHOTS = ARTIFACTS / "overlay_stage"


class App:
    def __init__(self, desktop, config: dict | None = None):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        env = {"E2E": "0", "E2E_REPORT": str(self.report)}
        if config is not None:
            path = desktop.root / "config.json"
            path.write_text(json.dumps(config))
            env["E2E_CONFIG_PATH"] = str(path)
        self.proc = desktop.spawn([program("varnel_app")], env=env)
        wait_report(self.report, "ready", timeout=60)
        settings = wait_until(lambda: window_ids(desktop, "Varnel.*", visible=True), 30, 0.1, "the settings window mapped")
        # Its text caret blinks: taken off the screen, the display holds still between a look and the freeze.
        for window in settings:
            desktop.run(["xdotool", "windowunmap", "--sync", str(window)], check=False)

    def events(self, name: str) -> list[dict]:
        return [e for e in read_report(self.report) if e["event"] == name]

    def inputs(self, name: str) -> list[dict]:
        return [e["detail"] for e in self.events("renderer-input") if e.get("name") == name]

    def snip(self) -> bytes:
        """Parks the pointer off the display, presses F1 and waits for the overlay; answers the screen as frozen."""
        self.desktop.xdotool("mousemove", *PARKED)
        before = self.stable_screen()
        revealed = len(self.events("overlay-revealed"))
        self.desktop.xdotool("key", "F1")
        wait_until(lambda: len(self.events("overlay-revealed")) > revealed, 30, 0.1, "the overlay revealed")
        self.desktop.give_keyboard("^overlay$")
        return before

    def stable_screen(self) -> bytes:
        """The screen once two looks in a row agree (the settings window may still be painting)."""
        last = [self.desktop.screen_rgb()]
        def settled():
            now = self.desktop.screen_rgb()
            same = now == last[0]
            last[0] = now
            return same
        wait_until(settled, 30, 0.2, "a still screen")
        return last[0]

    def point(self, x: int, y: int) -> tuple[int, int]:
        """The screen position of physical pixel (x, y) of the display inside the overlay."""
        return OVERLAY[0] + x // SCALE, OVERLAY[1] + y // SCALE

    def hover(self, x: int, y: int) -> None:
        """Moves the pointer over physical pixel (x, y) and waits until the page has seen the move."""
        seen = self.moves()
        self.desktop.xdotool("mousemove", *self.point(x, y))
        wait_until(lambda: self.moves() > seen, 15, 0.1, "the page seeing the move")

    def moves(self) -> int:
        return sum(p.get("mousemove", {}).get("n", 0) for p in self.inputs("perf"))

    def drag(self, a: tuple[int, int], b: tuple[int, int]) -> None:
        """A selection drag between two physical points; waits until the page handled the release."""
        self.hover(*a)
        mid = ((a[0] + b[0]) // 2, (a[1] + b[1]) // 2)
        self.desktop.xdotool("mousedown", 1, "mousemove", *self.point(*mid), "mousemove", *self.point(*b),
                             "mouseup", 1)
        # Mouse events reach the page in order: once a later move is seen, the release was handled.
        self.hover(b[0] + SCALE, b[1])

    def copy_and_read(self) -> tuple[int, int, bytes]:
        self.desktop.xdotool("key", "Return")
        wait_until(lambda: not window_ids(self.desktop, "overlay", visible=False), 30, 0.1, "the overlay closed")
        return png_rgb(self.desktop.clipboard("image/png"))


@pytest.fixture
def app(desktop_factory):
    desktop = desktop_factory(width=SCREEN[0], height=SCREEN[1], monitors=[MONITOR])
    application = App(desktop)
    show_pattern(desktop, 40, 30, 600, 400)
    return application


def test_a_dragged_selection_copies_exactly_that_rectangle(app):
    before = app.snip()
    app.drag((100, 80), (500, 380))
    app.desktop.screenshot(SHOTS / "app-selection.png")
    w, h, rgb = app.copy_and_read()
    assert (w, h) == (400, 300)
    assert rgb == crop_rgb(before, SCREEN[0], 100, 80, 400, 300)
    assert app.proc.poll() is None


def test_ctrl_a_copies_the_whole_display_pixel_exact(app):
    before = app.snip()
    app.hover(600, 400)
    app.desktop.xdotool("key", "ctrl+a")
    w, h, rgb = app.copy_and_read()
    assert (w, h) == (MONITOR[2], MONITOR[3])
    assert rgb == crop_rgb(before, SCREEN[0], 0, 0, MONITOR[2], MONITOR[3])


def test_r_selects_the_last_region_of_the_display(app):
    app.snip()
    app.drag((60, 40), (380, 300))
    assert app.copy_and_read()[:2] == (320, 260)
    before = app.snip()
    app.hover(900, 700)
    app.desktop.xdotool("key", "r")
    w, h, rgb = app.copy_and_read()
    assert (w, h) == (320, 260)
    assert rgb == crop_rgb(before, SCREEN[0], 60, 40, 320, 260)


def history_files(app) -> list[Path]:
    folder = app.desktop.home / ".cache" / "varnel_app" / f"snip-history-{app.desktop.display.lstrip(':')}"
    return sorted(folder.iterdir()) if folder.is_dir() else []


def step_back(app) -> None:
    """Presses "," and waits until the page has shown the image of the step."""
    seen = len(app.inputs("history-changed"))
    app.desktop.xdotool("key", "comma")
    wait_until(lambda: len(app.inputs("history-changed")) > seen, 30, 0.1, "the history step")


def shows_dimmed(app, shot: bytes, x: int, y: int) -> bool:
    """Whether the screen shows pixel (x, y) of `shot` as the overlay dims it (half its value)."""
    at = (y * SCREEN[0] + x) * 3
    now = app.desktop.screen_rgb()[at:at + 3]
    return all(abs(n - o // 2) <= 3 for n, o in zip(now, shot[at:at + 3]))


def test_comma_steps_back_through_the_history_kept_in_private_files(app):
    # Three captures of three pictures; the fourth session steps back to each of them.
    shots = []
    for seed in (None, 99, 5):
        if seed is not None:
            show_pattern(app.desktop, 300, 200, 500, 400, seed=seed)
        shots.append(app.snip())
        app.hover(600, 400)
        app.desktop.xdotool("key", "ctrl+a")
        app.copy_and_read()
    assert len({crop_rgb(shot, SCREEN[0], 300, 200, 50, 50) for shot in shots}) == 3
    # The frozen screens are kept as files of the user alone in a folder of the user alone, one per capture.
    files = wait_until(lambda: len(history_files(app)) == 3 and history_files(app), 30, 0.1, "three history files")
    assert oct(files[0].parent.stat().st_mode & 0o777) == "0o700"
    assert {oct(f.stat().st_mode & 0o777) for f in files} == {"0o600"}
    assert all(f.read_bytes().startswith(b"\x89PNG") for f in files)

    app.snip()
    app.hover(600, 400)
    for index in (2, 1, 0):
        step_back(app)
        assert app.inputs("history-changed")[-1] == {"index": index, "count": 3, "historical": True}
        # The user sees that capture's screen, dimmed, where the three pictures differ.
        wait_until(lambda: shows_dimmed(app, shots[index], 500, 400), 30, 0.1, f"capture {index} on the screen")
    app.desktop.screenshot(SHOTS / "app-history.png")
    # The oldest step shows the first capture's screen, read back from its file.
    app.desktop.xdotool("key", "ctrl+a")
    w, h, rgb = app.copy_and_read()
    assert (w, h) == (MONITOR[2], MONITOR[3])
    assert rgb == crop_rgb(shots[0], SCREEN[0], 0, 0, MONITOR[2], MONITOR[3])
    # The next session has that session's screen as well: three steps back is the second capture.
    app.snip()
    app.hover(600, 400)
    for _ in range(3):
        step_back(app)
    assert app.inputs("history-changed")[-1] == {"index": 1, "count": 4, "historical": True}
    app.desktop.xdotool("key", "ctrl+a")
    assert app.copy_and_read()[2] == crop_rgb(shots[1], SCREEN[0], 0, 0, MONITOR[2], MONITOR[3])


def test_c_copies_the_colour_under_the_pointer_as_text(app):
    before = app.snip()
    app.hover(202, 146)
    app.desktop.screenshot(SHOTS / "app-magnifier.png")
    app.desktop.xdotool("key", "c")
    copied = wait_report(app.report, "color-copied", timeout=20)
    i = (146 * SCREEN[0] + 202) * 3
    r, g, b = before[i], before[i + 1], before[i + 2]
    assert copied["text"] == f"#{r:02X}{g:02X}{b:02X}"
    wait_until(lambda: app.desktop.clipboard().decode() == copied["text"], 15, 0.2, "the colour on the clipboard")
    # Shift switches to the rgb form while the magnifier shows.
    app.desktop.xdotool("key", "shift", "key", "c")
    wait_until(lambda: len(app.events("color-copied")) >= 2, 20, 0.1, "the second colour copy")
    assert app.events("color-copied")[-1]["text"] == f"rgb({r}, {g}, {b})"
    app.desktop.xdotool("key", "Escape")
    wait_until(lambda: not window_ids(app.desktop, "overlay", visible=False), 30, 0.1, "the session cancelled")


@pytest.mark.parametrize("frame,size", [("macbook", (1280, 889)), ("phone", (620, 1313))])
def test_a_frame_from_the_settings_frames_the_copy(desktop_factory, frame, size):
    desktop = desktop_factory(width=SCREEN[0], height=SCREEN[1], monitors=[MONITOR])
    app = App(desktop, config={"behavior": {"frameShot": True, "frameShotFrame": frame}})
    show_pattern(desktop, 40, 30, 600, 400)
    app.snip()
    # A selection smaller than the frame's screen is drawn into it at the frame's own size.
    app.drag((100, 100), (400, 300))
    w, h, _rgb = app.copy_and_read()
    assert (w, h) == size
