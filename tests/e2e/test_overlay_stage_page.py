"""The overlay page in WebKitGTK behind a stand-in of the snip session's commands: selection gestures, keys,
copies read back pixel by pixel, history stepping, colour copies and device frames, with screenshots of the
overlay and of every framed output kept as artifacts."""
from __future__ import annotations

import math
import subprocess
from pathlib import Path

import pytest

import harness
import overlay_stage_support as support

W, H = 1280, 800
ARTIFACTS = harness.ARTIFACTS / "overlay_stage"
PNG = support.encode_png(W, H, support.pattern_rgb(W, H))


@pytest.fixture
def desk(desktop_factory):
    return desktop_factory(width=W, height=H)


def start(desk: harness.Desktop, tmp_path: Path, **fields) -> support.OverlayHost:
    host = support.OverlayHost(desk, support.frozen_screen(W, H, PNG, **fields), tmp_path / "host")
    try:
        host.wait_command("snip_overlay_ready", 90)
    except BaseException:
        host.close()
        raise
    return host


def copied(host: support.OverlayHost) -> tuple[dict, int, int, bytes]:
    """The rect of the copy and its image: the RGBA pixels the page sent beside the arguments."""
    call = host.wait_command("snip_finish_copy", 60)
    args = call["args"]
    assert "pngDataUrl" not in args
    rgba = Path(call["bytes"]).read_bytes()
    w, h = args["width"], args["height"]
    assert len(rgba) == w * h * 4
    return args, w, h, rgba


def assert_pattern(rgba: bytes, w: int, h: int, ox: int, oy: int, seed: int = 0) -> None:
    mismatches = []
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 4
            if tuple(rgba[i:i + 3]) != support.pattern_pixel(ox + x, oy + y, seed) or rgba[i + 3] != 255:
                mismatches.append((x, y, tuple(rgba[i:i + 4])))
                if len(mismatches) > 5:
                    break
        if len(mismatches) > 5:
            break
    assert not mismatches, f"pixels differ from the frozen image: {mismatches}"


def drag(desk: harness.Desktop, host: support.OverlayHost, a: tuple[int, int], b: tuple[int, int]) -> dict:
    """A primary-button drag from a to b; answers the page's state once it has handled the release, which holds
    the selection the drag made. (The last move already shows that selection, but with the drag still on.)"""
    released = len(host.release_states())
    desk.xdotool("mousemove", *a, "mousedown", 1, "mousemove", (a[0] + b[0]) // 2, (a[1] + b[1]) // 2,
                 "mousemove", *b, "mouseup", 1)
    want = {"x": min(a[0], b[0]), "y": min(a[1], b[1]), "width": abs(b[0] - a[0]), "height": abs(b[1] - a[1])}
    state = harness.wait_until(lambda: (host.release_states()[released:] or [None])[0], 20, 0.05,
                               "the page's state after the release")
    assert state["rect"] == want, f"selection {state['rect']} after the release, not {want}"
    return state


def wait_magnifier_at(desk: harness.Desktop, x: int, y: int) -> None:
    """Waits until the magnifier's zoom box is drawn right of and below (x, y): its black left border."""
    harness.wait_until(lambda: desk.pixel(x + 14 - 2, y + 14 + 40) == (0, 0, 0), 20, 0.1, f"magnifier at {x},{y}")


def debug_events(host: support.OverlayHost, name: str) -> list:
    return [c["args"]["detail"] for c in host.commands()
            if c["command"] == "snip_debug_event" and c["args"]["name"] == name]


def test_a_dragged_selection_copies_exactly_its_pixels(desk, tmp_path):
    host = start(desk, tmp_path, cursor={"x": 5, "y": 5})
    try:
        state = drag(desk, host, (401, 222), (733, 517))
        assert state["magnifier"] is False and state["pointer"] == {"x": 5, "y": 5}
        desk.screenshot(ARTIFACTS / "selection.png")
        desk.xdotool("key", "Return")
        args, w, h, rgba = copied(host)
        assert args["rect"] == {"x": 401, "y": 222, "width": 332, "height": 295}
        assert args["displayId"] == 1 and args["probe"] is None
        assert (w, h) == (332, 295)
        assert_pattern(rgba, w, h, 401, 222)
    finally:
        host.close()


