"""Pins end to end: the pin code with its real host window under Xvfb (a test page draws each pin as a plain
picture), and the real varnel_app for the hotkey and the second launch."""
import subprocess
from pathlib import Path
import threading
import time

import pytest

from desktop_services_support import decode_png
from harness import HELPERS, PYTHON, program, read_report, wait_report, wait_until
from pins_support import (ImageServer, PinsHost, bomb_pngs, click_window, data_url, png_of_rows, put_clipboard_png,
                          put_clipboard_text, solid_png)

BACKDROP = (0x20, 0x40, 0xA0)
RED = (200, 30, 40)
BLUE = (10, 60, 220)


def backdrop(desktop) -> None:
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "backdrop", 0, 0, 1900, 1060, "2040a0"])
    desktop.wait_window("backdrop")
    desktop.wait_pixel(1500, 900, BACKDROP)


def pin_image(desktop, host: PinsHost, png: bytes) -> dict:
    put_clipboard_png(desktop, png)
    host.call("pin_start")
    created = wait_report(host.report, "pin-created")
    host.wait("snapshot", where=lambda e: any(p["id"] == created["id"] and p["hasImage"] for p in e["pins"]))
    return created


def blend(top: tuple[int, int, int], bottom: tuple[int, int, int], alpha: float) -> tuple[int, ...]:
    return tuple(round(t * alpha + b * (1 - alpha)) for t, b in zip(top, bottom))


@pytest.mark.parametrize("compositor,shadows,window_manager", [(False, False, True), (True, False, True),
                                                               (True, True, True), (True, True, False)],
                         ids=["opaque", "composited", "shadowing", "shadowing-unmanaged"])
def test_clipboard_image_is_drawn_at_its_place_and_the_desktop_around_it_stays(desktop_factory, compositor, shadows,
                                                                               window_manager):
    desktop = desktop_factory(window_manager=window_manager, compositor=compositor, shadows=shadows)
    backdrop(desktop)
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    created = pin_image(desktop, host, solid_png(200, 120, RED))
    assert (created["placement"], created["bounds"]) == ("cursor", {"x": 900, "y": 200, "width": 200, "height": 120})
    # The test host window spans (760, 80) to (1660, 780); the pin is drawn at its bounds. A compositor that draws
    # shadows darkens nothing around it: the host window casts none of its own (xcompmgr -c made one for it from
    # the window's configure before its map, always without a window manager, now and then with one), nor leaves
    # one it drew before the map beside it (a busy xcompmgr did, now and then, at (1670, 790)).
    desktop.wait_pixel(1000, 260, RED)
    screen = desktop.screen_rgb()
    assert desktop.pixel(901, 201, screen) == RED
    assert desktop.pixel(1098, 318, screen) == RED
    for x, y in ((898, 198), (1102, 260), (1000, 322), (1500, 700), (770, 90), (1670, 790)):
        assert desktop.pixel(x, y, screen) == BACKDROP, (x, y)

    # A move sends the geometry only: the page keeps the image it has.
    seen = len(host.events("snapshot"))
    host.call("pin_host_move_by", id=created["id"], dx=100.4, dy=-0.5)
    moved = host.snapshot_after(seen + 1)
    assert [(p["hasImage"], p["bounds"]["x"], p["bounds"]["y"]) for p in moved["pins"]] == [(False, 1000, 199)]
    desktop.wait_pixel(1190, 260, RED)
    desktop.wait_pixel(950, 260, BACKDROP)

    # An open page menu is part of what the host shows; without a compositor the window is cut to it too.
    if not compositor:
        host.call("pin_host_menu_rects", rects=[{"x": 1300, "y": 500, "width": 120, "height": 60}])
        wait_until(lambda: desktop.pixel(1350, 530) != BACKDROP, 10, what="the menu's area shown")
        host.call("pin_host_menu_rects", rects=[])
        desktop.wait_pixel(1350, 530, BACKDROP)
        return

    # Each show maps the host window anew (a window manager frames it anew): it casts no shadow then either, and
    # shows its pin where it was.
    if shadows:
        host.call("toggle_pins")
        desktop.wait_pixel(1190, 260, BACKDROP)
        host.call("toggle_pins")
        desktop.wait_pixel(1190, 260, RED)
        screen = desktop.screen_rgb()
        for x, y in ((1098, 198), (998, 260), (1500, 700), (770, 90), (1670, 790)):
            assert desktop.pixel(x, y, screen) == BACKDROP, (x, y)

    # Where a compositor runs a translucent pin lets the desktop through.
    for _ in range(10):
        host.call("pin_host_transform", id=created["id"], action={"kind": "opacity", "delta": -0.05})
    wait_report(host.report, "shared-pin-transform")
    half = blend(RED, BACKDROP, 0.5)
    wait_until(lambda: all(abs(a - b) <= 3 for a, b in zip(desktop.pixel(1100, 260), half)), 10,
               what=f"the half-translucent pin {half}")
    screen = desktop.screen_rgb()
    for x, y in ((998, 260), (1100, 196), (1500, 700)):
        assert desktop.pixel(x, y, screen) == BACKDROP, (x, y)


