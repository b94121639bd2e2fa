"""The capture road as a user meets it: varnel_app outside test mode under openbox (with or without xcompmgr),
driven with xdotool, read back from the screen, the clipboard and the files.

One program start serves a whole file of cases: each case ends the session it began, so the next starts clean."""
from __future__ import annotations

import json
import time
from pathlib import Path

from harness import ARTIFACTS, HELPERS, PYTHON, program, read_report, wait_report, wait_until
from snip_session_support import png_rgb

SCREEN = (1280, 800)


class RoadApp:
    """varnel_app outside test mode on a desktop with a window manager; the report file is still written."""

    def __init__(self, desktop, compositor: bool, env: dict | None = None):
        self.desktop = desktop
        self.compositor = compositor
        self.report = desktop.root / "report.jsonl"
        # On a loaded machine a page may pause for seconds (the first start of the shared web process): the
        # overlay is shown once its page has painted, and the watchdog does not end a session for a short pause.
        env = {"E2E": "0", "E2E_REPORT": str(self.report), "E2E_OVERLAY_REVEAL_MS": "60000",
               "E2E_WATCHDOG_MS": "30000", **(env or {})}
        self.proc = desktop.spawn([program("varnel_app")], env=env)
        wait_report(self.report, "ready", timeout=90)
        # The settings window opens at start, mapped a moment after "ready": waited for, so that it cannot come up
        # over a page shown afterwards.
        wait_until(lambda: self.windows("^Varnel$"), 30, 0.1, "the settings window mapped")
        self.shots = ARTIFACTS / "capture-road" / ("xcompmgr" if compositor else "openbox")

    # report and log

    def events(self, name: str) -> list[dict]:
        return [e for e in read_report(self.report) if e.get("event") == name]

    def inputs(self, name: str) -> list:
        return [e["detail"] for e in self.events("renderer-input") if e.get("name") == name]

    def wait_input(self, name: str, count: int = 1, timeout: float = 30.0) -> list:
        return wait_until(lambda: len(self.inputs(name)) >= count and self.inputs(name), timeout, 0.1,
                          f"{count} page report(s) {name!r}")

    def log_text(self) -> str:
        logs = sorted((self.desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
        return "".join(p.read_text(errors="replace") for p in logs)

    def alive(self) -> bool:
        return self.proc.poll() is None

    # windows

    def windows(self, name: str, visible: bool = True) -> list[int]:
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return [int(w) for w in self.desktop.run(argv, check=False).stdout.split()]

    def focused(self) -> int:
        out = self.desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
        return int(out[0]) if out else 0

    def focused_name(self) -> str:
        window = self.focused()
        if window == 0:
            return ""
        return self.desktop.run(["xdotool", "getwindowname", str(window)], check=False).stdout.decode().strip()

    def stacking(self) -> list[int]:
        """Managed windows bottom to top, as the window manager stacks them."""
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout.decode()
        return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",")] if "#" in out else []

    def geometry(self, window: int) -> tuple[int, int, int, int]:
        out = self.desktop.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def frame_extents(self, window: int) -> str:
        return self.desktop.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False).stdout.decode()

    # the session

    def start_session(self) -> int:
        """F1, and waits until the overlay is shown and holds the keyboard; answers the overlay."""
        before = len(self.events("overlay-revealed"))
        self.desktop.xdotool("key", "F1")
        wait_until(lambda: len(self.events("overlay-revealed")) > before, 30, 0.05, what="the overlay revealed")
        overlay = wait_until(lambda: self.windows("^overlay$"), 15, what="the overlay mapped")[0]
        self.wait_keyboard(overlay)
        return overlay

    def wait_keyboard(self, window: int, timeout: float = 15.0) -> None:
        wait_until(lambda: self.focused() == window, timeout, 0.05, what=f"window {window} holding the keyboard")

    def session_over(self, timeout: float = 15.0) -> None:
        wait_until(lambda: not self.windows("^overlay$", visible=False), timeout, 0.05, what="the overlay gone")

    def session_open(self) -> bool:
        return bool(self.windows("^overlay$", visible=False))

    def drag(self, start: tuple[int, int], end: tuple[int, int], steps: int = 6, release: bool = True) -> None:
        d = self.desktop
        d.xdotool("mousemove", *start)
        d.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            d.xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps,
                      start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.02)
        if release:
            d.xdotool("mouseup", 1)

    def select(self, x: int, y: int, w: int, h: int) -> dict:
        """Drags the first selection of a session and answers the layout of the toolbar placed beside it (the
        toolbar keeps that place for the rest of the session)."""
        before = len(self.inputs("toolbar-layout"))
        self.drag((x, y), (x + w, y + h))
        return self.wait_input("toolbar-layout", before + 1)[-1]

    def key(self, *keys: str) -> None:
        self.desktop.xdotool("key", *keys)

    def clipboard_png(self) -> tuple[int, int, bytes] | None:
        if "image/png" not in self.desktop.clipboard_targets():
            return None
        return png_rgb(self.desktop.clipboard("image/png"))

    def new_window(self, known: set[int], timeout: float = 20.0) -> int:
        """A visible window the window manager manages that was not there before (a dialog, not a tooltip)."""
        def find():
            shown = set(self.windows("."))
            fresh = [w for w in self.stacking() if w not in known and w in shown]
            return fresh[-1] if fresh else 0
        return wait_until(find, timeout, 0.1, what="a new window")

    def shot(self, name: str) -> Path:
        path = self.shots / f"{name}.png"
        self.desktop.screenshot(path)
        return path


def show_page(desktop, x: int, y: int, w: int, h: int) -> None:
    """A scrollable page of distinct rows, larger than its window, so a scrolling capture has real content."""
    rows = bytearray()
    page_h = h * 3
    for row in range(page_h):
        for col in range(w):
            band = (row // 24) % 7
            rows += bytes(((band * 37 + col // 8) & 255, (row * 5) & 255, (band * 90 + 40) & 255))
    ppm = desktop.root / "page.ppm"
    ppm.write_bytes(f"P6 {w} {page_h} 255\n".encode() + bytes(rows))
    before = desktop.pixel(x + w // 2, y + h // 2)
    desktop.spawn([PYTHON, HELPERS / "scroll_page_window.py", "page", x, y, w, h, ppm])
    desktop.wait_window("^page$")
    # Mapped is not yet drawn.
    wait_until(lambda: desktop.pixel(x + w // 2, y + h // 2) != before, 10, 0.1, what="the page drawn")


def dump(path: Path, value) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value, indent=1))
