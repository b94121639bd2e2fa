"""The snip session in the application under Xvfb: F1 freezes every display and opens one overlay per monitor,
the overlays are revealed when their page is ready (or at their deadline), a copy reaches the clipboard pixel for
pixel, the history comes back as URLs of the program's scheme, and the watchdog ends a stalled session."""
import io

from PIL import Image

from harness import wait_until
from snip_session_support import (TWO_MONITORS, SnipApp, crop_rgb, show_pattern, png_rgb, window_ids)

FROZEN_KEYS = ["displayId", "bounds", "scaleFactor", "physical", "pngDataUrl", "language", "windowRects",
               "lastRegion", "historyImages", "cursor", "ocrEnabled", "frameShot", "frameShotFrame"]


def geometry(desktop, window: int) -> tuple[int, int, int, int]:
    out = desktop.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def test_f1_opens_one_overlay_per_monitor_revealed_when_ready(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    # The deadline has its own test; here a page slowed by a busy machine must still be revealed by its ready.
    app = SnipApp(desktop, env={"E2E_OVERLAY_REVEAL_MS": "30000"})
    desktop.xdotool("mousemove", 1000, 300)
    app.snip()
    detected = app.wait("windows-detected")
    assert detected["fixture"] is False
    revealed = app.wait_count("overlay-revealed", 2)
    assert sorted(e["reason"] for e in revealed) == ["Ready", "Ready"]
    ready = app.events("overlay-ready")
    assert len(ready) == 2 and all(set(e["detail"]) == {"fetchMs", "decodeMs", "paintMs"} for e in ready)
    assert {e["label"] for e in revealed} == {f"overlay-{e['displayId']}" for e in ready}

    frozen = sorted(app.wait_input("frozen", 2), key=lambda f: f["bounds"]["x"])
    for screen, (x, y, w, h) in zip(frozen, TWO_MONITORS):
        assert screen["keys"] == FROZEN_KEYS
        assert screen["bounds"] == {"x": x, "y": y, "width": w, "height": h}
        assert screen["physical"] == {"width": w, "height": h}
        assert (screen["imageWidth"], screen["imageHeight"]) == (w, h)
        assert screen["urlPrefix"] == "data:image/png;base64,"
        assert screen["lastRegion"] is None and screen["historyImages"] == []
        assert screen["language"] == "en" and screen["ocrEnabled"] is True and screen["frameShot"] is False
    # The pointer lies on the second monitor only, relative to its origin.
    assert frozen[0]["cursor"] is None
    assert frozen[1]["cursor"] == {"x": 40, "y": 300}

    # Test mode: 640 x 480 beside each display, on the screen where that is on the screen.
    shown = window_ids(desktop, "overlay", visible=True)
    places = sorted(geometry(desktop, w) for w in shown)
    assert (1060, 40, 640, 480) in places

    # A second F1 during the session reaches the action and starts nothing.
    app.snip()
    wait_until(lambda: app.log_text().count('dispatch action="snip"') == 2, 15, what="the second F1 dispatched")
    assert len(app.events("windows-detected")) == 1
    assert len(app.events("overlay-revealed")) == 2
    assert app.alive()


def test_overlay_without_ready_is_revealed_at_its_deadline(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    app = SnipApp(desktop, plan={"fetchHistory": True},
                  env={"E2E_OVERLAY_NO_READY": "1", "E2E_OVERLAY_REVEAL_MS": "700"})
    app.snip()
    revealed = app.wait_count("overlay-revealed", 2)
    assert [e["reason"] for e in revealed] == ["Deadline", "Deadline"]
    # The pages did report ready (their next step has run, so the ready calls have returned); with the switch on
    # that adds only the report line.
    app.wait_input("history", 2)
    assert len(app.events("overlay-ready")) == 2
    assert len(app.events("overlay-revealed")) == 2


def test_copy_reaches_the_clipboard_pixel_exact_and_feeds_the_history(desktop):
    rect = [100, 120, 200, 150]
    app = SnipApp(desktop, plan={"badCopy": "data:image/png;base64,AAAA", "copy": rect, "fetchHistory": True})
    # The picture goes above the settings window, which is mapped at start.
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 15, what="the settings window mapped")
    show_pattern(desktop, 50, 60, 400, 300)
    screen_before = desktop.screen_rgb()
    app.snip()

    # A copy whose image does not decode is refused and leaves the session open ...
    bad = app.wait_input("bad-copy-result")[0]
    assert bad["ok"] is False and bad["error"]
    # ... so the next copy of the same session goes through and ends it (its page is gone with its window).
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")

    png = desktop.clipboard("image/png")
    width, height, rgb = png_rgb(png)
    assert (width, height) == (200, 150)
    assert rgb == crop_rgb(screen_before, desktop.width, *rect)
    log = app.log_text()
    assert "decode png data url failed" in log and "snip finish" in log

    # The next session receives the region and the frozen screen of the first one, the image as a URL of the
    # program's own scheme that serves PNG bytes.
    app.snip()
    frozen = app.wait_input("frozen", 2)[1]
    assert frozen["lastRegion"] == dict(zip(["x", "y", "width", "height"], rect))
    assert len(frozen["historyImages"]) == 1
    assert frozen["historyImages"][0].startswith("varnel-app://localhost/snip-history/")
    fetched = app.wait_input("history", 2)[1]["fetched"]
    assert fetched[0]["status"] == 200 and fetched[0]["png"] is True
    assert fetched[0]["size"] > 1000
    # The clipboard keeps serving while the application lives.
    assert png_rgb(desktop.clipboard("image/png"))[2] == rgb
    assert app.alive()


# Crops the program refuses, each with how its answer begins: the display must be one of the session and the
# rectangle (physical pixels of that display, 960 x 1080 here) non-empty and wholly inside it.
REFUSED_CROPS = [
    ("an unknown display", {"display": "unknown", "rect": [0, 0, 10, 10]},
     "frozen_crop_refused: the session has no display"),
    ("an empty rectangle", {"display": "own", "rect": [10, 10, 0, 5]}, "frozen_crop_refused: the region"),
    ("left of the display", {"display": "own", "rect": [-1, 0, 10, 10]}, "frozen_crop_refused: the region"),
    ("on the screen but past the display's right edge", {"display": "own", "rect": [900, 0, 100, 10]},
     "frozen_crop_refused: the region"),
    ("past the display's bottom edge", {"display": "own", "rect": [0, 1000, 10, 81]},
     "frozen_crop_refused: the region"),
    ("a width that would overflow a sum", {"display": "own", "rect": [1, 0, 2 ** 53, 1]},
     "frozen_crop_refused: the region"),
    ("no crop record", {"raw": 5}, "invalid args `frozenCrop`"),
    ("no rectangle", {"raw": {"displayId": 1}}, "invalid args `frozenCrop.rect`"),
]


def test_a_frozen_crop_is_checked_and_a_good_one_copies_the_frozen_pixels(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    rect = [37, 45, 301, 203]
    crops = [crop for _, crop, _ in REFUSED_CROPS] + [{"display": "own", "rect": rect}]
    app = SnipApp(desktop, plan={"frozenCrops": crops})
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 15, what="the settings window mapped")
    show_pattern(desktop, 20, 30, 400, 300)
    screen_before = desktop.screen_rgb()
    app.snip()

    # Each refused crop leaves the session open for the next, and is answered with what was wrong.
    answers = app.wait_input("crop-result", len(REFUSED_CROPS))
    for (name, _, begins), answer in zip(REFUSED_CROPS, answers):
        assert answer["ok"] is False, name
        assert answer["error"].startswith(begins), (name, answer["error"])
    # The good one ends the session with the display's frozen pixels of the rectangle on the clipboard, as an
    # independent decoder reads them.
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")
    with Image.open(io.BytesIO(desktop.clipboard("image/png"))) as image:
        assert image.size == (rect[2], rect[3])
        assert image.convert("RGB").tobytes() == crop_rgb(screen_before, desktop.width, *rect)
    assert app.log_text().count("frozen crop refused") == 6
    assert app.alive()


def test_copy_color_puts_the_text_on_the_clipboard(desktop):
    app = SnipApp(desktop, plan={"copyColor": "#FF3B30", "cancel": True})
    app.snip()
    assert app.wait_input("color-result")[0]["ok"] is True
    assert app.wait("color-copied")["text"] == "#FF3B30"
    assert desktop.clipboard() == b"#FF3B30"
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")


def test_watchdog_ends_a_session_without_heartbeats(desktop):
    app = SnipApp(desktop, env={"E2E_WATCHDOG_STALL": "1", "E2E_WATCHDOG_MS": "1500"})
    # The watchdog counts from the session's start: on a busy machine it may end the session before the page has
    # even revealed its overlay, which is what it is for.
    app.snip()
    fired = app.wait("watchdog-force-finish", timeout=30)
    assert fired["staleMs"] >= 1500
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")
    assert "watchdog: renderer heartbeat stale, force cancel snip session" in app.log_text()
    # It fires once per stale session, and a new session starts normally.
    app.snip()
    assert len(app.wait_count("watchdog-force-finish", 2, timeout=30)) == 2
