"""Keys to the overlay after clicks in the session's own dialogs, outside test mode under openbox: the overlay's keys
wait only for the clicks its page is given, so a click in the save or the colour dialog never holds the next key.
(The program logs "a page did not report a mouse button in time" when a held key's wait runs out; a key held behind
a dialog's click would come only then.)"""

import pytest

from harness import HELPERS, PYTHON, program, read_report, wait_report, wait_until
from snip_session_support import crop_rgb, left_picture, png_rgb, window_ids

KEY_WAIT_RAN_OUT = "a page did not report a mouse button in time"


class Session:
    """varnel_app outside test mode over a known picture, its report and its standard error."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        self.proc = desktop.spawn([program("varnel_app")], env={
            "E2E": "0", "E2E_REPORT": str(self.report), "E2E_OVERLAY_REVEAL_MS": "60000",
            # On a loaded machine a page's start can pass the watchdog's 5 s; these tests are about keys.
            "E2E_WATCHDOG_MS": "60000"})
        wait_report(self.report, "ready", timeout=60)
        # The settings window opens at start: waited for, so that it cannot come up over the overlay later.
        self.settings = wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 30, 0.1,
                                   "the settings window mapped")

    def page_events(self, name: str) -> list[dict]:
        return [e["detail"] for e in read_report(self.report)
                if e["event"] == "renderer-input" and e.get("name") == name]

    def key_waits_run_out(self) -> int:
        """How often a held key's wait ran out so far."""
        return sum(p.read_text(errors="replace").count(KEY_WAIT_RAN_OUT) for p in self.desktop.root.glob("*.stderr"))

    def overlay_focused(self) -> bool:
        focus = self.desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
        return bool(focus) and int(focus[0]) in window_ids(self.desktop, "overlay", visible=True)

    def dialog_windows(self, button: tuple[int, int]) -> list[tuple[int, int, int, int]]:
        """The places of the program's shown windows that hold the dialog's button: the dialog's (not a tooltip,
        which is a window of its own too, nor a full-screen overlay)."""
        def geometry(window: int) -> tuple[int, int, int, int] | None:
            out = self.desktop.run(["xdotool", "getwindowgeometry", "--shell", window], check=False)
            if out.returncode != 0:  # a window that went away while we looked
                return None
            fields = dict(line.split("=", 1) for line in out.stdout.decode().split())
            return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])

        argv = ["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)]
        mine = [int(w) for w in self.desktop.run(argv, check=False).stdout.split()]
        places = [place for place in (geometry(w) for w in mine if w not in self.settings) if place is not None]
        screen = (self.desktop.width, self.desktop.height)
        return [(x, y, w, h) for x, y, w, h in places
                if x <= button[0] < x + w and y <= button[1] < y + h and (w, h) != screen]

    def click_into_dialog(self, button: tuple[int, int]) -> None:
        """A click in the middle of the session's dialog."""
        x, y, w, h = wait_until(lambda: self.dialog_windows(button), 30, 0.1, "the dialog mapped")[0]
        click(self.desktop, (x + w // 2, y + h // 2))


def element_centre(desktop, name: str, any_role: bool = False) -> tuple[int, int] | None:
    argv = [PYTHON, HELPERS / "a11y_button.py", name] + (["any"] if any_role else [])
    out = desktop.run(argv, check=False, timeout=60).stdout.split()
    return (int(out[0]), int(out[1])) if len(out) == 2 else None


def click(desktop, at: tuple[int, int]) -> None:
    desktop.xdotool("mousemove", at[0], at[1], "click", 1)


def start_selection(desktop, session: Session, rect: tuple[int, int, int, int]) -> None:
    """A session with the selection rect dragged by the mouse, once the page shows its toolbar (a key sent sooner
    would wait for a busy page to take the drag, which is not what these tests are about)."""
    desktop.xdotool("key", "F1")
    wait_report(session.report, "overlay-revealed", timeout=60)
    wait_until(session.overlay_focused, 30, 0.1, "the overlay holding the keyboard")
    x0, y0, x1, y1 = rect
    desktop.xdotool("mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
                    "mousemove", x1, y1, "mouseup", 1)
    wait_until(lambda: session.page_events("toolbar-layout"), 60, 0.1, "the selection's toolbar")


def copy_with_enter(desktop, session: Session, screen: bytes, rect: tuple[int, int, int, int]) -> None:
    """Enter, once the overlay has the keyboard back, copies the selection, and no key waited for a click."""
    wait_until(session.overlay_focused, 30, 0.1, "the keyboard back on the overlay")
    waits_run_out = session.key_waits_run_out()
    desktop.xdotool("key", "Return")
    png = wait_until(lambda: "image/png" in desktop.clipboard_targets() and desktop.clipboard("image/png"), 60, 0.1,
                     "the copy on the clipboard")
    # Had Enter waited for the dialog's clicks, it would have gone on only when its wait ran out, which says so.
    assert session.key_waits_run_out() == waits_run_out
    x0, y0, x1, y1 = rect
    w, h, rgb = png_rgb(png)
    assert (w, h) == (x1 - x0, y1 - y0)
    assert rgb == crop_rgb(screen, desktop.width, x0, y0, w, h)
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 30, 0.1, "the session ended")
    assert session.proc.poll() is None


@pytest.fixture
def session_desktop(desktop_factory):
    # The session bus carries the accessibility bus, through which the dialogs' buttons are found.
    return desktop_factory(window_manager=True, session_bus=True)


def cancel_the_save_dialog(desktop, session: Session) -> None:
    """Ctrl+S, a click into the save dialog (its middle: the folder's file list), then Cancel by the mouse."""
    desktop.xdotool("key", "ctrl+s")
    cancel = wait_until(lambda: element_centre(desktop, "Cancel"), 60, 0.3, "the save dialog's Cancel button")
    session.click_into_dialog(cancel)
    click(desktop, cancel)
    saved = wait_until(lambda: session.page_events("save-result"), 30, 0.1, "the save's answer")
    assert saved[0]["saved"] is False


def choose_a_colour(desktop, session: Session) -> None:
    """The toolbar's colour field, a colour picked by a click in the dialog (its middle: the palette), then Select by
    the mouse. The clicks on the toolbar's field go to the page, which sees them."""
    colour = wait_until(lambda: element_centre(desktop, "Annotation color", any_role=True), 60, 0.3,
                        "the toolbar's colour field")
    click(desktop, colour)
    select = wait_until(lambda: element_centre(desktop, "Select"), 60, 0.3, "the colour dialog's Select button")
    session.click_into_dialog(select)
    click(desktop, select)
    # Watched on the X server: asked through the accessibility bus while it is torn down, GTK's bridge in the
    # program prints CRITICAL messages about the dialog's half-gone widgets.
    wait_until(lambda: not session.dialog_windows(select), 30, 0.1, "the colour dialog gone")


@pytest.mark.parametrize("use_dialog, rect", [(cancel_the_save_dialog, (40, 140, 440, 540)),
                                              (choose_a_colour, (60, 300, 460, 720))], ids=["save", "colour"])
def test_enter_after_clicks_in_a_session_dialog_copies_without_waiting_for_them(session_desktop, use_dialog, rect):
    desktop = session_desktop
    screen = left_picture(desktop, 5)
    session = Session(desktop)
    start_selection(desktop, session, rect)
    use_dialog(desktop, session)
    # The copy is the selection as it was before the dialog.
    copy_with_enter(desktop, session, screen, rect)
