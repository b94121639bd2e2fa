"""The capture code against a real X server: displays from RandR monitors, freezing, region capture, the window
list, the cursor and text recognition, driven through the capture_probe program."""
import json
import subprocess
from pathlib import Path

import pytest

from harness import HELPERS, PYTHON, program, wait_until

TWO_MONITORS = [(0, 0, 960, 1080), (960, 0, 960, 1080)]


def probe(desk, *args, check=True):
    out = desk.run([program("capture_probe"), *args], check=check, timeout=60)
    return json.loads(out.stdout.decode())


def show(desk, title, x, y, w, h, color, *extra):
    desk.spawn([PYTHON, HELPERS / "shim_window.py", title, x, y, w, h, color, *extra])


def png_rgb(desk, path: Path) -> bytes:
    """Pixels of a PNG file as packed RGB, read by ImageMagick (an independent decoder)."""
    return desk.run(["convert", str(path), "-depth", "8", "rgb:-"], timeout=30).stdout


def crop(rgb: bytes, stride_px: int, x: int, y: int, w: int, h: int) -> bytes:
    return b"".join(rgb[((y + r) * stride_px + x) * 3:((y + r) * stride_px + x + w) * 3] for r in range(h))


def rgba_of_rgb(rgb: bytes) -> bytes:
    return b"".join(rgb[i:i + 3] + b"\xff" for i in range(0, len(rgb), 3))


def test_two_monitors_give_two_displays_with_distinct_ids(desktop_factory):
    desk = desktop_factory(monitors=TWO_MONITORS)
    result = probe(desk, "displays")
    displays = result["displays"]
    # The server's whole-screen monitor contains both and is left out.
    assert [(d["x"], d["y"], d["width"], d["height"], d["scale"]) for d in displays] == [
        (0, 0, 960, 1080, 1.0), (960, 0, 960, 1080, 1.0)]
    assert len({d["id"] for d in displays}) == 2
    assert all(d["name"] == f"DISPLAY{d['id']}" for d in displays)
    assert all(s["reserved"] == 0 for s in result["shim"])
    assert result["zeroCapacity"] == 0


def test_at_most_sixteen_displays(desktop_factory):
    desk = desktop_factory(monitors=[(i * 100, 0, 100, 100) for i in range(18)])
    displays = probe(desk, "displays")["displays"]
    assert [d["x"] for d in displays] == [i * 100 for i in range(16)]


def test_gdk_scale_makes_points_of_the_pixels(desktop_factory):
    desk = desktop_factory(monitors=TWO_MONITORS)
    scaled = {"GDK_SCALE": "2"}
    out = desk.run([program("capture_probe"), "displays"], env=scaled).stdout
    result = json.loads(out.decode())
    assert [(s["x"], s["width"], s["height"], s["scale"]) for s in result["shim"]] == [
        (0.0, 480.0, 540.0, 2.0), (480.0, 480.0, 540.0, 2.0)]
    # Back in pixels the displays are where the monitors are.
    assert [(d["x"], d["width"], d["scale"]) for d in result["displays"]] == [(0, 960, 2.0), (960, 960, 2.0)]
    # The cursor is warped in points and read back in pixels.
    desk.run([program("capture_probe"), "warp", 600.25, 100], env=scaled)
    assert json.loads(desk.run([program("capture_probe"), "cursor"], env=scaled).stdout) == {
        "ok": True, "x": 1201, "y": 200}
    assert "X=1201" in desk.xdotool("getmouselocation", "--shell")


def test_one_screen_is_one_display_named_after_its_output(desktop):
    displays = probe(desktop, "displays")["displays"]
    assert len(displays) == 1
    d = displays[0]
    assert (d["x"], d["y"], d["width"], d["height"]) == (0, 0, desktop.width, desktop.height)
    # The id is the XID of the monitor's RandR output, which xrandr prints as the output's Identifier.
    verbose = desktop.run(["xrandr", "--verbose"]).stdout.decode()
    identifier = next(line.split()[1] for line in verbose.splitlines() if "Identifier:" in line)
    assert d["id"] == int(identifier, 16)


