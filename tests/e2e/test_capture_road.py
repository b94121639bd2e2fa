"""The capture road outside test mode, under openbox with and without a compositing manager: dialogs the session
opens stay above it and hand the keyboard back, a drag ends wherever its button is let go, a click on a
highlight stays a click only while the pointer stays near, the scrolling capture's HUD stays above its shade
with a way out, keys held for a global hotkey leave pins alone, and a zoomed-out pin shows only what it draws.

Each compositor setting starts the program once; every case ends the session it began."""
import contextlib
import json
import os
import re
import shutil
import signal
import time

import pytest

from capture_road_support import SCREEN, RoadApp, show_page
from harness import ARTIFACTS, HELPERS, PYTHON, Desktop, wait_until, web_processes
from pins_support import put_clipboard_png, solid_png
from shell_support import default_settings
from snip_session_support import crop_rgb

# A case that proves nothing was cancelled waits past the focus-loss watcher's first poll (600 ms).
PAST_THE_WATCHER = 1.3
CLICK_THROUGH = "Alt+X"


@pytest.fixture(scope="module", params=[False, True], ids=["openbox", "xcompmgr"])
def road(request):
    desktop = Desktop(width=SCREEN[0], height=SCREEN[1], window_manager=True, compositor=request.param)
    try:
        # Click-through on a hotkey of one modifier: the page sees that modifier pressed and released alone.
        config = desktop.home / ".config/varnel_app/config.json"
        config.parent.mkdir(parents=True, exist_ok=True)
        config.write_text(json.dumps(default_settings(toggleClickThrough=CLICK_THROUGH)))
        app = RoadApp(desktop, request.param)
        desktop.xdotool("mousemove", 640, 400)
        yield app
        assert app.alive()
    finally:
        desktop.stop_all()
        criticals = desktop.critical_lines()
        desktop.close()
    assert not criticals, "\n".join(criticals)


@pytest.fixture(autouse=True)
def keep_evidence(request, road):
    """On a failure: the screen, the report and the log; and the session ended, so the next case starts clean."""
    yield
    failed = any(getattr(getattr(request.node, f"report_{w}", None), "failed", False) for w in ("setup", "call"))
    if failed:
        name = re.sub(r"[^A-Za-z0-9_.-]", "_", request.node.nodeid)
        road.desktop.screenshot(ARTIFACTS / f"{name}.png")
        shutil.copyfile(road.report, ARTIFACTS / f"{name}-report.jsonl")
        (ARTIFACTS / f"{name}-app.log").write_text(road.log_text())
    for _ in range(4):
        if not road.session_open():
            break
        road.key("Escape")
        time.sleep(0.3)


def open_dialog(road, keys: tuple[str, ...] = (), click: tuple[int, int] | None = None) -> int:
    known = set(road.windows("."))
    if click is not None:
        road.desktop.xdotool("mousemove", *click, "click", 1)
    if keys:
        road.key(*keys)
    return road.new_window(known)


def dialog_closes_and_the_overlay_has_the_keyboard(road, overlay: int, dialog: int, kind: str) -> None:
    def closed() -> bool:
        if dialog not in road.windows("."):
            return True
        # A file chooser's name field may take the first Escape (its completion); the next one closes it.
        if road.focused() == dialog:
            road.key("Escape")
        return False
    wait_until(closed, 15, 1.0, what="the dialog closed")
    road.wait_keyboard(overlay)
    assert road.session_open()
    road.shot(f"{kind}-dialog-closed")
    # The keys reach the overlay again: Escape clears the selection, a second Escape ends the session.
    road.key("Escape")
    time.sleep(0.2)
    assert road.session_open()
    road.key("Escape")
    road.session_over()


