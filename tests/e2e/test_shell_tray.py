"""The tray icon as a StatusNotifierItem on a private session bus, the desktop without any tray host, and the
tray-menu window's life: placement, the size report after a show, and the rebuild after its web process died."""
import os
import re
import signal
import time

import pytest

from harness import wait_until
from shell_support import (ShellHost, default_settings, geometry, menu_window, placed_at, read_json_line, sni_watcher,
                           visible_menu_window, web_processes, xembed_tray)

ITEM = "org.kde.StatusNotifierItem"


def gdbus(desktop, service, method, *args, interface=ITEM):
    out = desktop.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                       "--method", f"{interface}.{method}", *[str(a) for a in args]], timeout=10)
    return out.stdout.decode()


def test_status_notifier_item_clicks_run_one_action_each(desktop_factory):
    desktop = desktop_factory(session_bus=True, window_manager=True)
    watcher = sni_watcher(desktop)
    host = ShellHost(desktop)
    registered = read_json_line(watcher)
    assert registered["event"] == "registered"
    service = registered["service"]
    assert service.startswith("org.kde.StatusNotifierItem-")

    assert "'Varnel'" in gdbus(desktop, service, "Get", ITEM, "Title", interface="org.freedesktop.DBus.Properties")
    tooltip = gdbus(desktop, service, "Get", ITEM, "ToolTip", interface="org.freedesktop.DBus.Properties")
    assert "'Varnel'" in tooltip
    pixmap = gdbus(desktop, service, "Get", ITEM, "IconPixmap", interface="org.freedesktop.DBus.Properties")
    # The icon drawn from its SVG at the sizes panels show, for the host to choose from.
    assert all(re.search(rf"\({n}, {n}, ", pixmap) for n in (16, 22, 24, 32, 48, 64, 128)), pixmap[:200]

    gdbus(desktop, service, "Activate", 10, 10)
    host.wait_count("dispatched", 1)
    gdbus(desktop, service, "ContextMenu", 400, 300)
    window = wait_until(lambda: visible_menu_window(desktop), 10, 0.1, "tray menu shown")
    wait_until(lambda: placed_at(desktop, window, 400, 300), 5, 0.05, "the menu placed at the pointer")
    gdbus(desktop, service, "SecondaryActivate", 10, 10)
    host.wait_count("dispatched", 2)
    time.sleep(0.8)
    assert host.dispatched() == ["snip", "pin"]
    assert "tray-menu webview stale" not in host.log_text()
    with pytest.raises(TimeoutError):
        read_json_line(watcher, timeout=0.5)  # registered once, not again when the name watch starts

    # A watcher that restarts (the panel was restarted) gets the item again.
    desktop.stop(watcher)
    again = sni_watcher(desktop)
    assert read_json_line(again, timeout=10)["service"] == service


@pytest.mark.parametrize("session_bus", [True, False], ids=["bus-without-watcher", "no-bus"])
def test_without_any_tray_host_the_program_runs_and_warns(desktop_factory, session_bus):
    desktop = desktop_factory(session_bus=session_bus)
    host = ShellHost(desktop)
    assert host.wait("tray-menu-built")["ok"] is True
    wait_until(lambda: "no tray host" in host.log_text(), 10, 0.1, "the warning in the log")
    assert host.alive()


