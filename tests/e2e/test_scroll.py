"""The scrolling capture in varnel_app under Xvfb with the synthetic source: the capture starts inside a snip
session, the HUD is shown, the generated image is stitched to its exact height and frame count, the capture
finishes by itself once nothing moves, and the copy puts it on the clipboard pixel for pixel (read back by
xclip). Escape in the HUD is exercised by the live capture's test."""
from harness import program, wait_report, wait_until
from snip_session_support import png_rgb, window_ids

WIDTH, HEIGHT = 320, 1600


def synthetic_rgb(rows: int) -> bytes:
    out = bytearray()
    for y in range(rows):
        for x in range(WIDTH):
            out += bytes((y % 256, (y // 4) % 256, (x + y // 8) % 256))
    return bytes(out)


def start(desktop, extra: dict | None = None):
    report = desktop.root / "report.jsonl"
    env = {"E2E": "1", "E2E_SCROLL": "1", "E2E_REPORT": str(report), **(extra or {})}
    proc = desktop.spawn([program("varnel_app")], env=env)
    wait_report(report, "ready", timeout=60)
    return proc, report


def log_text(desktop) -> str:
    logs = sorted((desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
    return "".join(p.read_text(errors="replace") for p in logs)


def test_synthetic_source_is_stitched_whole_and_copied_pixel_exact(desktop_factory):
    desktop = desktop_factory()
    proc, report = start(desktop)
    wait_until(lambda: "scroll hud: shown" in log_text(desktop), 60, 0.1, "the HUD shown")
    finished = wait_report(report, "scroll-capture-finished", timeout=60)
    assert (finished["width"], finished["height"], finished["frames"]) == (WIDTH, HEIGHT, 23)
    assert finished["reason"] == "bottom"
    wait_report(report, "scroll-copy-finished", timeout=30)

    png = wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"),
                     30, 0.2, "a PNG on the clipboard")
    w, h, rgb = png_rgb(png)
    assert (w, h) == (WIDTH, HEIGHT)
    assert rgb == synthetic_rgb(HEIGHT)
    # The copy ended the session: its windows are gone.
    wait_until(lambda: not window_ids(desktop, "Varnel Scrolling Capture", visible=False), 30, 0.2, "HUD destroyed")
    assert proc.poll() is None
