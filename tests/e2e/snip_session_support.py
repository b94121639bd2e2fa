"""Helpers of the snip session's end-to-end tests: the application with a test overlay page that follows a plan,
a known picture on the root window, and PNG pixels read back through ImageMagick."""
from __future__ import annotations

import json
import os
import random
import shutil
import subprocess

from harness import HELPERS, PYTHON, SOURCE_DIR, program, read_report, wait_report, wait_until, web_processes

TEST_PAGES = SOURCE_DIR / "tests" / "e2e" / "hosts" / "snip" / "page"
TWO_MONITORS = [(0, 0, 960, 1080), (960, 0, 960, 1080)]


class SnipApp:
    """snip_session_host (the application's own start-up with the test overlay page) under a Desktop."""

    def __init__(self, desktop, plan: dict | None = None, env: dict | None = None, real_pages: bool = False):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        pages = desktop.root / "pages"
        if real_pages:
            pages.mkdir()
        else:
            shutil.copytree(TEST_PAGES, pages)
            (pages / "overlay" / "plan.js").write_text(f"window.SNIP_PLAN = {json.dumps(plan or {})};\n")
        full = {"E2E": "1", "E2E_REPORT": str(self.report)}
        full.update(env or {})
        self.proc = desktop.spawn([program("snip_session_host"), str(pages)], env=full)
        wait_report(self.report, "ready", timeout=60)

    def events(self, name: str | None = None) -> list[dict]:
        return [e for e in read_report(self.report) if name is None or e["event"] == name]

    def inputs(self, name: str) -> list[dict]:
        return [e["detail"] for e in self.events("renderer-input") if e.get("name") == name]

    def wait(self, event: str, timeout: float = 30.0, where=lambda e: True) -> dict:
        return wait_report(self.report, event, timeout=timeout, where=where)

    def wait_input(self, name: str, count: int = 1, timeout: float = 30.0) -> list[dict]:
        return wait_until(lambda: len(self.inputs(name)) >= count and self.inputs(name), timeout, 0.1,
                          f"{count} page report(s) {name!r}")

    def wait_count(self, event: str, count: int, timeout: float = 30.0) -> list[dict]:
        return wait_until(lambda: len(self.events(event)) >= count and self.events(event), timeout, 0.1,
                          f"{count} report line(s) {event!r}")

    def snip(self) -> None:
        self.desktop.xdotool("key", "F1")

    def log_text(self) -> str:
        logs = sorted((self.desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
        return "".join(p.read_text(errors="replace") for p in logs)

    def alive(self) -> bool:
        return self.proc.poll() is None


def left_picture(desktop, seed: int) -> bytes:
    """Shows a noisy picture over the left part of the screen, away from the settings window shown at the program's
    start, so a selection of it is unlike any other; answers the screen with it."""
    width, height = desktop.width * 5 // 8, desktop.height
    rgb = random.Random(seed).randbytes(width * height * 3)
    ppm = desktop.root / "picture.ppm"
    ppm.write_bytes(b"P6 %d %d 255\n" % (width, height) + rgb)
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "picture", 0, 0, ppm])
    desktop.wait_window("^picture$")
    desktop.wait_pixel(width - 1, height - 1, tuple(rgb[-3:]), timeout=30)
    return desktop.screen_rgb()


def show_pattern(desktop, x: int, y: int, w: int, h: int, seed: int = 7) -> None:
    """Shows a noisy picture in a window at (x, y), so a copied region of it is unlike any other."""
    rng = random.Random(seed)
    pixels = bytearray()
    for row in range(h):
        for col in range(w):
            pixels += bytes(((col * 7 + row) & 255, (row * 3) & 255, rng.randrange(256)))
    ppm = desktop.root / "pattern.ppm"
    ppm.write_bytes(f"P6 {w} {h} 255\n".encode() + bytes(pixels))
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", "pattern", x, y, ppm])
    desktop.wait_window("^pattern$")
    # Mapped is not yet drawn: wait for the picture's own corner pixel.
    first = (0, 0, pixels[2])
    desktop.wait_pixel(x, y, first)


def png_rgb(png: bytes) -> tuple[int, int, bytes]:
    """Width, height and packed RGB of a PNG."""
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True, check=True)
    w, h = map(int, size.stdout.split())
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True)
    return w, h, rgb.stdout


def crop_rgb(screen: bytes, screen_width: int, x: int, y: int, w: int, h: int) -> bytes:
    out = bytearray()
    for row in range(y, y + h):
        start = (row * screen_width + x) * 3
        out += screen[start:start + w * 3]
    return bytes(out)


def window_ids(desktop, name: str, visible: bool) -> list[int]:
    argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{name}$"]
    return [int(w) for w in desktop.run(argv, check=False).stdout.split()]
