"""The shell inside the real varnel_app: hotkeys dispatch once per press, the tray icon's clicks reach dispatch,
and the tray menu's entries run their actions (preferences brings the settings window forward, quit ends the
program with exit code 0)."""
import os
import re
import signal
import time

from harness import program, wait_report, wait_until
from shell_support import (launched_web_processes, read_json_line, shown_menu,
                           sni_watcher)


def start_app(desktop, env=None):
    report = desktop.root / "report.jsonl"
    full = {"E2E": "1", "E2E_REPORT": str(report)}
    full.update(env or {})
    app = desktop.spawn([program("varnel_app")], env=full)
    ready = wait_report(report, "ready", timeout=30)
    return app, ready


def log_text(desktop) -> str:
    folder = desktop.home / ".local" / "state" / "com.varnel.app"
    return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))


def dispatched(desktop) -> list[str]:
    return re.findall(r'varnel_app_lib: dispatch action="([^"]*)"', log_text(desktop))


def visible(desktop, name):
    out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], check=False).stdout.split()
    return [int(w) for w in out]


def gdbus(desktop, service, method, *args):
    desktop.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                 "--method", f"org.kde.StatusNotifierItem.{method}", *[str(a) for a in args]], timeout=10)


def test_hotkey_press_dispatches_once_in_the_app(desktop):
    app, ready = start_app(desktop)
    assert ready["hotkeyOk"] is True
    desktop.xdotool("key", "F1")
    wait_until(lambda: dispatched(desktop) == ["snip"], 10, 0.1, "one snip dispatch in the log")
    desktop.xdotool("key", "shift+F3")
    wait_until(lambda: len(dispatched(desktop)) == 2, 10, 0.1, "a second dispatch")
    time.sleep(0.8)
    assert dispatched(desktop) == ["snip", "toggle-pins"]
    assert app.poll() is None


def opened_at(y: int, height: int, pointer_y: int) -> bool:
    """Whether a menu of this height opened at the pointer: its top there when its page had reported its card before
    the show, or, when the report came after, its bottom where the window built 314 high had it (a resize keeps the
    bottom edge)."""
    return y == pointer_y or y + height == pointer_y + 314


def test_tray_item_and_menu_entries_in_the_app(desktop_factory):
    desktop = desktop_factory(session_bus=True, window_manager=True)
    watcher = sni_watcher(desktop)
    app, _ = start_app(desktop)
    service = read_json_line(watcher, timeout=20)["service"]

    gdbus(desktop, service, "Activate", 5, 5)
    gdbus(desktop, service, "SecondaryActivate", 5, 5)
    wait_until(lambda: len(dispatched(desktop)) == 2, 10, 0.1, "two dispatches")

    # The pointer is where the user right-clicked: a menu rebuilt because its page was slow opens there too.
    desktop.xdotool("mousemove", 300, 200)
    gdbus(desktop, service, "ContextMenu", 300, 200)
    # The menu at the pointer, 292 wide, sized by its page's report to its card (a menu whose page is slow to
    # report is built again and shown at the pointer, so the window is followed, not kept).
    def sized_at_pointer():
        shown = shown_menu(desktop)
        if shown is None:
            return None
        _, (x, y, width, height) = shown
        return width == 292 and height < 314 and x == 300 and opened_at(y, height, 200) and shown
    _, (x, y, _, height) = wait_until(sized_at_pointer, 30, 0.05, "the menu at the pointer, sized to its card")
    # Click the preferences entry (the second row above quit).
    desktop.xdotool("mousemove", x + 100, y + height - 6 - 18 - 36 - 13)
    desktop.xdotool("click", "1")
    wait_until(lambda: 'action="preferences"' in log_text(desktop), 10, 0.1, "the tray menu command")
    wait_until(lambda: not visible(desktop, "tray-menu"), 10, 0.1, "the tray menu hidden")
    settings = desktop.wait_window("^Varnel$", timeout=10)
    wait_until(lambda: desktop.run(["xdotool", "getactivewindow"], check=False).stdout.split()
               == [str(settings).encode()], 10, 0.1, "the settings window in front")
    assert dispatched(desktop) == ["snip", "pin", "preferences"]

    gdbus(desktop, service, "ContextMenu", 300, 200)
    _, (x, y, _, height) = wait_until(sized_at_pointer, 30, 0.05, "the tray menu again")
    desktop.xdotool("mousemove", x + 100, y + height - 6 - 18)
    desktop.xdotool("click", "1")
    assert app.wait(timeout=10) == 0


