"""Printing outside test mode: the overlay's print reaches GTK's print dialog through the hidden "print" window,
and "Print to File" writes a PDF that holds the printed image pixel for pixel. The same image printed again
brings the dialog again."""
import os
import signal
import subprocess
import time

from harness import wait_until
from snip_commands_support import FIXTURES, CommandsApp, show_picture
from snip_session_support import web_processes

WHITE = (255, 255, 255)
QR = FIXTURES / "qr" / "varnel_link.png"
# Where GTK's print dialog (at the screen's top left, no window manager) shows its tab bar, the file printer and its
# buttons, and the colours of the tab bar and of a chosen printer row (GTK's default theme).
TAB_BAR = (300, 17)
TAB_BAR_COLOUR = (225, 222, 219)
CHOSEN_ROW_COLOUR = (53, 132, 228)
PRINT_TO_FILE_ROW = (83, 86)
PRINT_BUTTON = (580, 486)
CANCEL_BUTTON = (489, 486)


def visible_dialogs(desktop) -> list[str]:
    return desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Print$"], check=False).stdout.split()


def click(desktop, window: int, at: tuple[int, int]) -> None:
    desktop.xdotool("mousemove", "--window", window, at[0], at[1], "click", 1)


def on_screen(desktop, window: int, at: tuple[int, int]) -> tuple[int, int]:
    """A point of a window on the screen: the dialog is placed over the overlay it belongs to."""
    fields = dict(line.split("=", 1) for line in desktop.xdotool("getwindowgeometry", "--shell", window).split())
    return int(fields["X"]) + at[0], int(fields["Y"]) + at[1]


def pdf_done(path) -> bool:
    return path.exists() and path.read_bytes().rstrip().endswith(b"%%EOF")


def test_a_print_reaches_a_pdf_with_the_image_and_prints_again(desktop):
    show_picture(desktop, "qr", 1000, 700, QR, WHITE)
    # Outside test mode; each session prints the QR picture once, then ends.
    app = CommandsApp(desktop, [{"do": "print", "rect": [1000, 700, 200, 200]}, {"do": "cancel"}],
                      env={"E2E": None})
    print_to_pdf_then_again(desktop, app)


def print_to_pdf_then_again(desktop, app: CommandsApp) -> None:
    app.snip()
    assert app.result("print", 0)["value"] == {"printed": True}
    dialog = desktop.wait_window("^Print$", timeout=60)
    # The file printer is not chosen at first; choosing it enables Print (clicked until the dialog takes it).
    desktop.wait_pixel(*on_screen(desktop, dialog, TAB_BAR), TAB_BAR_COLOUR, timeout=30)
    # The printer list fills in while the dialog probes its backends, so a click can land before the row exists.
    def file_printer_chosen() -> bool:
        if desktop.pixel(*on_screen(desktop, dialog, PRINT_TO_FILE_ROW)) == CHOSEN_ROW_COLOUR:
            return True
        click(desktop, dialog, PRINT_TO_FILE_ROW)
        return False
    wait_until(file_printer_chosen, 60, 0.5, "the file printer to be chosen")

    def printed() -> bool:
        if visible_dialogs(desktop):
            click(desktop, dialog, PRINT_BUTTON)
            return False
        return True
    wait_until(printed, 60, 0.5, "the dialog to take Print")

    pdf = desktop.root / "output.pdf"
    wait_until(lambda: pdf_done(pdf), 60, 0.2, "the PDF")
    listing = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in listing.splitlines()[2:] if line.strip()]
    assert [(r[2], r[3], r[4]) for r in rows] == [("image", "200", "200")], listing
    subprocess.run(["pdfimages", "-png", str(pdf), str(desktop.root / "printed")], check=True)
    diff = subprocess.run(["compare", "-metric", "AE", str(desktop.root / "printed-000.png"), str(QR), "null:"],
                          capture_output=True, text=True)
    assert diff.stderr.strip() == "0", diff.stderr

    # The window stays; the same image printed again opens the dialog again.
    app.snip()
    assert app.result("print", 1)["value"] == {"printed": True}
    again = desktop.wait_window("^Print$", timeout=60)
    desktop.wait_pixel(*on_screen(desktop, again, TAB_BAR), TAB_BAR_COLOUR, timeout=30)
    click(desktop, again, CANCEL_BUTTON)
    wait_until(lambda: not visible_dialogs(desktop), 30, 0.2, "the dialog to close")
    assert app.alive()


def test_the_session_stays_while_its_print_dialog_is_open_and_is_watched_again_after(desktop):
    show_picture(desktop, "qr", 1000, 700, QR, WHITE)
    app = CommandsApp(desktop, [{"do": "print", "rect": [1000, 700, 200, 200]}],
                      env={"E2E": None, "E2E_WATCHDOG_MS": "6000"})
    app.snip()
    assert app.result("print", 0)["value"] == {"printed": True}
    dialog = desktop.wait_window("^Print$", timeout=60)
    desktop.wait_pixel(*on_screen(desktop, dialog, TAB_BAR), TAB_BAR_COLOUR, timeout=30)
    # The overlay's page stops answering while the dialog is open: the web process every window shares is
    # stopped (the print window has one of its own, which the dialog prints from). Only the open dialog keeps the
    # watchdog from ending the session.
    shared = web_processes(app.proc.pid)[0]
    os.kill(shared, signal.SIGSTOP)
    try:
        time.sleep(8)  # past the watchdog's span
        assert not app.events("watchdog-force-finish"), "the watchdog ended the session under its print dialog"
        assert desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^overlay$"], check=False).stdout.split()
        click(desktop, dialog, CANCEL_BUTTON)
        wait_until(lambda: not visible_dialogs(desktop), 30, 0.2, "the dialog to close")
        # With the dialog gone, a page that shows no life is caught again.
        wait_until(lambda: app.events("watchdog-force-finish"), 30, 0.2, "the watchdog to end the stopped session")
        app.wait_session_over()
    finally:
        os.kill(shared, signal.SIGCONT)
    assert app.alive()


def test_a_print_while_another_print_dialog_is_open_is_answered_at_once(desktop):
    show_picture(desktop, "qr", 1000, 700, QR, WHITE)
    app = CommandsApp(desktop, [{"do": "print", "rect": [1000, 700, 200, 200]}, {"do": "cancel"}],
                      env={"E2E": None})
    app.snip()
    assert app.result("print", 0)["value"] == {"printed": True}
    first = desktop.wait_window("^Print$", timeout=60)
    desktop.wait_pixel(*on_screen(desktop, first, TAB_BAR), TAB_BAR_COLOUR, timeout=30)
    app.wait_session_over()
    # The first dialog stays open; the next session's print is not held behind it.
    app.snip()
    assert app.result("print", 1, timeout=20)["value"] == {"printed": True}
    wait_until(lambda: len(visible_dialogs(desktop)) == 2, 30, 0.2, "the second dialog")
    for dialog in visible_dialogs(desktop)[::-1]:
        click(desktop, int(dialog), CANCEL_BUTTON)
        time.sleep(0.5)
    wait_until(lambda: not visible_dialogs(desktop), 30, 0.2, "the dialogs to close")
    assert app.alive()