def test_xembed_tray_icon_runs_one_action_per_physical_click(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    tray = xembed_tray(desktop)
    host = ShellHost(desktop)
    # GTK may dock an icon and replace it at once; the one that counts is the one left on screen.
    icons = [read_json_line(tray, timeout=15)]

    def docked_icon():
        try:
            icons.append(read_json_line(tray, timeout=0.2))
        except TimeoutError:
            pass
        live = [i for i in icons if b"IsViewable" in desktop.run(["xwininfo", "-id", str(i["window"])],
                                                                  check=False).stdout]
        return live[-1] if live else None

    docked = wait_until(docked_icon, 10, 0.1, "a docked icon on screen")
    time.sleep(0.5)
    # The icon drawn at the tray's size: its blue screen, the white corner marks and the picture's orange sun.
    shot = desktop.run(["import", "-window", str(docked["window"]), "txt:-"]).stdout.decode()
    colours = {tuple(int(v) for v in m) for m in re.findall(r"srgba?\((\d+),(\d+),(\d+)", shot)}
    assert any(b > 200 and r < 110 and g < 170 for r, g, b in colours), "no blue screen"
    assert any(min(c) >= 245 for c in colours), "no white marks"
    assert any(r > 230 and 140 < g < 200 and b < 90 for r, g, b in colours), "no orange sun"
    desktop.xdotool("mousemove", docked["x"], docked["y"])
    desktop.xdotool("click", "1")
    host.wait_count("dispatched", 1)
    desktop.xdotool("click", "2")
    host.wait_count("dispatched", 2)
    # A double click is two physical clicks: two captures, never the four of press and release events.
    desktop.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    host.wait_count("dispatched", 4)
    desktop.xdotool("click", "3")
    menu = wait_until(lambda: visible_menu_window(desktop), 10, 0.1, "tray menu shown")
    wait_until(lambda: placed_at(desktop, menu, docked["x"], docked["y"]), 5, 0.05, "the menu at the pointer")
    time.sleep(0.8)
    assert host.dispatched() == ["snip", "pin", "snip", "snip"]
    assert "no tray host" not in host.log_text()


def test_menu_reports_its_size_after_a_show_and_opens_at_the_pointer(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    host = ShellHost(desktop)
    first = host.wait("tray-resize", timeout=20)  # the page's first report, while still hidden
    assert first["width"] == 292 and 200 < first["height"] <= 314
    window = menu_window(desktop)
    desktop.xdotool("mousemove", 600, 500)
    reports = len(host.events("tray-resize"))
    host.send("show-menu")
    shown_at = time.monotonic()
    host.wait_count("tray-resize", reports + 1, timeout=5)
    answered_after = time.monotonic() - shown_at
    wait_until(lambda: visible_menu_window(desktop), 5, 0.1, "tray menu shown")
    x, y, width, height = geometry(desktop, window)
    assert (x, y, width) == (600, 500, 292)
    assert height == first["height"]
    # The answer came before the heartbeat deadline, so the window is kept, not rebuilt.
    time.sleep(max(0.0, 3.5 - (time.monotonic() - shown_at)))
    assert answered_after < 3 and menu_window(desktop) == window

    # Near the bottom right corner the menu opens to the left of and above the pointer.
    desktop.xdotool("mousemove", 1915, 1075)
    host.send("show-menu")
    wait_until(lambda: geometry(desktop, window)[:2] == (1920 - 292 - 4, 1075 - height - 8), 5, 0.1,
               "menu placed inside the screen")


def test_dead_web_view_is_rebuilt_and_opens_at_the_pointer(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    host = ShellHost(desktop)
    host.wait("tray-resize", timeout=20)
    old_window = menu_window(desktop)
    victims = web_processes(host.proc.pid)
    assert victims, "no web process found"
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    time.sleep(0.5)

    desktop.xdotool("mousemove", 700, 200)
    reports = len(host.events("tray-resize"))
    host.send("show-menu")
    time.sleep(1)
    assert len(host.events("tray-resize")) == reports  # nothing answers the fit hook
    # 3 s after the show the window is destroyed and built again; the new page reports on its own.
    new_window = wait_until(lambda: (w := visible_menu_window(desktop)) and w != old_window and w, 10, 0.1,
                            "rebuilt menu window")
    wait_until(lambda: placed_at(desktop, new_window, 700, 200), 5, 0.05, "the rebuilt menu at the pointer")
    host.wait_count("tray-resize", reports + 1, timeout=10)
    assert host.alive()


def test_saved_settings_rebuild_the_tray_icon(desktop_factory):
    desktop = desktop_factory(session_bus=True)
    watcher = sni_watcher(desktop)
    host = ShellHost(desktop)
    first = read_json_line(watcher, timeout=20)["service"]
    assert host.save(default_settings())["ok"] is True
    # The old item leaves the bus and a new one registers with the watcher.
    second = read_json_line(watcher, timeout=20)["service"]
    assert second != first
    names = desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]).stdout.decode()
    assert f"'{second}'" in names and f"'{first}'" not in names
    gdbus(desktop, second, "Activate", 10, 10)
    host.wait_count("dispatched", 1)