def test_tray_menu_with_a_dead_web_process_is_rebuilt_in_the_app(desktop_factory):
    desktop = desktop_factory(session_bus=True, window_manager=True)
    watcher = sni_watcher(desktop)
    app, _ = start_app(desktop)
    service = read_json_line(watcher, timeout=20)["service"]
    # A first show proves the menu's page loaded: it sizes the window to its card.
    gdbus(desktop, service, "ContextMenu", 300, 200)
    first_show = time.monotonic()
    old = wait_until(lambda: (shown := shown_menu(desktop)) and shown[1][3] < 314 and shown[0], 30, 0.1,
                     "the tray menu sized by its page's report")
    # That show's 3 s heartbeat check is over first: a page slow to answer it would otherwise have its window
    # rebuilt in the middle of what follows.
    time.sleep(max(0.0, first_show + 3.5 - time.monotonic()))
    old = wait_until(lambda: (shown := shown_menu(desktop)) and shown[0], 30, 0.1, "the tray menu after its check")
    victims = wait_until(lambda: launched_web_processes(app.pid), 30, 0.1, "the web processes started")
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    desktop.xdotool("mousemove", 700, 200)
    gdbus(desktop, service, "ContextMenu", 300, 200)
    # A new window at the pointer, sized by its new page's report. On a busy machine a new page can also be slow
    # to answer and be built again, so the window is looked up anew each time.
    def rebuilt_and_sized():
        shown = shown_menu(desktop)
        if shown is None or shown[0] == old:
            return None
        x, y, width, height = shown[1]
        return x == 700 and width == 292 and height < 314 and opened_at(y, height, 200)
    wait_until(rebuilt_and_sized, 30, 0.05, "the rebuilt menu at the pointer, sized by its new page")
    assert app.poll() is None, "the app ended after its web processes died"


def test_quit_from_the_tray_while_a_capture_loads_the_text_engine(desktop_factory):
    """The text engine loads in the background once a capture's overlay has painted, a second or more: a quit at that
    moment ends the program cleanly and at once, whatever the engine is doing."""
    desktop = desktop_factory(session_bus=True, window_manager=True)
    watcher = sni_watcher(desktop)
    app, _ = start_app(desktop)
    service = read_json_line(watcher, timeout=20)["service"]
    report = desktop.root / "report.jsonl"
    gdbus(desktop, service, "Activate", 5, 5)
    wait_report(report, "overlay-ready", timeout=30)

    desktop.xdotool("mousemove", 300, 200)
    gdbus(desktop, service, "ContextMenu", 300, 200)

    def menu_at_pointer():
        shown = shown_menu(desktop)
        return shown is not None and shown[1][3] < 314 and shown[1][0] == 300 and shown
    _, (x, y, _, height) = wait_until(menu_at_pointer, 30, 0.05, "the tray menu at the pointer")
    desktop.xdotool("mousemove", x + 100, y + height - 6 - 18)
    desktop.xdotool("click", "1")
    assert app.wait(timeout=15) == 0
    assert re.search(r"background work (finished|still running)", log_text(desktop))
    stderr = "".join(p.read_text(encoding="utf-8", errors="replace") for p in desktop.root.glob("varnel_app-*.stderr"))
    assert "Error in pix" not in stderr and "corrupted" not in stderr