def test_ctrl_a_copies_the_whole_display_pixel_exact(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        desk.xdotool("mousemove", 600, 400, "key", "ctrl+a", "key", "Return")
        args, w, h, rgba = copied(host)
        assert args["rect"] == {"x": 0, "y": 0, "width": W, "height": H}
        assert (w, h) == (W, H)
        assert_pattern(rgba, w, h, 0, 0)
    finally:
        host.close()


def test_r_selects_the_last_region_and_arrows_change_it(desk, tmp_path):
    host = start(desk, tmp_path, lastRegion={"x": 100, "y": 120, "width": 300, "height": 200})
    try:
        # Right arrow nudges, Ctrl+Down grows the bottom edge, Shift+Left shrinks the left edge.
        desk.xdotool("mousemove", 600, 600, "key", "r", "key", "Right", "key", "ctrl+Down", "key", "shift+Left",
                     "key", "Return")
        args, w, h, rgba = copied(host)
        assert args["rect"] == {"x": 102, "y": 120, "width": 299, "height": 201}
        assert_pattern(rgba, w, h, 102, 120)
    finally:
        host.close()


def test_r_without_a_last_region_selects_nothing(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        desk.xdotool("mousemove", 600, 600, "key", "r", "key", "Return", "key", "Escape")
        host.wait_command("snip_finish_cancel", 30)
        assert host.count("snip_finish_copy") == 0
    finally:
        host.close()


def test_comma_steps_to_the_previous_capture_and_copies_its_pixels(desk, tmp_path):
    older = support.data_url(support.encode_png(W, H, support.pattern_rgb(W, H, seed=40)))
    newer = support.data_url(support.encode_png(W, H, support.pattern_rgb(W, H, seed=80)))
    host = start(desk, tmp_path, historyImages=[older, newer])
    try:
        # Three steps back from the live image stop at the oldest one; "." then goes one forward.
        desk.xdotool("mousemove", 600, 400, "key", "comma", "key", "comma", "key", "comma")
        harness.wait_until(lambda: len(debug_events(host, "history-changed")) >= 2, 20, what="two history steps")
        desk.xdotool("key", "period")
        harness.wait_until(lambda: len(debug_events(host, "history-changed")) >= 3, 20, what="a step forward")
        assert debug_events(host, "history-changed") == [
            {"index": 1, "count": 2, "historical": True},
            {"index": 0, "count": 2, "historical": True},
            {"index": 1, "count": 2, "historical": True},
        ]
        desk.xdotool("key", "ctrl+a", "key", "Return")
        _args, w, h, rgba = copied(host)
        assert_pattern(rgba, w, h, 0, 0, seed=80)
    finally:
        host.close()


def test_c_copies_the_colour_under_the_pointer_in_either_format(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        desk.xdotool("mousemove", 321, 234)
        wait_magnifier_at(desk, 321, 234)
        desk.xdotool("key", "c")
        first = host.wait_command("snip_copy_color", 20)
        r, g, b = support.pattern_pixel(321, 234)
        assert first["args"]["text"] == f"#{r:02X}{g:02X}{b:02X}"
        desk.xdotool("key", "shift", "key", "c")
        host.wait_command("snip_copy_color", 20, where=lambda c: c["args"]["text"].startswith("rgb"))
        assert [c["args"]["text"] for c in host.commands() if c["command"] == "snip_copy_color"][-1] == f"rgb({r}, {g}, {b})"
        state = host.wait_state(lambda s: s["lastColorText"].startswith("rgb"))
        assert state["colorFormat"] == "rgb" and state["magnifier"] is True
    finally:
        host.close()


def test_the_magnifier_flips_at_the_display_edges(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        # The zoom box sits 14 px right of and below the pointer, with a black 3 px border.
        desk.xdotool("mousemove", 650, 410)
        wait_magnifier_at(desk, 650, 410)
        desk.screenshot(ARTIFACTS / "magnifier.png")
        desk.xdotool("mousemove", W - 5, H - 5)
        top = H - 5 - 14 - 172
        harness.wait_until(lambda: desk.pixel(W - 5 - 14 - 60, top - 2) == (0, 0, 0), 20, 0.1, "magnifier flipped")
        desk.screenshot(ARTIFACTS / "magnifier-corner.png")
        rgb = desk.screen_rgb()
        # Flipped left and above by its real width (the info panel is wider than the zoom box): the zoom
        # box's black top border lies wholly on the display, left of the pointer.
        black = [x for x in range(W) if desk.pixel(x, top - 2, rgb) == (0, 0, 0)]
        assert black and min(black) >= 0 and max(black) < W - 5 - 14
        assert max(black) - min(black) >= 88
    finally:
        host.close()


def test_escape_clears_the_selection_before_it_cancels(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        drag(desk, host, (100, 100), (300, 300))
        desk.xdotool("key", "Escape")
        host.wait_state(lambda s: s["rect"] is None, what="the selection cleared")
        desk.xdotool("key", "Return")
        harness.wait_until(lambda: any(d.get("key") == "Return" or d.get("key") == "Enter"
                                       for d in debug_events(host, "keydown")), 10, what="Enter")
        assert host.count("snip_finish_copy") == 0 and host.count("snip_finish_cancel") == 0
        desk.xdotool("key", "Escape")
        host.wait_command("snip_finish_cancel", 20)
    finally:
        host.close()


def test_right_click_clears_the_selection_then_cancels(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        drag(desk, host, (100, 100), (300, 300))
        desk.xdotool("click", 3)
        host.wait_state(lambda s: s["rect"] is None, what="the selection cleared")
        assert host.count("snip_finish_cancel") == 0
        desk.xdotool("click", 3)
        host.wait_command("snip_finish_cancel", 20)
    finally:
        host.close()


def test_a_double_click_copies_and_tiny_drags_select_nothing(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        # A 1-pixel-high drag leaves no selection: the double click outside one copies nothing.
        desk.xdotool("mousemove", 50, 50, "mousedown", 1, "mousemove", 150, 51, "mouseup", 1, "click", "--repeat", 2, 1)
        harness.wait_until(lambda: debug_events(host, "dblclick"), 10, what="the first double click")
        assert host.count("snip_finish_copy") == 0
        desk.xdotool("mousemove", 200, 200, "mousedown", 1, "mousemove", 202, 202, "mouseup", 1,
                     "mousemove", 201, 201, "click", "--repeat", 2, 1)
        args, w, h, _rgba = copied(host)
        assert args["rect"] == {"x": 200, "y": 200, "width": 2, "height": 2}
        assert (w, h) == (2, 2)
    finally:
        host.close()


def test_wasd_moves_the_cursor_and_every_key_reaches_the_diagnostics(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        desk.xdotool("mousemove", 600, 400, "key", "w", "key", "a", "key", "s", "key", "d")
        harness.wait_until(lambda: host.count("snip_move_cursor") == 4, 10, what="four cursor moves")
        moves = [(c["args"]["dx"], c["args"]["dy"]) for c in host.commands() if c["command"] == "snip_move_cursor"]
        assert moves == [(0, -1), (-1, 0), (0, 1), (1, 0)]
        desk.xdotool("key", "Escape")
        host.wait_command("snip_finish_cancel", 20)
        keys = debug_events(host, "keydown")
        assert [(k["key"], k["code"], k["ctrl"]) for k in keys] == [
            ("w", "KeyW", False), ("a", "KeyA", False), ("s", "KeyS", False), ("d", "KeyD", False),
            ("Escape", "Escape", False)]
    finally:
        host.close()


def frame_layout(w: int, h: int, view: tuple[int, int], screen: tuple[int, int, int, int]) -> tuple[int, int]:
    band = round(0.085 * view[0])
    a = min(max(1, w / screen[2], h / screen[3]), 8192 / max(view[0], view[1] + band))
    return round(view[0] * a + 1e-9), round((view[1] + band) * a + 1e-9)


FRAMES = [
    ("macbook", (1280, 780), (116, 44, 1048, 652)),
    ("monitor", (1280, 880), (66, 46, 1148, 620)),
    ("phone", (620, 1260), (40, 40, 540, 1180)),
    ("card-macbook", (1280, 828), (37, 37, 1206, 754)),
    ("card-macos", (1280, 828), (37, 37, 1206, 754)),
    ("card-windows", (1280, 752), (37, 37, 1206, 678)),
    ("card-iphone", (640, 1342), (19, 19, 602, 1304)),
    ("card-android", (640, 1342), (19, 19, 602, 1304)),
    ("card-ipad", (1180, 902), (34, 34, 1112, 834)),
]


@pytest.mark.parametrize("frame,view,screen", FRAMES, ids=[f[0] for f in FRAMES])
def test_a_framed_copy_has_the_frames_size_with_the_capture_inside(desk, tmp_path, frame, view, screen):
    host = start(desk, tmp_path, frameShot=True, frameShotFrame=frame)
    try:
        drag(desk, host, (100, 80), (700, 480))
        desk.xdotool("key", "Return")
        args, w, h, rgba = copied(host)
        assert args["rect"] == {"x": 100, "y": 80, "width": 600, "height": 400}
        assert (w, h) == frame_layout(600, 400, view, screen)
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", "rgba:-", str(ARTIFACTS / f"frame-{frame}.png")],
                       input=rgba, check=True)
        # The capture is centred in the screen: its middle pixel is the selection's middle pixel.
        i = ((h * 0 + round(screen[1] * w / view[0] + screen[3] * w / view[0] / 2)) * w + w // 2) * 4
        assert math.dist(tuple(rgba[i:i + 3]), support.pattern_pixel(400, 280)) < 40
        # Outside the artwork (the caption band's corners) the output is transparent.
        assert rgba[((h - 1) * w) * 4 + 3] == 0
    finally:
        host.close()


def test_an_unknown_frame_falls_back_to_the_macbook(desk, tmp_path):
    host = start(desk, tmp_path, frameShot=True, frameShotFrame="toaster")
    try:
        drag(desk, host, (100, 80), (300, 280))
        desk.xdotool("key", "Return")
        _args, w, h, _rgba = copied(host)
        assert (w, h) == frame_layout(200, 200, (1280, 780), (116, 44, 1048, 652))
    finally:
        host.close()


def test_space_moves_a_selection_being_dragged_and_the_drag_goes_on_from_there(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        desk.xdotool("mousemove", 100, 100, "mousedown", 1, "mousemove", 150, 150, "mousemove", 200, 200)
        host.wait_state(lambda s: s["rect"] == {"x": 100, "y": 100, "width": 100, "height": 100})
        desk.xdotool("keydown", "space")
        # Key and pointer events take different roads into the page: wait for the key before moving on.
        harness.wait_until(lambda: any(d.get("code") == "Space" for d in debug_events(host, "keydown")), 10,
                           what="the space key")
        desk.xdotool("mousemove", 300, 250)
        host.wait_state(lambda s: s["rect"] == {"x": 200, "y": 150, "width": 100, "height": 100}, what="the moved selection")
        desk.xdotool("keyup", "space", "mousemove", 350, 300)
        host.wait_state(lambda s: s["rect"] == {"x": 200, "y": 150, "width": 150, "height": 150}, what="the drag going on")
        desk.xdotool("mouseup", 1, "key", "Return")
        args, w, h, rgba = copied(host)
        assert args["rect"] == {"x": 200, "y": 150, "width": 150, "height": 150}
        assert_pattern(rgba, w, h, 200, 150)
    finally:
        host.close()


def test_the_toolbars_frame_toggle_frames_the_copy(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        drag(desk, host, (300, 300), (700, 600))
        # The toolbar shows above the selection; its frame button sits just left of the blue Copy button.
        def copy_button():
            rgb = desk.screen_rgb()
            for y in range(200, 300):
                xs = [x for x in range(200, W) if desk.pixel(x, y, rgb) == (0x1F, 0x5F, 0xBF)]
                if len(xs) > 20:
                    return min(xs), y
            return None
        left, y = harness.wait_until(copy_button, 20, 0.2, "the toolbar's Copy button")
        desk.screenshot(ARTIFACTS / "toolbar.png")
        bx, by = left - 4 - 12, y + 2
        desk.xdotool("mousemove", bx, by, "click", 1, "mousemove", 500, 450)
        # Pressed, the button keeps the active border colour once the pointer has left it.
        def active():
            rgb = desk.screen_rgb()
            return any(desk.pixel(x, yy, rgb) == (0x3D, 0x7A, 0xE0) for x in range(bx - 16, bx + 16)
                       for yy in range(by - 16, by + 16))
        harness.wait_until(active, 20, 0.2, "the frame button pressed")
        desk.screenshot(ARTIFACTS / "toolbar-frame-on.png")
        desk.xdotool("key", "Return")
        args, w, h, _rgba = copied(host)
        assert args["rect"] == {"x": 300, "y": 300, "width": 400, "height": 300}
        assert (w, h) == frame_layout(400, 300, (1280, 780), (116, 44, 1048, 652))
    finally:
        host.close()


def test_a_double_click_with_a_drawing_tool_does_not_end_the_session(desk, tmp_path):
    host = start(desk, tmp_path)
    try:
        drag(desk, host, (300, 300), (700, 600))
        # The active select button is the toolbar's first tool; the rectangle tool follows it.
        def select_button():
            rgb = desk.screen_rgb()
            for y in range(200, 300):
                xs = [x for x in range(250, 500) if desk.pixel(x, y, rgb) == (0x3D, 0x7A, 0xE0)]
                if len(xs) > 10:
                    return min(xs), max(xs), y
            return None
        left, right, y = harness.wait_until(select_button, 20, 0.2, "the toolbar's select button")
        desk.xdotool("mousemove", right + 4 + (right - left) // 2 + 2, y + 6, "click", 1)
        host.wait_state(lambda s: s["annotationTool"] == "rect", what="the rectangle tool chosen")
        desk.xdotool("mousemove", 500, 450, "click", "--repeat", 2, 1)
        harness.wait_until(lambda: debug_events(host, "dblclick"), 10, what="the double click")
        desk.xdotool("key", "Escape")
        host.wait_state(lambda s: s["rect"] is None, what="the selection cleared")
        assert host.count("snip_finish_copy") == 0
    finally:
        host.close()
