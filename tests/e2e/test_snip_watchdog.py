"""The session's watchdog outside test mode, under openbox: a page whose web process is stopped loses its session
as a cancel within the watchdog's span and the program goes on; a program whose own loop was held past that span
keeps the session of a page that still answers, and its copy is the selection's exact image."""
from __future__ import annotations

import os
import signal
import time

import pytest

from capture_road_support import SCREEN, RoadApp
from harness import Desktop, wait_until
from snip_session_support import crop_rgb, show_pattern, web_processes

THRESHOLD_MS = 2000
SELECTION = (300, 200, 240, 160)


@pytest.fixture
def road():
    desktop = Desktop(width=SCREEN[0], height=SCREEN[1], window_manager=True)
    try:
        show_pattern(desktop, 200, 120, 520, 400)
        app = RoadApp(desktop, False, env={"E2E_WATCHDOG_MS": str(THRESHOLD_MS)})
        # The settings window, shown at start over the picture, is closed (to the tray) as a user does.
        settings = wait_until(lambda: app.windows("^Varnel$"), 30, 0.1, what="the settings window mapped")[0]
        desktop.xdotool("windowactivate", "--sync", settings)
        desktop.xdotool("key", "alt+F4")
        wait_until(lambda: not app.windows("^Varnel$"), 15, 0.1, what="the settings window closed")
        desktop.xdotool("mousemove", 1100, 700)
        yield app
    finally:
        desktop.stop_all()
        criticals = desktop.critical_lines()
        desktop.close()
    assert not criticals, "\n".join(criticals)


def copy_selection(road: RoadApp, screen: bytes) -> None:
    """Drags the selection, copies it with Enter and checks the clipboard holds the pixels `screen` (read before
    the session) had there."""
    road.select(*SELECTION)
    road.key("Return")
    road.session_over()
    width, height, rgb = wait_until(road.clipboard_png, 15, what="the copy on the clipboard")
    assert (width, height) == SELECTION[2:]
    assert rgb == crop_rgb(screen, SCREEN[0], *SELECTION)


def test_a_stopped_web_process_loses_its_session_as_a_cancel_and_the_program_goes_on(road):
    screen = road.desktop.screen_rgb()
    road.start_session()
    # With the settings window up there is one web process, shared by every page the program shows.
    processes = web_processes(road.proc.pid)
    assert len(processes) == 1, processes
    os.kill(processes[0], signal.SIGSTOP)
    try:
        fired = wait_until(lambda: road.events("watchdog-force-finish"), 60, 0.1, what="the watchdog's cancel")[0]
        road.session_over(timeout=30)
    finally:
        os.kill(processes[0], signal.SIGCONT)
    assert fired["staleMs"] >= THRESHOLD_MS
    assert "watchdog: renderer heartbeat stale, force cancel snip session" in road.log_text()
    assert "image/png" not in road.desktop.clipboard_targets()
    # The process runs again; a new session opens on it and copies.
    road.start_session()
    copy_selection(road, screen)
    assert len(road.events("watchdog-force-finish")) == 1
    assert road.alive()


def test_a_program_held_past_the_watchdogs_span_keeps_the_session_of_a_page_that_answers(road):
    screen = road.desktop.screen_rgb()
    road.start_session()
    # The whole program is held, as a loaded machine holds its loop, for longer than the watchdog's span; its
    # pages' process is not. The heartbeats sent meanwhile wait in the socket.
    os.kill(road.proc.pid, signal.SIGSTOP)
    try:
        time.sleep(THRESHOLD_MS / 1000 * 2)
    finally:
        os.kill(road.proc.pid, signal.SIGCONT)
    copy_selection(road, screen)
    assert not road.events("watchdog-force-finish")
    assert "force cancel snip session" not in road.log_text()
    assert road.alive()