@pytest.mark.parametrize("kind", ["print", "colour", "save"])
def test_a_dialog_of_the_session_stays_above_it_keeps_it_and_gives_the_keyboard_back(road, kind):
    overlay = road.start_session()
    layout = road.select(260, 260, 420, 280)
    if kind == "print":
        dialog = open_dialog(road, keys=("ctrl+p",))
    elif kind == "save":
        dialog = open_dialog(road, keys=("ctrl+s",))
    else:
        dialog = open_dialog(road, click=(layout["color"]["x"], layout["color"]["y"]))
    road.wait_keyboard(dialog)
    order = road.stacking()
    assert order.index(dialog) > order.index(overlay), "the dialog opened under the overlay"
    time.sleep(PAST_THE_WATCHER)
    assert road.session_open(), "the dialog's focus cancelled the session"
    road.shot(f"{kind}-dialog-over-overlay")
    dialog_closes_and_the_overlay_has_the_keyboard(road, overlay, dialog, kind)
    assert "cancel on blur" not in road.log_text()


def test_a_selection_drag_released_over_the_toolbar_ends_there(road):
    road.start_session()
    layout = road.select(500, 420, 300, 200)
    # A new selection from below-left of the first, let go over the toolbar's drag handle.
    press = (300, 720)
    handle = (layout["drag"]["x"], layout["drag"]["y"])
    road.drag(press, handle)
    road.shot("drag-released-over-toolbar")
    # Plain moves with no button held must not change the selection any more.
    for point in ((200, 200), (100, 100), (60, 60)):
        road.desktop.xdotool("mousemove", *point)
        time.sleep(0.05)
    road.key("Return")
    road.session_over()
    width, height, _ = wait_until(road.clipboard_png, 10, what="the copy on the clipboard")
    assert abs(width - abs(handle[0] - press[0])) <= 1 and abs(height - abs(handle[1] - press[1])) <= 1


def test_a_press_on_a_highlight_dragged_past_the_threshold_and_back_is_a_free_selection(road):
    road.desktop.spawn([PYTHON, HELPERS / "color_window.py", "target", 760, 160, 320, 220, "2060c0"])
    road.desktop.wait_window("^target$")
    road.desktop.xdotool("mousemove", 900, 260)
    road.start_session()
    # The page highlights the window under the pointer once it hears a move there (its counters say so).
    perf_before = len(road.inputs("perf"))
    road.desktop.xdotool("mousemove", 905, 262, "mousemove", 900, 260)
    wait_until(lambda: any("mousemove" in p for p in road.inputs("perf")[perf_before:]), 30, 0.05,
               what="the page hearing a move over the window")
    # Out 100 px, then back to within the 8 px of a click: past the threshold once, so not a click on the window,
    # however late the page hears the way out.
    dragged_before = len(road.inputs("highlight-press-dragged"))
    road.desktop.xdotool("mousedown", 1, "mousemove", 930, 290, "mousemove", 1000, 360)
    road.wait_input("highlight-press-dragged", dragged_before + 1)
    layouts_before = len(road.inputs("toolbar-layout"))
    road.desktop.xdotool("mousemove", 940, 300, "mousemove", 904, 264, "mouseup", 1)
    road.wait_input("toolbar-layout", layouts_before + 1)
    road.key("Return")
    road.session_over()
    width, height, _ = wait_until(road.clipboard_png, 10, what="the copy on the clipboard")
    assert (width, height) == (4, 4), "the drag selected the highlighted window"
    road.desktop.run(["xdotool", "search", "--name", "^target$", "windowkill"], check=False)


def saved_images(road) -> set:
    return {p for p in (road.desktop.home / "Desktop").rglob("*") if p.suffix.lower() in (".png", ".jpg", ".jpeg")}


