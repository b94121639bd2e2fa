#!/usr/bin/env python3
"""Captures on a busy machine, as a user makes them: varnel_app outside test mode on an Xvfb screen under openbox,
with `stress-ng --cpu` running two busy workers per core beside it, and a series of sessions each opened with the
F1 hotkey, selected by a mouse drag and copied with Enter (all through XTest).

A session counts as kept when the clipboard then holds the selection's exact image (read back by xclip, decoded by
ImageMagick and compared pixel for pixel with the same rectangle of the screen as it was frozen) and the log gained
no watchdog cancel meanwhile. The log's "heartbeat late ... session kept" lines count the sessions whose page ran
its heartbeat late but whose process still answered: a watchdog that trusted the heartbeat alone would have ended
those.

usage: bench/snip_under_load.py [--build DIR] [--sessions N] [--cpus 6,7] [--workers-per-core 2]
                                [--size 1920x1080] [--no-load]

--cpus confines both the load and the program (with its web processes) to those cores (taskset), so that the
rest of the machine stays free; without it both run on every core. Goal: every session kept.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import benchlib as bl  # noqa: E402
from capture_vs_tools import make_photo  # noqa: E402
from root_pixels import RootPixels  # noqa: E402
from snip_vs_flameshot import (leave_desktop_free, sample_points, show_narrow_scene, wait_dimmed,  # noqa: E402
                               wait_restored, write_configs)

CANCEL = "watchdog: renderer heartbeat stale, force cancel snip session"
KEPT = "watchdog: renderer heartbeat late, its process answers; session kept"


def screen_rgb(env: dict, width: int, height: int) -> bytes:
    """The root window as packed RGB, read by ImageMagick."""
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env, capture_output=True,
                         check=True, timeout=60).stdout
    if len(out) != width * height * 3:
        raise RuntimeError(f"screen read gave {len(out)} bytes")
    return out


def clipboard_rgb(env: dict) -> tuple[int, int, bytes] | None:
    """The clipboard's image/png decoded by ImageMagick: (width, height, packed RGB), or none."""
    targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                             capture_output=True, timeout=30).stdout.split()
    if b"image/png" not in targets:
        return None
    png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=env,
                         capture_output=True, timeout=30).stdout
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True, check=True)
    w, h = map(int, size.stdout.split())
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True)
    return w, h, rgb.stdout


def crop(screen: bytes, screen_width: int, x: int, y: int, w: int, h: int) -> bytes:
    return b"".join(screen[((row * screen_width) + x) * 3:((row * screen_width) + x + w) * 3]
                    for row in range(y, y + h))


def exact(copied: tuple[int, int, bytes] | None, screen: bytes, width: int, rect: tuple[int, int, int, int]) -> str:
    """"" when the copy is the rectangle of the screen (its size within a pixel of the drag's), else why not."""
    if copied is None:
        return "no image on the clipboard"
    w, h, rgb = copied
    x, y, dw, dh = rect
    if abs(w - dw) > 1 or abs(h - dh) > 1:
        return f"copied {w}x{h}, dragged {dw}x{dh}"
    if rgb != crop(screen, width, x, y, w, h):
        return "pixels differ from the frozen screen"
    return ""