def test_freeze_and_region_capture_are_pixel_exact(desktop_factory, tmp_path):
    desk = desktop_factory(monitors=TWO_MONITORS)
    show(desk, "red", 100, 100, 300, 200, "ff0000")
    show(desk, "green", 1200, 300, 200, 150, "00c000")
    show(desk, "mixed", 900, 700, 160, 100, "3366cc")  # straddles the two displays
    desk.wait_pixel(250, 200, (255, 0, 0))
    desk.wait_pixel(1300, 400, (0, 192, 0))
    desk.wait_pixel(980, 750, (0x33, 0x66, 0xcc))
    screen = desk.screen_rgb()

    frames = probe(desk, "freeze", str(tmp_path))["frames"]
    assert [(f["x"], f["width"], f["imageWidth"], f["imageHeight"]) for f in frames] == [
        (0, 960, 960, 1080), (960, 960, 960, 1080)]
    assert all(f["prefixOk"] for f in frames)
    for f in frames:
        assert png_rgb(desk, Path(f["path"])) == crop(screen, desk.width, f["x"], 0, 960, 1080)
    assert len({f["displayId"] for f in frames}) == 2

    # A capture after the grabber gave its buffer back at rest reads the screen just as well.
    rested = tmp_path / "rested"
    rested.mkdir()
    out = probe(desk, "freeze", str(rested), "after-rest")
    assert (out["keptWhileBusy"], out["released"]) == (True, True)
    for f in out["frames"]:
        assert png_rgb(desk, Path(f["path"])) == crop(screen, desk.width, f["x"], 0, 960, 1080)

    region = tmp_path / "region.rgba"
    result = probe(desk, "region", 1150, 250, 300, 250, str(region))
    assert (result["ok"], result["width"], result["height"]) == (True, 300, 250)
    assert region.read_bytes() == rgba_of_rgb(crop(screen, desk.width, 1150, 250, 300, 250))


def test_a_display_that_cannot_be_read_is_left_out_and_logged(desktop_factory, tmp_path):
    # The second monitor reaches past the right edge of the screen.
    desk = desktop_factory(monitors=[(0, 0, 960, 1080), (1800, 0, 400, 100)])
    logs = tmp_path / "logs"
    out = desk.run([program("capture_probe"), "freeze", str(tmp_path)], env={"CAPTURE_PROBE_LOG_DIR": str(logs)})
    frames = json.loads(out.stdout.decode())["frames"]
    assert [(f["x"], f["width"]) for f in frames] == [(0, 960)]
    log = "".join(p.read_text() for p in logs.iterdir())
    [line] = [l for l in log.splitlines() if "freeze_displays: capture failed for display" in l]
    assert 'device="DISPLAY2"' in line and "ERROR" in line.upper()


@pytest.mark.parametrize("name, rect, inside", [
    # (x, y, w, h) of the region; (x, y, w, h) of the part read from the chosen display, in the region.
    ("half_left_of_the_screen", (-100, 500, 400, 200), (100, 0, 300, 200)),
    ("half_above_the_screen", (200, -60, 100, 120), (0, 60, 100, 60)),
    ("past_the_right_edge", (1800, 1000, 300, 200), (0, 0, 120, 80)),
    # Centre on the second display: the part over the first display is not read.
    ("across_two_displays", (900, 100, 200, 50), (60, 0, 140, 50)),
    ("outside_everything", (5000, 5000, 20, 10), (0, 0, 0, 0)),
])
def test_region_outside_its_display_is_padded_at_its_true_offset(desktop_factory, tmp_path, name, rect, inside):
    desk = desktop_factory(monitors=TWO_MONITORS)
    show(desk, "white", 0, 0, 1920, 1080, "ffffff")
    desk.wait_pixel(5, 5, (255, 255, 255))
    out = tmp_path / "r.rgba"
    result = probe(desk, "region", *rect, str(out))
    assert (result["ok"], result["width"], result["height"]) == (True, rect[2], rect[3])
    data = out.read_bytes()
    w = rect[2]
    ix, iy, iw, ih = inside
    for y in range(rect[3]):
        for x in range(w):
            px = data[(y * w + x) * 4:(y * w + x) * 4 + 4]
            expected = b"\xff\xff\xff\xff" if ix <= x < ix + iw and iy <= y < iy + ih else b"\x00\x00\x00\x00"
            assert px == expected, f"{name}: pixel ({x}, {y}) is {px.hex()}"


@pytest.mark.parametrize("rect", [(0, 0, 16385, 1), (0, 0, 0, 10), (0, 0, -5, 10), (0, 0, 10, 16385)])
def test_region_out_of_range_is_refused_with_a_warning(desktop, tmp_path, rect):
    logs = tmp_path / "logs"
    out = desktop.run([program("capture_probe"), "region", *rect, str(tmp_path / "r.rgba")],
                      env={"CAPTURE_PROBE_LOG_DIR": str(logs)})
    assert json.loads(out.stdout.decode())["ok"] is False
    log = "".join(p.read_text() for p in logs.iterdir())
    assert "capture_region: bounds out of range" in log
    assert f"w={rect[2]}" in log and f"h={rect[3]}" in log


def test_region_of_the_largest_width_is_captured(desktop, tmp_path):
    result = probe(desktop, "region", 0, 0, 16384, 1, str(tmp_path / "r.rgba"))
    assert (result["ok"], result["width"], result["height"]) == (True, 16384, 1)