def test_the_desktop_around_a_pin_stays_when_the_compositor_stops(desktop_factory):
    desktop = desktop_factory(window_manager=True, compositor=True)
    backdrop(desktop)
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    pin_image(desktop, host, solid_png(200, 120, RED))
    desktop.wait_pixel(1000, 260, RED)
    desktop.stop(next(p for p in desktop.procs if p.args[0] == "xcompmgr"))
    # Drawn opaque from then on, the see-through host window is cut to its pin at once, not at the next change.
    for x, y in ((898, 198), (1102, 260), (1500, 700), (770, 90)):
        desktop.wait_pixel(x, y, BACKDROP)


def test_text_card_and_toggle_hides_and_restores(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    backdrop(desktop)
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "800,100", "E2E_PIN_TEXT": "  hello pins  "})
    host.call("pin_start")
    created = wait_report(host.report, "pin-created")
    assert (created["width"], created["height"]) == (480, 160)
    host.wait("snapshot", where=lambda e: [p["text"] for p in e["pins"]] == ["hello pins"])
    desktop.wait_pixel(1000, 180, (255, 255, 255))

    host.call("toggle_pins")
    assert wait_report(host.report, "pins-visibility")["hidden"] is True
    desktop.wait_pixel(1000, 180, BACKDROP)
    host.call("toggle_pins")
    wait_report(host.report, "pins-visibility", where=lambda e: e["hidden"] is False)
    desktop.wait_pixel(1000, 180, (255, 255, 255))


