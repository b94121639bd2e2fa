"""The snip session outside test mode: each overlay covers its monitor exactly, stays above, takes the keyboard
focus (under openbox and on a bare X server), and a focus loss to another program cancels the session."""
import pytest

from harness import HELPERS, PYTHON, wait_until
from snip_session_support import TWO_MONITORS, SnipApp, window_ids

OUTSIDE_TEST_MODE = {"E2E": "0"}


def geometry(desktop, window: int) -> tuple[int, int, int, int]:
    out = desktop.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def focused_window(desktop) -> int:
    out = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
    return int(out[0]) if out else 0


def net_wm_state(desktop, window: int) -> str:
    return desktop.run(["xprop", "-id", str(window), "_NET_WM_STATE"], check=False).stdout.decode()


@pytest.mark.parametrize("window_manager", [True, False], ids=["openbox", "bare-x"])
def test_overlays_cover_their_monitors_and_take_the_keyboard(desktop_factory, window_manager):
    desktop = desktop_factory(monitors=TWO_MONITORS, window_manager=window_manager)
    app = SnipApp(desktop, env=OUTSIDE_TEST_MODE)
    desktop.xdotool("mousemove", 1200, 500)
    app.snip()
    app.wait_count("overlay-revealed", 2)
    overlays = wait_until(lambda: len(window_ids(desktop, "overlay", visible=True)) == 2
                          and window_ids(desktop, "overlay", visible=True), 15, what="two overlays mapped")
    places = sorted(geometry(desktop, w) for w in overlays)
    assert places == sorted(TWO_MONITORS)
    for window in overlays:
        state = net_wm_state(desktop, window)
        assert "_NET_WM_STATE_ABOVE" in state and "_NET_WM_STATE_SKIP_TASKBAR" in state
    # The keyboard goes to the overlay under the pointer.
    under_pointer = next(w for w in overlays if geometry(desktop, w) == TWO_MONITORS[1])
    wait_until(lambda: focused_window(desktop) == under_pointer, 15, what="the overlay under the pointer focused")


def test_focus_moving_to_another_program_cancels_the_session(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    app = SnipApp(desktop, env=OUTSIDE_TEST_MODE)
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "other-program", 300, 300, 200, 150, "2040a0"])
    other = desktop.wait_window("^other-program$")
    # The window manager focuses a new window when it maps it: settled first, so that late focus is not the switch.
    desktop.xdotool("windowactivate", "--sync", other)
    app.snip()
    app.wait("overlay-revealed")
    overlays = window_ids(desktop, "overlay", visible=True)
    wait_until(lambda: focused_window(desktop) in overlays, 15, what="the overlay holding the keyboard focus")

    # The session gives its overlay the keyboard once more when it has settled (a second after its start); a
    # switch before that is taken back, so switch until the watcher sees the overlay without the focus.
    def switched_away() -> bool:
        if window_ids(desktop, "overlay", visible=False):
            desktop.xdotool("windowactivate", other)
            return False
        return True
    wait_until(switched_away, 20, 1.0, what="the overlay windows destroyed after a switch to another program")
    wait_until(lambda: "cancel on blur" in app.log_text(), 10, what="the cancel in the log")
    assert app.alive()
    # A new session after the cancel works as before.
    app.snip()
    assert len(app.wait_count("overlay-revealed", 2)) == 2


def stacking(desktop) -> list[int]:
    out = desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout.decode()
    return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",")]


def test_overlay_covers_a_desktop_panel_under_openbox(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    desktop.spawn([PYTHON, HELPERS / "panel_window.py", "panel", 40, "ff0000"])
    panel = desktop.wait_window("^panel$")
    app = SnipApp(desktop, env=OUTSIDE_TEST_MODE)
    app.snip()
    app.wait("overlay-revealed")
    overlay = wait_until(lambda: window_ids(desktop, "overlay", visible=True), 15, what="the overlay mapped")[0]
    # The panel's reserved strip does not push the overlay down, and the overlay is stacked above the panel.
    assert geometry(desktop, overlay) == (0, 0, desktop.width, desktop.height)
    order = stacking(desktop)
    assert order.index(overlay) > order.index(panel)