@pytest.mark.parametrize("keys", [("Return", "ctrl+shift+s"), ("ctrl+shift+s", "Return")], ids=["copy-first", "save-first"])
def test_a_copy_and_a_quick_save_pressed_together_act_once_and_leave_the_next_session_whole(road, keys):
    # The quick save writes into the user's Desktop folder.
    (road.desktop.home / "Desktop").mkdir(exist_ok=True)
    files_before = saved_images(road)
    road.start_session()
    # A size no other case copies: the clipboard shows whether this session copied.
    road.select(300, 240, 333, 222)
    road.desktop.xdotool("key", "--delay", "0", *keys)
    road.session_over()
    time.sleep(PAST_THE_WATCHER)
    copied = road.clipboard_png()
    copied_here = copied is not None and copied[:2] == (333, 222)
    new_files = saved_images(road) - files_before
    assert copied_here + len(new_files) == 1, f"copied: {copied_here}, saved: {sorted(map(str, new_files))}"
    road.shot(f"copy-and-save-{keys[0]}-first-over")

    # The next session copies, and Escape ends the one after: neither is refused nor put off by the first.
    road.start_session()
    road.select(420, 300, 250, 150)
    road.key("Return")
    road.session_over()
    wait_until(lambda: (road.clipboard_png() or (0, 0))[:2] == (250, 150), 10, what="the next copy on the clipboard")
    road.start_session()
    road.key("Escape")
    road.session_over()