def wait_selection_shown(pixels: RootPixels, screen: bytes, width: int, rect: tuple[int, int, int, int],
                         timeout: float) -> None:
    """Until the page shows the selection: most bright points of a grid inside it look as the screen did (no
    longer dimmed), as a user sees it before pressing Enter."""
    x, y, w, h = rect
    grid = [(x + w * i // 6, y + h * j // 6) for i in range(1, 6) for j in range(1, 6)]
    points = [(px, py, tuple(screen[(py * width + px) * 3:(py * width + px) * 3 + 3])) for px, py in grid]
    points = [(px, py, c) for px, py, c in points if sum(c) >= 150]
    if len(points) < 5:
        raise RuntimeError("the selection holds too few bright points to watch")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        clear = sum(1 for px, py, c in points if sum(abs(a - b) for a, b in zip(pixels.at(px, py), c)) < 12)
        if clear * 2 > len(points):
            return
        time.sleep(0.02)
    raise TimeoutError("the selection never showed")


def log_text(env: dict) -> str:
    logs = sorted((Path(env["HOME"]) / ".local/state/com.varnel.app").glob("app.log*"))
    return "".join(p.read_text(errors="replace") for p in logs)


def confined(argv: list[str], cpus: str | None) -> list[str]:
    return ["taskset", "-c", cpus] + argv if cpus else argv


def one_session(x: bl.XWatch, env: dict, pixels: RootPixels, points, screen: bytes, width: int, height: int,
                index: int) -> tuple[str, float]:
    """One F1, drag, Enter: "" when the exact selection reached the clipboard (else why not), and the seconds
    from the hotkey to the clipboard."""
    # Each session selects another rectangle, so a stale clipboard cannot pass for the new copy.
    x0, y0 = width // 8 + 7 * index, height // 8 + 5 * index
    x1, y1 = width * 5 // 8 + 3 * index, height * 5 // 8 + 4 * index
    x.drain()
    start = x.key("F1")
    wait_dimmed(pixels, points, timeout=120)
    x.drag(x0, y0, x1, y1)
    leave = (width * 15 // 16, height * 15 // 16)
    x.xtst.XTestFakeMotionEvent(x.dpy, -1, leave[0], leave[1], 0)
    x.x11.XFlush(x.dpy)
    wait_selection_shown(pixels, screen, width, (x0, y0, x1 - x0, y1 - y0), timeout=120)
    x.drain()
    x.key("Return")
    try:
        x.wait(lambda kind, w: kind == x.selection_notify and w != 0, 120)
    except TimeoutError:
        return "the clipboard's owner never changed", time.monotonic() - start
    copied_at = time.monotonic()
    wait_restored(pixels, points, timeout=120)
    return exact(clipboard_rgb(env), screen, width, (x0, y0, x1 - x0, y1 - y0)), copied_at - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--sessions", type=int, default=20)
    parser.add_argument("--cpus", default=None, help="cores for the load and the program, e.g. 6,7 (default: all)")
    parser.add_argument("--workers-per-core", type=int, default=2)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--no-load", action="store_true", help="the same sessions on an idle machine")
    args = parser.parse_args()
    app = Path(args.build) / "programs" / "varnel_app"
    if not app.exists():
        print(f"missing {app}: build varnel_app", file=sys.stderr)
        return 1
    missing = bl.missing_tool(("Xvfb", "openbox", "xclip", "convert", "import", "taskset")
                              + (() if args.no_load else ("stress-ng",)))
    if missing:
        print(f"missing {missing}", file=sys.stderr)
        return 1
    cores = len(args.cpus.split(",")) if args.cpus else os.cpu_count() or 1
    workers = 0 if args.no_load else cores * args.workers_per_core
    width, height = map(int, args.size.split("x"))
    work = Path(tempfile.mkdtemp(prefix="varnel-load-bench-"))
    outcomes: list[tuple[str, float]] = []
    with bl.x_session(width, height, work / "x") as (env, display):
        write_configs(env, work / "saves")
        procs = [bl.spawn(["openbox"], env)]
        time.sleep(1)
        procs.append(show_narrow_scene("photo", make_photo(width, height, work), env))
        load = None
        try:
            x = bl.XWatch(display)
            pixels = RootPixels(display)
            leave_desktop_free(x, width, height)
            screen = screen_rgb(env, width, height)
            points = sample_points(pixels, width, height)
            if workers:
                load = bl.spawn(confined(["stress-ng", "--cpu", str(workers), "--cpu-method", "matrixprod"],
                                         args.cpus), env)
                time.sleep(2)
            proc = bl.spawn(confined([str(app)], args.cpus), env)
            procs.append(proc)
            window = bl.wait_until(lambda: bl.find_windows(env, "^Varnel$"), 180, "the settings window", 0.2)[0]
            bl.close_window(display, window)  # the app at rest in the tray, as a user has it
            bl.wait_until(lambda: not bl.find_windows(env, "^Varnel$"), 60, "the settings window to hide", 0.2)
            time.sleep(3)
            for i in range(args.sessions):
                cancels = log_text(env).count(CANCEL)
                try:
                    why, seconds = one_session(x, env, pixels, points, screen, width, height, i)
                except (TimeoutError, RuntimeError) as error:
                    why, seconds = f"timed out: {error}", float("nan")
                    x.key("Escape")
                    time.sleep(2)
                if log_text(env).count(CANCEL) > cancels:
                    why = "; ".join(filter(None, [why, "the watchdog cancelled it"]))
                outcomes.append((why, seconds))
                print(f"session {i + 1}: {'kept' if not why else why} ({seconds:.1f} s)", file=sys.stderr)
                time.sleep(0.5)
            text = log_text(env)
            late = text.count(KEPT)
            cancels = text.count(CANCEL)
            alive = proc.poll() is None
        finally:
            if load is not None:
                bl.stop(load)
            for p in reversed(procs):
                bl.stop(p)
    kept = sum(1 for why, _ in outcomes if not why)
    times = [s for why, s in outcomes if not why]
    load_text = "none" if not workers else f"stress-ng --cpu {workers}" + (f" on cores {args.cpus}" if args.cpus
                                                                          else "")
    print("| load | sessions kept | hotkey to clipboard (s) | heartbeat late, kept | watchdog cancels | app alive |")
    print("| --- | --- | --- | --- | --- | --- |")
    print(f"| {load_text} | {kept} of {len(outcomes)} | {bl.spread(times)} | {late} | {cancels} | {alive} |")
    for i, (why, _) in enumerate(outcomes):
        if why:
            print(f"session {i + 1}: {why}")
    return 0 if kept == len(outcomes) and alive else 1


if __name__ == "__main__":
    sys.exit(main())
