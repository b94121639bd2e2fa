"""Frame times of the overlay's annotation tools in WebKitGTK on a 4K display: a pen stroke, a rectangle drag, and a
blur of a 1000 x 600 area (its first paint, and the pointer moves over it afterwards); and the time from Enter to
the clipboard for an annotated selection of the whole 4K display.

The real varnel_app runs under a private Xvfb of 3840 x 2160 with covering overlays (E2E_OVERLAY_COVER=1); xdotool
moves the real pointer. The page reports every repaint's duration ("frame-times": the time the coalesced repaint of
an animation frame takes, and the gaps between frames); this script prints the 50th and 95th percentiles per case.

usage: VARNEL_BUILD_DIR=build python3 bench/overlay_tools_frames.py [--repeat N]
"""
from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from harness import Desktop, read_report  # noqa: E402
from test_overlay_tools import OverlayApp  # noqa: E402

sys.path.insert(0, str(HERE))
import benchlib as bl  # noqa: E402


def frame_batches(app: OverlayApp) -> list[dict]:
    return [e["detail"] for e in read_report(app.report)
            if e["event"] == "renderer-input" and e.get("name") == "frame-times"]


def measure(app: OverlayApp, action) -> tuple[list[float], list[float]]:
    """Runs an action and answers the repaint durations and frame gaps reported while it ran."""
    time.sleep(1.3)  # let the batch of earlier frames go out first
    before = len(frame_batches(app))
    action()
    time.sleep(1.3)
    batches = frame_batches(app)[before:]
    redraws = [v for b in batches for v in b["redrawMs"]]
    gaps = [v for b in batches for v in b["frameGapMs"]]
    return redraws, gaps


def stroke(app: OverlayApp, points: list[tuple[int, int]]) -> None:
    xd = app.desktop.xdotool
    xd("mousemove", *points[0])
    xd("mousedown", 1)
    for p in points[1:]:
        xd("mousemove", *p)
    xd("mouseup", 1)


def timed_copy(app: OverlayApp) -> float:
    """Milliseconds from Enter to an image on the clipboard (polled every 5 ms by another X client)."""
    desktop = app.desktop
    # Another client takes the clipboard first, so the image seen afterwards is this copy's.
    marker = desktop.root / "marker.txt"
    marker.write_text("marker")
    desktop.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i", str(marker)])
    while "image/png" in desktop.clipboard_targets():
        time.sleep(0.01)
    start = time.monotonic()
    desktop.xdotool("key", "Return")
    while "image/png" not in desktop.clipboard_targets():
        if time.monotonic() - start > 30:
            raise TimeoutError("no image on the clipboard")
        time.sleep(0.005)
    return (time.monotonic() - start) * 1000


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    desktop = Desktop(width=3840, height=2160)
    rows = []
    try:
        app = OverlayApp(desktop, ox=1000)
        app.show_text("subject", 0, 200, 2400, 1400, size=28)
        app.snip(pointer=(3800, 2120))
        app.select(0, 150, 2600, 1800)
        results: dict[str, tuple[list[float], list[float]]] = {}

        def add(name: str, sample: tuple[list[float], list[float]]) -> None:
            old = results.get(name, ([], []))
            results[name] = (old[0] + sample[0], old[1] + sample[1])

        for _ in range(args.repeat):
            app.tool("pen")
            pen = [(1200 + int(600 * t / 150), 400 + int(200 * ((t % 30) - 15) ** 2 / 225)) for t in range(150)]
            add("pen stroke", measure(app, lambda: stroke(app, [(x + app.ox, y) for x, y in pen])))
            app.tool("rect")
            rect = [(1300 + 8 * t + app.ox, 700 + 5 * t) for t in range(120)]
            add("rectangle drag", measure(app, lambda: stroke(app, [(1300 + app.ox, 700)] + rect)))
            app.tool("blur")
            blur = [(200 + app.ox, 300)] + [(200 + 10 * t + app.ox, 300 + 6 * t) for t in range(1, 101)]
            # The blur is computed once, on release: the last repaint of the gesture.
            redraws, gaps = measure(app, lambda: stroke(app, blur))
            if "--verbose" in sys.argv:
                print("blur gesture repaints", redraws)
                app.desktop.screenshot(Path("/tmp/overlay_tools_blur.png"))
            add("blur 1000x600 (release)", ([max(redraws)] if redraws else [], []))
            app.tool("pen")
            add("pen stroke over a blur", measure(app, lambda: stroke(app, [(x + app.ox, y + 500) for x, y in pen])))
            app.desktop.xdotool("key", "ctrl+shift+z")
        copies = []
        for _ in range(args.repeat):
            app.desktop.xdotool("key", "ctrl+a")
            app.tool("rect")
            app.draw((400, 400), (900, 800))
            copies.append(timed_copy(app))
            app.snip(pointer=(3800, 2120))
        results["copy 4K, Enter to clipboard"] = (copies, [])
        for name, (redraws, gaps) in results.items():
            rows.append({
                "case": name,
                "frames": len(redraws),
                "redraw_p50_ms": round(bl.percentile(redraws, 50), 2),
                "redraw_p95_ms": round(bl.percentile(redraws, 95), 2),
                "redraw_max_ms": round(max(redraws) if redraws else float("nan"), 2),
                "gap_p95_ms": round(bl.percentile(gaps, 95), 2) if gaps else None,
            })
    finally:
        desktop.close()
    print(f"{'case':28} {'frames':>6} {'p50 ms':>8} {'p95 ms':>8} {'max ms':>8} {'gap p95':>8}")
    for r in rows:
        print(f"{r['case']:28} {r['frames']:>6} {r['redraw_p50_ms']:>8} {r['redraw_p95_ms']:>8} {r['redraw_max_ms']:>8} "
              f"{r['gap_p95_ms'] if r['gap_p95_ms'] is not None else '-':>8}")
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
