#!/usr/bin/env python3
"""Time from the pin hotkey to a 4K pin's image on screen, and from Ctrl+C on that pin to its image pasted.

Runs varnel_app (test mode, on a private 1920x1080 Xvfb with openbox and xcompmgr), puts a 3840x2160 PNG on the
clipboard with xclip, presses the pin hotkey (F3) and reads the screen pixel at the pin's centre until it shows
the image's centre colour. Then clicks the pin, presses Ctrl+C and times the "pin-export" report line and a paste
of the whole image/png from another client. Rounds alternate between two images with different centres, so each
round's pin replaces the last one's. Prints the median and spread of each time, in ms.

    VARNEL_BUILD_DIR=build python3 bench/pin_image_time.py [--rounds 8]
"""
from __future__ import annotations

import argparse
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
from overlay_stage_support import encode_png  # noqa: E402
from root_pixels import RootPixels  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402

WIDTH, HEIGHT = 3840, 2160
CENTRES = [(230, 30, 160), (30, 200, 210)]


def photo_png(centre: tuple[int, int, int]) -> bytes:
    """A 4K image that compresses like a screenshot (noisy bands) with a 400 x 400 block of `centre` in its
    middle."""
    rng = random.Random(5)
    rows = []
    for y in range(HEIGHT):
        if y % 16 == 0:
            band = bytes(rng.randrange(256) for _ in range(WIDTH * 3 // 8)) * 8
        row = bytearray(band)
        if abs(y - HEIGHT // 2) < 200:
            row[(WIDTH // 2 - 200) * 3:(WIDTH // 2 + 200) * 3] = bytes(centre) * 400
        rows.append(bytes(row))
    return encode_png(WIDTH, HEIGHT, b"".join(rows))


def near(a, b, tolerance: int = 8) -> bool:
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def report_count(path: Path, event: str) -> int:
    return sum(1 for e in harness.read_report(path) if e.get("event") == event)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    images = [photo_png(c) for c in CENTRES]
    shown_ms: list[float] = []
    reported_ms: list[float] = []
    pasted_ms: list[float] = []
    with harness.Desktop(window_manager=True, compositor=True) as desktop:
        report = desktop.root / "report.jsonl"
        files = []
        for i, png in enumerate(images):
            files.append(desktop.root / f"image-{i}.png")
            files[-1].write_bytes(png)
        env = {"E2E": "1", "E2E_REPORT": str(report), "E2E_PIN_CURSOR": "0,0"}
        desktop.spawn([harness.program("varnel_app")], env=env)
        harness.wait_report(report, "ready", timeout=60, where=lambda e: e.get("hotkeyOk") is True)
        settings = desktop.wait_window("^Varnel$", timeout=30)
        desktop.xdotool("windowminimize", settings)
        watch = bl.XWatch(desktop.display)
        screen = RootPixels(desktop.display)
        cx, cy = desktop.width // 2, desktop.height // 2
        for n in range(args.rounds):
            which = n % 2
            desktop.spawn(["xclip", "-i", "-selection", "clipboard", "-t", "image/png", str(files[which])])
            harness.wait_until(lambda: desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                                   check=False).stdout.split().count(b"image/png") == 1
                               and watch.x11.XGetSelectionOwner(watch.dpy, watch.clipboard) != 0, 10)
            time.sleep(0.3)
            start = watch.key("F3")
            harness.wait_until(lambda: near(screen.at(cx, cy), CENTRES[which]), 30, 0.002, "the pin on screen")
            shown_ms.append((time.monotonic() - start) * 1000)
            time.sleep(0.5)
            desktop.xdotool("mousemove", cx, cy)
            desktop.xdotool("click", 1)
            harness.wait_until(lambda: desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
                               == [str(desktop.wait_window("^pin-host$")).encode()], 15, 0.05, "the pin's focus")
            exports = report_count(report, "pin-export")
            start = time.monotonic()
            desktop.xdotool("key", "ctrl+c")
            harness.wait_until(lambda: report_count(report, "pin-export") > exports, 60, 0.002, "pin-export")
            reported_ms.append((time.monotonic() - start) * 1000)
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], env=desktop.env,
                                 capture_output=True, timeout=60)
            pasted_ms.append((time.monotonic() - start) * 1000)
            if not out.stdout.startswith(b"\x89PNG"):
                print("the paste held no PNG", file=sys.stderr)
                return 1
        watch.close()
    print(f"4K pin, {args.rounds} rounds (median, spread in ms)")
    print(f"  hotkey to image on screen : {statistics.median(shown_ms):8.0f}  {bl.spread(shown_ms)}")
    print(f"  Ctrl+C to pin-export      : {statistics.median(reported_ms):8.0f}  {bl.spread(reported_ms)}")
    print(f"  Ctrl+C to image pasted    : {statistics.median(pasted_ms):8.0f}  {bl.spread(pasted_ms)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