def test_click_through_lets_a_click_reach_the_window_below(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    clicks = click_window(desktop, 850, 150, 400, 300)
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    created = pin_image(desktop, host, solid_png(200, 120, RED))
    desktop.wait_pixel(1000, 260, RED)
    desktop.xdotool("mousemove", 1000, 260)
    desktop.xdotool("click", 1)
    time.sleep(0.5)  # nothing may arrive: give a wrongly passed click the time to show
    assert clicks.read_text() == ""

    host.call("toggle_click_through")
    toggled = wait_report(host.report, "pin-click-through")
    assert (toggled["ok"], toggled["id"], toggled["active"]) == (True, created["id"], True)
    assert wait_report(host.report, "shared-host-mouse-ignore")["ignored"] is True
    desktop.xdotool("click", 1)
    wait_until(lambda: "clicked" in clicks.read_text(), 10, what="the click below the pin")


def test_replace_from_url_and_redirect_to_ftp_refused(desktop):
    server = ImageServer(solid_png(100, 80, BLUE))
    try:
        host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
        created = pin_image(desktop, host, solid_png(200, 120, RED))
        assert host.call("pin_host_replace_from_url", id=created["id"], url=server.url("/image.png")) is True
        replaced = wait_report(host.report, "shared-pin-replace")
        assert (replaced["ok"], replaced["source"], replaced["width"], replaced["height"]) == (True, "url", 100, 80)
        desktop.wait_pixel(1000, 260, BLUE)

        assert host.call("pin_host_replace_from_url", id=created["id"], url=server.url("/to-ftp")) is False
        refused = wait_report(host.report, "shared-pin-replace", where=lambda e: not e["ok"])
        assert refused["error"] == "unsupported-protocol"
        assert host.call("pin_host_replace_from_url", id=created["id"], url="ftp://127.0.0.1/x.png") is False
        assert read_report(host.report)[-1]["error"] == "unsupported-protocol"
        desktop.wait_pixel(1000, 260, BLUE)
    finally:
        server.close()


def test_export_writes_a_png_in_test_mode_and_a_jpeg_through_the_dialog(desktop_factory, tmp_path):
    png = solid_png(64, 48, RED)
    desktop = desktop_factory(window_manager=True)
    saves = tmp_path / "saves"
    host = PinsHost(desktop, {"E2E_SAVE_DIR": str(saves) + "/"})
    assert host.call("pin_host_export_image", id="pin-9", pngDataUrl=data_url(png), mode="dialog") is True
    saved = wait_report(host.report, "pin-export")
    written = list(saves.glob("pin-Pin-*.png"))
    assert [str(p) for p in written] == [saved["path"]]
    assert (saved["format"], decode_png(written[0].read_bytes())[:2]) == ("png", (64, 48))
    assert host.call("pin_host_export_image", id="pin-9", pngDataUrl=data_url(png), mode="Quick") is False

    # Outside test mode the save dialog asks; a name ending in .jpg gives a JPEG.
    desktop.stop(host.proc)
    host = PinsHost(desktop, {"E2E": "0"})
    target = tmp_path / "out.jpg"
    answer = {}
    threading.Thread(target=lambda: answer.update(v=host.call(
        "pin_host_export_image", timeout=60, id="pin-1", pngDataUrl=data_url(png), mode="dialog"))).start()
    dialog = desktop.wait_window("^Save Screenshot$")  # its own title, not the program's name
    desktop.xdotool("windowactivate", "--sync", dialog)
    desktop.xdotool("key", "ctrl+a")
    desktop.xdotool("type", "--delay", "20", str(target))
    desktop.xdotool("key", "Return")
    wait_until(lambda: "v" in answer, 30, what="the export's answer")
    assert answer["v"] is True
    data = target.read_bytes()
    assert data[:3] == b"\xff\xd8\xff"
    size = subprocess.run(["identify", "-format", "%w %h", str(target)], capture_output=True, check=True).stdout
    assert size == b"64 48"


def events_named(host: PinsHost, name: str) -> list[dict]:
    return [e for e in read_report(host.report) if e.get("event") == name]


def peak_memory_mib(pid: int) -> float:
    status = Path(f"/proc/{pid}/status").read_text()
    return int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmHWM:"))) / 1024


def test_image_bombs_are_refused_from_their_header_at_once(desktop):
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    peak_before = peak_memory_mib(host.proc.pid)
    for name, png in bomb_pngs().items():
        for source in ("clipboard", "path"):
            if source == "clipboard":
                put_clipboard_png(desktop, png)
            else:
                path = desktop.root / f"{name}.png"
                path.write_bytes(png)
                put_clipboard_text(desktop, str(path))
            seen = len(events_named(host, "pin-image-refused"))
            host.call("pin_start")
            wait_until(lambda: len(events_named(host, "pin-image-refused")) > seen, 30, 0.02, f"{name} refused")
            refused = events_named(host, "pin-image-refused")[-1]
            assert refused["source"] == source and refused["error"].startswith("image too large")
    # Nothing was pinned from an image; a path that is no usable image becomes a text card, as any text does.
    assert all((e["width"], e["height"]) == (480, 160) for e in events_named(host, "pin-created"))

    # A pin's image replaced from the clipboard, a path or a URL refuses the same images the same way.
    seen = len(events_named(host, "pin-created"))
    put_clipboard_png(desktop, solid_png(20, 20, BLUE))
    host.call("pin_start")
    wait_until(lambda: len(events_named(host, "pin-created")) > seen, 10, 0.05, "the small pin")
    created = events_named(host, "pin-created")[-1]
    for name, png in bomb_pngs().items():
        server = ImageServer(png)
        try:
            path = desktop.root / f"{name}.png"
            put_clipboard_png(desktop, png)
            for call, args in (("pin_host_replace_from_clipboard", {}), ("pin_host_replace_from_path", {"path": str(path)}),
                               ("pin_host_replace_from_url", {"url": server.url("/image.png")})):
                assert host.call(call, id=created["id"], **args) is False, (name, call)
        finally:
            server.close()
    assert not [e for e in events_named(host, "shared-pin-replace") if e["ok"]]
    # Refused from the header, before any pixel: decoding the real 10001 x 10000 image alone takes 400 MiB.
    grown = peak_memory_mib(host.proc.pid) - peak_before
    assert grown < 150, f"the host's peak memory grew by {grown:.0f} MiB refusing the images"


def large_png() -> bytes:
    """A real 7000 x 5000 image: decoding it and making its pin takes a second or more."""
    return png_of_rows(7000, 5000, 2, b"\x00" + bytes([200, 30, 40]) * 7000)


def test_a_large_image_decodes_while_the_host_keeps_answering(desktop):
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    first = pin_image(desktop, host, solid_png(20, 20, BLUE))  # the host window is built first: that takes its own time
    put_clipboard_png(desktop, large_png())
    # The snapshot is asked for right behind the pin: the host takes the calls in turn, so it answers once the pin
    # has been asked for, and, while the image decodes elsewhere, before the pin is made.
    host.send({"call": "pin_start"}, {"call": "pin_host_get_snapshot"})
    answered = host.wait("answer", where=lambda e: e["call"] == "pin_host_get_snapshot")
    assert [p["id"] for p in answered["value"]["pins"]] == [first["id"]]
    created = wait_report(host.report, "pin-created", timeout=60, where=lambda e: e["id"] != first["id"])
    assert (created["width"], created["height"]) == (7000, 5000)


def test_pins_asked_back_to_back_are_made_in_that_order(desktop):
    host = PinsHost(desktop, {"E2E_PIN_CURSOR": "900,200"})
    put_clipboard_png(desktop, large_png())
    host.call("pin_start")  # answered once the clipboard has been read
    put_clipboard_png(desktop, solid_png(30, 20, BLUE))
    host.call("pin_start")
    wait_until(lambda: len(events_named(host, "pin-created")) == 2, 60, what="both pins")
    large, small = events_named(host, "pin-created")
    assert [(e["width"], e["height"]) for e in (large, small)] == [(7000, 5000), (30, 20)]
    # The pin asked for last stays; the one before it is closed (and restorable), never the other way round.
    wait_report(host.report, "shared-pin-closed", where=lambda e: e["id"] == large["id"])
    host.wait("snapshot", where=lambda e: [p["id"] for p in e["pins"]] == [small["id"]])
    assert [e["id"] for e in events_named(host, "shared-pin-closed")] == [large["id"]]
    assert [p["id"] for p in host.call("pin_host_get_snapshot")["pins"]] == [small["id"]]


def test_second_launch_pins_and_unpin_all_keeps_pins_restorable(desktop):
    report = desktop.root / "report.jsonl"
    env = {"E2E_REPORT": str(report)}
    desktop.spawn([program("varnel_app")], env=env)
    wait_report(report, "ready", timeout=30)
    put_clipboard_png(desktop, solid_png(150, 90, RED))
    assert desktop.run([program("varnel_app"), "pin"], env=env, timeout=30).returncode == 0
    first = wait_report(report, "pin-created")
    assert desktop.run([program("varnel_app"), "pin"], env=env, timeout=30).returncode == 0
    second = wait_report(report, "pin-created", where=lambda e: e["id"] != first["id"])
    wait_report(report, "shared-pin-closed", where=lambda e: e["id"] == first["id"])

    assert desktop.run([program("varnel_app"), "unpin", "--all"], env=env, timeout=30).returncode == 0
    closed = wait_report(report, "shared-pin-closed", where=lambda e: e["id"] == second["id"])
    assert (closed["remaining"], closed["destroyed"]) == (0, False)
    wait_report(report, "pin-host-closed")
    # The restorable pin's image waits in the private cache folder, not in the program's memory.
    cache = desktop.home / ".cache" / "varnel_app" / f"snip-history-{desktop.display.lstrip(':')}"

    def kept() -> list:
        return list(cache.glob("closed-*.txt"))

    wait_until(lambda: len(kept()) == 1, 30, what="the closed pin's image in a file")

    # With nothing to pin on the clipboard the most recently closed pin comes back under a new id.
    blank = desktop.root / "blank.txt"
    blank.write_text("   ")
    desktop.spawn(["xclip", "-i", "-selection", "clipboard", str(blank)])
    wait_until(lambda: "image/png" not in desktop.clipboard_targets(), 10, what="the image to leave the clipboard")
    assert desktop.run([program("varnel_app"), "pin"], env=env, timeout=30).returncode == 0
    restored = wait_report(report, "pin-created", where=lambda e: e["id"] not in (first["id"], second["id"]))
    assert (restored["width"], restored["height"]) == (150, 90)
    wait_until(lambda: not kept(), 30, what="the file to go with the restore")


def test_pin_hotkey_in_the_real_app_shows_the_host_over_the_pin_only(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    backdrop(desktop)
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("varnel_app")], env={"E2E": "1", "E2E_REPORT": str(report), "E2E_PIN_CURSOR": "1000,300"})
    wait_report(report, "ready", timeout=30)
    put_clipboard_png(desktop, solid_png(160, 100, RED))
    desktop.xdotool("key", "F3")
    created = wait_report(report, "pin-created", timeout=20)
    assert (created["placement"], created["bounds"]) == ("cursor", {"x": 1000, "y": 300, "width": 160, "height": 100})
    # The host window (760, 80, 900 x 700 in test mode) shows its page over the pin and nothing elsewhere.
    wait_until(lambda: desktop.pixel(1080, 350) != BACKDROP, 15, what="the host page over the pin")
    screen = desktop.screen_rgb()
    for x, y in ((995, 350), (1165, 350), (1080, 295), (1080, 405), (800, 700)):
        assert desktop.pixel(x, y, screen) == BACKDROP, (x, y)