@pytest.mark.parametrize("window_manager", [False, True], ids=["no_window_manager", "openbox"])
def test_window_list_is_front_to_back_without_filtered_kinds(desktop_factory, window_manager):
    desk = desktop_factory(window_manager=window_manager)
    show(desk, "back", 100, 100, 300, 200, "ff0000")
    desk.wait_pixel(150, 150, (255, 0, 0))
    show(desk, "front", 200, 150, 250, 180, "00ff00")
    desk.wait_pixel(300, 250, (0, 255, 0))
    kinds = [("dock", 600), ("desktop", 700), ("popup", 800), ("transparent", 900)]
    if window_manager:
        kinds.append(("iconic", 1000))  # only a window manager minimises
    for kind, x in kinds:
        show(desk, kind, x, 500, 50, 50, "0000ff", "--kind", kind)
    desk.wait_pixel(820, 520, (0, 0, 255))
    for kind, _ in kinds:
        if kind != "popup":
            wait_until(lambda: desk.run(["xdotool", "search", "--name", f"^{kind}$"], check=False).stdout.strip(), 10,
                       what=f"{kind} window")
    if window_manager:
        wait_until(lambda: not desk.run(["xdotool", "search", "--onlyvisible", "--name", "^iconic$"],
                                        check=False).stdout.strip(), 10, what="iconic window minimised")

    result = probe(desk, "windows")
    assert result["pixels"] == [
        {"x": 200, "y": 150, "width": 250, "height": 180},
        {"x": 100, "y": 100, "width": 300, "height": 200},
    ]
    assert result["zeroCapacity"] == 0

    # Raising the back window brings it to the front of the list.
    desk.xdotool("search", "--name", "^back$", "windowraise")
    if window_manager:
        desk.xdotool("search", "--name", "^back$", "windowactivate", "--sync")
    wait_until(lambda: probe(desk, "windows")["pixels"][0]["x"] == 100, 10, what="back window in front")


def test_window_list_includes_the_frame(desktop_factory):
    desk = desktop_factory(window_manager=True)
    show(desk, "decorated", 300, 300, 200, 100, "ff00ff", "--decorated")
    wid = desk.wait_window("decorated")
    desk.wait_pixel(400, 380, (255, 0, 255))
    info = desk.run(["xwininfo", "-id", str(wid)]).stdout.decode()
    field = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines()) if v}
    cx, cy = int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"])
    cw, ch = int(field["Width"]), int(field["Height"])
    [frame] = probe(desk, "windows")["pixels"]
    assert frame["x"] <= cx and frame["y"] < cy  # the title bar is above the client
    assert frame["x"] + frame["width"] >= cx + cw and frame["y"] + frame["height"] >= cy + ch
    assert frame["height"] > ch


def test_warp_then_read_the_cursor(desktop_factory):
    desk = desktop_factory(monitors=TWO_MONITORS)
    assert probe(desk, "warp", 1234.5, 456)["result"] == 1
    assert probe(desk, "cursor") == {"ok": True, "x": 1235, "y": 456}
    location = desk.xdotool("getmouselocation", "--shell")
    assert "X=1235" in location and "Y=456" in location
    probe(desk, "move", 0.5, -0.5)
    assert probe(desk, "cursor") == {"ok": True, "x": 1236, "y": 455}
    probe(desk, "move", -10, 20)
    assert probe(desk, "cursor") == {"ok": True, "x": 1226, "y": 475}


def test_share_none_is_not_available(desktop):
    assert probe(desktop, "share-none")["result"] == 0


def test_text_recognition_of_a_rendered_window(desktop):
    show(desktop, "text", 100, 100, 500, 120, "ffffff", "--text", "Hello 123")
    show(desktop, "blank", 700, 100, 300, 120, "ffffff")
    desktop.wait_pixel(105, 105, (255, 255, 255))
    desktop.wait_pixel(705, 105, (255, 255, 255))
    def text_drawn():
        screen = desktop.screen_rgb()  # one grab for the whole row
        return (0, 0, 0) in {desktop.pixel(x, 160, screen) for x in range(150, 550, 2)}
    wait_until(text_drawn, 10, what="text drawn")

    assert probe(desktop, "ocr-region", 100, 100, 500, 120) == {"result": 9, "text": "Hello 123", "untouched": False}
    # Too small a buffer: the complement of the length, nothing written.
    assert probe(desktop, "ocr-region", 100, 100, 500, 120, 3) == {"result": -10, "text": "", "untouched": True}
    assert probe(desktop, "ocr-region", 700, 100, 300, 120) == {"result": 0, "text": "", "untouched": False}
