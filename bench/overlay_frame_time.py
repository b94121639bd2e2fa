#!/usr/bin/env python3
"""Frame time of the overlay page on a 4K frozen display in WebKitGTK, under xdotool-driven pointer moves.

Runs the packaged overlay page in its stand-in host on a private 3840x2160 Xvfb, wraps the page's
requestAnimationFrame (an init script: every callback's start and end time), and drives three gestures:
magnifier moves without a selection, a "new" selection drag, and moving a large selection. Prints the
interval between consecutive frames and the time spent in each frame callback (p50, p95, max, in ms).

    VARNEL_BUILD_DIR=build python3 bench/overlay_frame_time.py [--width 3840 --height 2160 --moves 240]
"""
from __future__ import annotations

import argparse
import json
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import overlay_stage_support as support  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402

FRAME_LOG = r"""
(() => {
  const frames = [];
  const native = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => native((time) => {
    const start = performance.now();
    callback(time);
    frames.push([start, performance.now()]);
  });
  window.__benchFrames = () => frames.splice(0);
  setInterval(() => {
    const ipc = window.__DESKTOP_IPC__;
    if (frames.length > 0 && ipc) ipc.invoke("snip_debug_event", { name: "bench-frames", detail: frames.splice(0) });
  }, 200);
})();
"""


def frames_since(host: support.OverlayHost, start: int) -> list[list[float]]:
    out: list[list[float]] = []
    for c in host.commands()[start:]:
        if c["command"] == "snip_debug_event" and c["args"].get("name") == "bench-frames":
            out.extend(c["args"]["detail"])
    return out


def path_moves(points: list[tuple[int, int]], pause: float) -> list[str]:
    args: list[str] = []
    for x, y in points:
        args += ["mousemove", str(x), str(y), "sleep", f"{pause:.3f}"]
    return args


def line(a: tuple[int, int], b: tuple[int, int], n: int) -> list[tuple[int, int]]:
    return [(round(a[0] + (b[0] - a[0]) * i / n), round(a[1] + (b[1] - a[1]) * i / n)) for i in range(1, n + 1)]


def measure(desk: harness.Desktop, host: support.OverlayHost, name: str, argv: list[str]) -> dict:
    mark = len(host.commands())
    desk.run(["xdotool", *argv], timeout=120)
    # The last batch of frames reaches the host within a few hundred milliseconds.
    harness.wait_until(lambda: len(frames_since(host, mark)) > 0, 10, what="frames")
    before = -1
    def settled() -> bool:
        nonlocal before
        count = len(frames_since(host, mark))
        done = count == before
        before = count
        return done
    harness.wait_until(settled, 10, 0.5, "frames settled")
    frames = frames_since(host, mark)
    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:]) if b[0] - a[0] < 250]
    work = [end - start for start, end in frames]
    return {
        "gesture": name,
        "frames": len(frames),
        "interval_p50": statistics.median(gaps) if gaps else float("nan"),
        "interval_p95": bl.percentile(gaps, 95),
        "interval_max": max(gaps) if gaps else float("nan"),
        "callback_p50": statistics.median(work),
        "callback_p95": bl.percentile(work, 95),
        "callback_max": max(work),
    }


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--width", type=int, default=3840)
    parser.add_argument("--height", type=int, default=2160)
    parser.add_argument("--moves", type=int, default=240)
    parser.add_argument("--pause", type=float, default=0.008, help="seconds between pointer moves")
    parser.add_argument("--compositor", action="store_true", help="run a compositing manager (accelerated pages)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    W, H, n = args.width, args.height, args.moves
    png = support.encode_png(W, H, support.pattern_rgb(W, H))
    results = []
    with tempfile.TemporaryDirectory() as tmp, harness.Desktop(W, H, compositor=args.compositor) as desk:
        script = Path(tmp) / "frames.js"
        script.write_text(FRAME_LOG)
        host = support.OverlayHost(desk, support.frozen_screen(W, H, png), Path(tmp) / "host",
                                   env={"OVERLAY_HOST_INIT_SCRIPT": str(script)})
        try:
            host.wait_command("snip_overlay_ready", 120)
            desk.xdotool("mousemove", W // 4, H // 4)
            # 1. The magnifier follows the pointer across the display.
            results.append(measure(desk, host, "magnifier move",
                                   path_moves(line((W // 4, H // 4), (3 * W // 4, 3 * H // 4), n), args.pause)))
            # 2. A new selection grows from a corner to most of the display and back.
            start = (W // 10, H // 10)
            far = (9 * W // 10, 9 * H // 10)
            drag = ["mousemove", str(start[0]), str(start[1]), "mousedown", "1"]
            drag += path_moves(line(start, far, n // 2) + line(far, (W // 2, H // 2), n // 2), args.pause)
            drag += ["mouseup", "1"]
            results.append(measure(desk, host, "selection drag (new)", drag))
            # 3. The selection (now 40% x 40% of the display) is moved around by its inside.
            inside = (W // 3, H // 3)
            move = ["mousemove", str(inside[0]), str(inside[1]), "mousedown", "1"]
            move += path_moves(line(inside, (W // 5, H // 5), n // 2) + line((W // 5, H // 5), (W // 2, H // 2), n // 2),
                               args.pause)
            move += ["mouseup", "1"]
            results.append(measure(desk, host, "selection move", move))
        finally:
            host.close()
    if args.json:
        print(json.dumps(results, indent=2))
    else:
        mode = "with a compositing manager" if args.compositor else "without a compositing manager"
        print(f"overlay frame time, {W}x{H} frozen display, {mode}, {n} moves per gesture (ms)")
        print(f"{'gesture':24} {'frames':>6} {'int p50':>8} {'int p95':>8} {'int max':>8} {'cb p50':>7} {'cb p95':>7} {'cb max':>7}")
        for r in results:
            print(f"{r['gesture']:24} {r['frames']:6d} {r['interval_p50']:8.1f} {r['interval_p95']:8.1f} "
                  f"{r['interval_max']:8.1f} {r['callback_p50']:7.1f} {r['callback_p95']:7.1f} {r['callback_max']:7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
