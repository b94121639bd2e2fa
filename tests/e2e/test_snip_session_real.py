"""The snip session in varnel_app with its packaged overlay page: the page's ready call reveals each overlay, and a
selection dragged with the pointer and copied with Enter reaches the clipboard pixel for pixel."""
import time
from pathlib import Path

from harness import program, read_report, wait_report, wait_until
from snip_session_support import TWO_MONITORS, crop_rgb, png_rgb, show_pattern, window_ids


def start_app(desktop, env: dict) -> tuple:
    report = desktop.root / "report.jsonl"
    proc = desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report), **env})
    wait_report(report, "ready", timeout=60)
    return proc, report


def events(report: Path, name: str) -> list[dict]:
    return [e for e in read_report(report) if e["event"] == name]


def test_packaged_page_reports_ready_and_each_overlay_is_revealed_by_it(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    proc, report = start_app(desktop, {"E2E": "1"})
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


def test_drag_and_enter_copy_the_selection_pixel_exact(desktop):
    proc, report = start_app(desktop, {"E2E": "0"})
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 15, what="the settings window mapped")
    show_pattern(desktop, 50, 60, 400, 300)
    before = desktop.screen_rgb()
    desktop.xdotool("key", "F1")
    wait_report(report, "overlay-revealed", timeout=30)
    overlay = wait_until(lambda: window_ids(desktop, "overlay", visible=True), 15, what="the overlay mapped")[0]
    wait_until(lambda: desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split() == [str(overlay).encode()],
               15, what="the overlay holding the keyboard focus")

    desktop.xdotool("mousemove", 100, 120)
    desktop.xdotool("mousedown", 1)
    for step in range(1, 11):
        desktop.xdotool("mousemove", 100 + 20 * step, 120 + 15 * step)
        time.sleep(0.03)
    desktop.xdotool("mouseup", 1)
    wait_report(report, "renderer-input", timeout=10, where=lambda e: e.get("name") == "annotation-mousedown")
    desktop.xdotool("key", "Return")

    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay window destroyed")
    width, height, rgb = png_rgb(desktop.clipboard("image/png"))
    assert (width, height) == (200, 150)
    assert rgb == crop_rgb(before, desktop.width, 100, 120, width, height)
    assert proc.poll() is None