def test_the_scroll_hud_stays_above_its_shade_and_escape_always_leads_out(road):
    region = (140, 140, 360, 240)
    show_page(road.desktop, 100, 100, 480, 380)
    # The frozen pointer lies inside the region: the overlay draws it there, the frames must not show it.
    road.desktop.xdotool("mousemove", 300, 250)
    road.start_session()
    layout = road.select(*region)
    road.desktop.xdotool("mousemove", layout["scroll"]["x"], layout["scroll"]["y"], "click", 1)
    hud = wait_until(lambda: road.windows("^Varnel Scrolling Capture$"), 20, what="the HUD shown")[0]
    shade = wait_until(lambda: road.windows("^Varnel Scrolling Shade$"), 20, what="the shade shown")[0]
    road.wait_keyboard(hud)
    wait_until(lambda: not road.windows("^overlay$"), 10, what="the overlays hidden")
    order = road.stacking()
    assert order.index(hud) > order.index(shade), "the shade covers the HUD"
    assert road.geometry(shade) == (0, 0, *SCREEN), "the shade is framed or moved"
    assert road.focused() == hud
    time.sleep(0.5)
    road.shot("scroll-hud-capturing")
    # Escape cuts the capture short: the HUD turns to its finished state (Copy, Save, Cancel).
    road.key("Escape")
    time.sleep(1.0)
    assert road.focused() == hud
    road.shot("scroll-hud-finished")
    # Escape again copies, and the session ends.
    road.key("Escape")
    road.session_over()
    wait_until(lambda: not road.windows("^Varnel Scrolling Capture$", visible=False), 10, what="the HUD gone")
    width, height, rgb = wait_until(road.clipboard_png, 10, what="the capture on the clipboard")
    assert (width, height) == region[2:]
    # The page did not scroll: the capture is the live region, without the overlay's border, tooltip or pointer.
    time.sleep(0.3)
    screen = road.desktop.screen_rgb()
    live = crop_rgb(screen, SCREEN[0], *region)
    differing = [(i // 3 % width, i // 3 // width) for i in range(0, len(live), 3) if live[i:i + 3] != rgb[i:i + 3]]
    if differing:
        (road.shots / "scroll-capture-differs.png").write_bytes(road.desktop.clipboard("image/png"))
    assert not differing, f"{len(differing)} pixels of the capture are not the live screen: {differing[:12]}"
    road.desktop.run(["xdotool", "search", "--name", "^page$", "windowkill"], check=False)


def pin_box(screen: bytes, colour: tuple[int, int, int]) -> tuple[int, int, int, int] | None:
    """The bounding box of the pixels of one colour on the screen."""
    width, height = SCREEN
    target = bytes(colour)
    rows = [y for y in range(0, height, 2) if target in screen[y * width * 3:(y + 1) * width * 3]]
    if not rows:
        return None
    xs = []
    for y in (rows[0] + 4, (rows[0] + rows[-1]) // 2):
        line = screen[y * width * 3:(y + 1) * width * 3]
        xs += [x for x in range(width) if line[x * 3:x * 3 + 3] == target]
    return min(xs), rows[0], max(xs) - min(xs) + 1, rows[-1] - rows[0] + 1


def test_a_focused_pin_ignores_the_keys_of_a_global_hotkey_and_shows_only_what_it_draws(road):
    colour = (40, 170, 90)
    road.desktop.xdotool("mousemove", 900, 500)
    feeder = put_clipboard_png(road.desktop, solid_png(240, 160, colour))
    road.key("F3")
    box = wait_until(lambda: pin_box(road.desktop.screen_rgb(), colour), 30, 0.2, what="the pin on the screen")
    x, y, w, h = box
    centre = (x + w // 2, y + h // 2)
    activated = len(road.events("shared-pin-activated"))
    road.desktop.xdotool("mousemove", *centre, "click", 1)
    # The page took the press (the pin is its current one, its magnifier reads there), and the window has the keys.
    wait_until(lambda: len(road.events("shared-pin-activated")) > activated, 10, 0.1, what="the pin activated")
    wait_until(lambda: road.focused_name() == "pin-host", 10, 0.1, what="the pin host focused by the click")

    # The pin's own keys act in its window: Alt tapped alone switches the magnifier on, C copies the colour under
    # the pointer. This proves the keys reach the pin, so that nothing happening after the hotkey means something.
    before = len(road.inputs("shared-pin-color-copy"))
    road.key("alt")
    road.key("c")
    copies = road.wait_input("shared-pin-color-copy", before + 1, timeout=10)
    assert copies[-1]["text"].lower() == "#%02x%02x%02x" % colour, copies[-1]
    copied_before = len(copies)

    # A second Alt tap switches the magnifier off; Alt+X, the click-through hotkey, follows at once, and the C typed
    # after it copies nothing. The keys are typed while the pages' process is stopped, as a busy machine can hold a
    # page: the engine then keeps the tap's release waiting behind its press, while the focus change of the
    # hotkey's grab goes to the page by another way and reaches it first. The tap must still count.
    pages = web_processes(road.proc.pid)
    toggled = len(road.events("pin-click-through"))
    for pid in pages:
        os.kill(pid, signal.SIGSTOP)
    try:
        road.key("alt")
        road.key("alt+x")  # xdotool lets Alt go before X: its release goes to the grab
        road.key("c")
        wait_until(lambda: len(road.events("pin-click-through")) > toggled, 10, 0.05, what="click-through on")
    finally:
        for pid in pages:
            os.kill(pid, signal.SIGCONT)
    # Click-through off again, typed as a hand does, X let go before Alt: the page sees Alt pressed and released,
    # the X between taken by the grab, and the magnifier must stay off.
    road.desktop.xdotool("keydown", "alt", "key", "x", "keyup", "alt")

    def pin_takes_the_mouse() -> bool:
        road.desktop.xdotool("mousemove", centre[0] + 3, centre[1] + 3, "mousemove", *centre)
        return (road.events("shared-host-mouse-ignore") or [{"ignored": True}])[-1]["ignored"] is False
    wait_until(pin_takes_the_mouse, 15, 0.3, what="the pin taking the mouse again")

    # C held in the pin while the user goes to another window, and let go there; a click brings the pin back. The
    # page never sees C's release, and C must not make every later Alt a chord.
    settings = wait_until(lambda: road.windows("^Varnel$"), 15, what="the settings window")[0]
    road.desktop.xdotool("keydown", "c")
    road.desktop.xdotool("windowfocus", "--sync", settings)
    road.desktop.xdotool("keyup", "c")
    road.desktop.xdotool("mousemove", *centre, "click", 1)
    wait_until(lambda: road.focused_name() == "pin-host", 10, 0.1, what="the pin host focused by the click")

    # The page takes its keys in order. With the magnifier off, Alt switches it on, a lone Shift tap switches its
    # colour format and C copies in that format: one copy, not in hex. Had the hotkey's keys switched it on, the C
    # above would have copied in hex and this Alt would switch it off; had a release of theirs been lost, this Alt
    # would be part of a chord and switch nothing.
    for key in ("alt", "shift", "c", "shift", "alt"):
        road.key(key)
    copies = road.wait_input("shared-pin-color-copy", copied_before + 1, timeout=10)
    assert len(copies) == copied_before + 1, copies[copied_before - 1:]
    assert "#" not in copies[-1]["text"] and "170" in copies[-1]["text"], copies[-1]

    # Zoomed out, the pin shows only where it is drawn: the rim of its old place shows the desktop again.
    road.desktop.xdotool("mousemove", *centre)
    for _ in range(4):
        road.desktop.xdotool("click", 5)
        time.sleep(0.15)
    corner = (x + 6, y + 6)
    white = (255, 255, 255)
    wait_until(lambda: road.desktop.pixel(*corner) not in (colour, white), 10, 0.2,
               what="neither the pin nor a white block where the pin was before zooming out")
    road.shot("pin-zoomed-out")
    road.key("Escape")
    wait_until(lambda: pin_box(road.desktop.screen_rgb(), colour) is None, 10, 0.2, what="the pin closed")
    road.desktop.stop(feeder)


def test_a_click_on_a_pin_the_pointer_has_just_reached_goes_to_the_pin_not_the_window_below(road):
    colour = (200, 60, 60)
    below = road.desktop.root / "below-clicks.txt"
    below.write_text("")
    window = road.desktop.spawn([PYTHON, HELPERS / "click_window.py", "below", 700, 380, 560, 380, below])
    road.desktop.wait_window("^below$")
    road.desktop.xdotool("mousemove", 900, 500)
    feeder = put_clipboard_png(road.desktop, solid_png(240, 160, colour))
    road.key("F3")
    x, y, w, h = wait_until(lambda: pin_box(road.desktop.screen_rgb(), colour), 30, 0.2, what="the pin on the screen")
    for step in range(3):
        # Another window has the keyboard; the pointer is off the pin, over the window below, and the host lets it
        # through there.
        road.desktop.xdotool("windowfocus", "--sync", road.desktop.wait_window("^below$"))
        road.desktop.xdotool("mousemove", x - 40, y + h // 2)
        wait_until(lambda: (road.events("shared-host-mouse-ignore") or [{"ignored": False}])[-1]["ignored"], 10, 0.05,
                   what="the pointer let through")
        # Onto the pin and pressed at once, before anything has seen the pointer arrive (each round elsewhere on the
        # pin, so that two rounds' clicks do not make a double click, which closes it).
        activated = len(road.events("shared-pin-activated"))
        target = (x + 40 + step * 40, y + h // 2)
        road.desktop.xdotool("mousemove", *target, "click", 1)
        wait_until(lambda: len(road.events("shared-pin-activated")) > activated or below.read_text(), 10, 0.05,
                   what="the click taken somewhere")
        assert below.read_text() == "", f"round {step}: the click aimed at the pin reached the window below it"
        wait_until(lambda: road.focused_name() == "pin-host", 10, 0.1, what="the pin host focused by the click")
    road.key("Escape")
    wait_until(lambda: pin_box(road.desktop.screen_rgb(), colour) is None, 10, 0.2, what="the pin closed")
    road.desktop.stop(feeder)
    road.desktop.stop(window)


def test_a_hotkey_pressed_while_the_settings_page_records_is_recorded_not_run(road):
    settings = wait_until(lambda: road.windows("^Varnel$"), 15, what="the settings window")[0]
    x, y, _, _ = road.geometry(settings)
    nav, field, elsewhere = (x + 72, y + 185), (x + 730, y + 141), (x + 400, y + 500)

    def pane_shown() -> bool:
        road.desktop.xdotool("mousemove", *nav, "click", 1)
        # The pointer off the navigation, so its hover does not pass for the active item's highlight.
        road.desktop.xdotool("mousemove", *elsewhere)
        time.sleep(0.3)
        # The Hotkeys item highlighted (a page slow to start can miss the click and still show General, whose theme
        # buttons lie where the field is) and the field drawn.
        active = road.desktop.pixel(x + 20, nav[1]) != road.desktop.pixel(x + 20, y + 560)
        return active and road.desktop.pixel(*field) != road.desktop.pixel(x + 400, y + 141)
    wait_until(pane_shown, 20, 0.5, what="the hotkeys pane")
    revealed = len(road.events("overlay-revealed"))
    paused = road.log_text().count("hotkeys paused")
    road.desktop.xdotool("mousemove", *field, "click", 1)
    wait_until(lambda: road.log_text().count("hotkeys paused") > paused, 15, 0.1, what="the hotkeys let go")
    road.shot("hotkey-recording")
    # F1 is the capture's own hotkey: while the field records, the key goes to the field.
    road.key("F1")
    time.sleep(PAST_THE_WATCHER)
    assert len(road.events("overlay-revealed")) == revealed, "F1 started a capture instead of being recorded"
    assert not road.session_open()
    # Recording over, the hotkeys are back.
    road.desktop.xdotool("mousemove", *elsewhere, "click", 1)
    time.sleep(0.3)
    road.start_session()
    road.key("Escape")
    road.session_over()


def test_text_typed_into_the_settings_page_stays_in_order_with_the_clicks_between(road):
    settings = wait_until(lambda: road.windows("^Varnel$"), 15, what="the settings window")[0]
    x, y, _, _ = road.geometry(settings)
    nav, server, account, folder = (x + 72, y + 113), (x + 660, y + 237), (x + 660, y + 286), (x + 660, y + 405)
    road.desktop.xdotool("windowfocus", "--sync", settings)

    def pane_shown() -> bool:
        road.desktop.xdotool("mousemove", *nav, "click", 1)
        road.desktop.xdotool("mousemove", x + 400, y + 600)
        time.sleep(0.3)
        # The Sync item highlighted and its pane's account field drawn where the general pane has none.
        active = road.desktop.pixel(x + 20, nav[1]) != road.desktop.pixel(x + 20, y + 560)
        return active and road.desktop.pixel(*account) != road.desktop.pixel(x + 660, y + 600)
    wait_until(pane_shown, 20, 0.5, what="the sync pane")
    config = road.desktop.home / ".config/varnel_app/config.json"
    url, user = "http://127.0.0.1:8080/dav/", "alice"
    # Typed as fast as a hand types, the click on the next field made at once after the last key: every key
    # before the click lands in the first field and every key after it in the second.
    road.desktop.xdotool("mousemove", *server, "click", 1)
    road.desktop.xdotool("type", "--delay", 20, url)
    road.desktop.xdotool("mousemove", *account, "click", 1)
    road.desktop.xdotool("type", "--delay", 20, user)
    road.desktop.xdotool("mousemove", *folder, "click", 1)

    def stored() -> tuple[str, str] | None:
        sync = json.loads(config.read_text()).get("sync", {}) if config.exists() else {}
        both = (sync.get("serverUrl", ""), sync.get("username", ""))
        return both if both[1] else None
    assert wait_until(stored, 20, 0.2, what="the account stored") == (url, user)


def red_marks(rgb: bytes, width: int, x0: int, y0: int, x1: int, y1: int) -> frozenset[tuple[int, int]]:
    """The pixels of the annotation red (#ff3b30, drawn smoothed) in a rectangle, relative to its corner."""
    marks = set()
    for y in range(y0, y1):
        for x in range(x0, x1):
            r, g, b = rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if r > 150 and g < 130 and b < 130:
                marks.add((x - x0, y - y0))
    return frozenset(marks)


def test_text_typed_into_a_pins_editor_stays_whole_when_a_click_on_the_pin_follows_at_once(road):
    # The text tool on a pin: a press on the pin commits the open editor and opens one where it was made, so a
    # click made at once after typing must reach the page after every key before it, however busy the machine.
    colour = (90, 140, 200)
    pw, ph = 480, 240
    text = "quick brown fox"
    road.desktop.xdotool("mousemove", 300, 200)
    feeder = put_clipboard_png(road.desktop, solid_png(pw, ph, colour))
    road.key("F3")
    x, y, w, h = wait_until(lambda: pin_box(road.desktop.screen_rgb(), colour), 30, 0.2, what="the pin on the screen")
    activated = len(road.events("shared-pin-activated"))
    road.desktop.xdotool("mousemove", x + pw // 2, y + ph // 2, "click", 1)
    wait_until(lambda: len(road.events("shared-pin-activated")) > activated, 10, 0.1, what="the pin activated")
    wait_until(lambda: road.focused_name() == "pin-host", 10, 0.1, what="the pin host focused by the click")
    layouts = len(road.inputs("pin-toolbar-layout"))
    road.key("space")
    layout = road.wait_input("pin-toolbar-layout", layouts + 1)[-1]
    hx, hy, _, _ = road.geometry(road.windows("^pin-host$")[0])
    road.desktop.xdotool("mousemove", hx + round(layout["text"]["x"]), hy + round(layout["text"]["y"]), "click", 1)
    wait_until(lambda: (road.inputs("pin-annotation-tool") or [{}])[-1].get("tool") == "text", 10, 0.1,
               what="the text tool picked")

    @contextlib.contextmanager
    def busy_cores():
        stress = road.desktop.spawn(["stress-ng", "--cpu", "8", "--timeout", "60"])
        try:
            yield
        finally:
            road.desktop.stop(stress)

    @contextlib.contextmanager
    def pages_stopped():
        pages = web_processes(road.proc.pid)
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        try:
            yield
        finally:
            for pid in pages:
                os.kill(pid, signal.SIGCONT)

    def write(at: tuple[int, int], then_click: tuple[int, int] | None = None, load=contextlib.nullcontext) -> list:
        """Types the text into an editor opened at `at` and, at once, clicks `then_click`; answers the commits."""
        opens = len(road.inputs("pin-text-editor-open"))
        commits = len(road.inputs("pin-text-editor-commit"))
        road.desktop.xdotool("mousemove", x + at[0], y + at[1], "click", 1)
        road.wait_input("pin-text-editor-open", opens + 1)
        with load():
            # As fast as a hand types, and the click on the pin the moment the last key is up.
            road.desktop.xdotool("type", "--delay", 20, text)
            if then_click is not None:
                road.desktop.xdotool("mousemove", x + then_click[0], y + then_click[1], "click", 1)
        road.wait_input("pin-text-editor-open", opens + (2 if then_click else 1))
        road.key("ctrl+Return")
        return road.wait_input("pin-text-editor-commit", commits + (2 if then_click else 1))[commits:]

    # Typed at rest: what the text looks like whole, drawn by the page itself.
    assert [c["hasText"] for c in write((20, 20))] == [True]
    # Under load: every core busy while the keys and the click are made; and the page's process stopped meanwhile,
    # so that the click waits in the program behind the keys.
    rounds = [((20, 80), (260, 20), busy_cores), ((20, 160), (260, 110), pages_stopped)]
    for anchor, click, load in rounds:
        assert [c["hasText"] for c in write(anchor, click, load)] == [True, False], load.__name__
    road.shot("pin-text-typed-under-load")

    # The pin copied with its annotations, read by an independent decoder: each text whole where it was begun, and
    # nothing where the click opened the next editor.
    # Ctrl+C right after the editor's own commit: the pin has its keys back.
    exports = len(road.events("pin-export"))
    road.key("ctrl+c")
    wait_until(lambda: len(road.events("pin-export")) > exports, 30, 0.2, what="the pin copied")
    width, height, rgb = wait_until(road.clipboard_png, 10, what="the copy on the clipboard")
    assert (width, height) == (pw, ph)
    whole = red_marks(rgb, width, 15, 15, 235, 60)
    assert len(whole) > 100
    for anchor, click, load in rounds:
        ax, ay = anchor[0] - 5, anchor[1] - 5
        assert red_marks(rgb, width, ax, ay, ax + 220, ay + 45) == whole, f"the text typed {load.__name__}"
        cx, cy = click
        assert not red_marks(rgb, width, cx - 2, cy - 2, pw, min(ph, cy + 40)), f"text at the click {load.__name__}"
    road.key("Escape")
    road.desktop.stop(feeder)
