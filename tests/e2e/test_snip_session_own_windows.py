"""The program's own windows taking the keyboard during a session, outside test mode under openbox: the settings
window that a second launch shows and focuses while an overlay is up is not the user leaving the session. The
overlay gets the keyboard back, the session stays open and Enter copies the selection exactly. Focus going to
another program still cancels (test_snip_session_wm.py)."""
import pytest

from harness import program, wait_until
from snip_session_support import left_picture, window_ids
from test_snip_session_dialog_keys import Session, copy_with_enter, start_selection

CANCELLED = "cancel on blur"
TAKEN_BACK = "the overlay takes the keyboard back"
KEPT = "the overlay keeps the keyboard"


def log_text(desktop) -> str:
    return "".join(p.read_text(errors="replace") for p in sorted(desktop.root.glob("home/.local/state/*/app.log*")))


@pytest.mark.parametrize("compositor", [False, True], ids=["openbox", "openbox-xcompmgr"])
def test_the_settings_window_focused_during_a_session_leaves_it_open_and_enter_copies(desktop_factory, compositor):
    desktop = desktop_factory(window_manager=True, compositor=compositor)
    screen = left_picture(desktop, 11)
    session = Session(desktop)
    rect = (60, 200, 460, 600)
    start_selection(desktop, session, rect)
    # A second launch is handed to the running instance, which shows and focuses its settings window; the window
    # manager gives it the keyboard, and the focus-loss watcher, started by the overlay's loss, decides.
    handed = desktop.spawn([program("varnel_app")])
    assert handed.wait(timeout=60) == 0
    wait_until(lambda: "settings window shown and focused" in log_text(desktop), 60, 0.1, "the launch handled")
    # The window manager may refuse a program's own request for the keyboard (its focus-stealing rule); a pager's
    # is always granted, so the settings window surely takes it from the overlay once here.
    desktop.xdotool("windowactivate", session.settings[0])
    # The watcher may find the keyboard back at the overlay already (the window manager returned it): that too is
    # a decision, and it says so.
    wait_until(lambda: any(line in log_text(desktop) for line in (TAKEN_BACK, KEPT, CANCELLED)), 60, 0.1,
               "the focus-loss watcher's decision")
    assert CANCELLED not in log_text(desktop)
    assert window_ids(desktop, "overlay", visible=True)
    # Keys typed from here on go to the overlay (copy_with_enter waits for it to hold the keyboard).
    copy_with_enter(desktop, session, screen, rect)
    assert CANCELLED not in log_text(desktop)
