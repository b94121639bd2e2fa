"""The session's watchdog outside test mode, under openbox: a page whose web process is stopped loses its session
as a cancel within the watchdog's span and the program goes on; so does a page that cannot start because its
process is starved of the processor, though that process still runs; a program whose own loop was held past that
span keeps the session of a page that still answers, and its copy is the selection's exact image."""
from __future__ import annotations

import os
import signal
import time
from pathlib import Path

import pytest

from capture_road_support import SCREEN, RoadApp
from conftest import keep_failure_evidence
from harness import Desktop, wait_until
from snip_session_support import crop_rgb, show_pattern, web_processes

THRESHOLD_MS = 2000
SELECTION = (300, 200, 240, 160)


@pytest.fixture
def road(request):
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
        keep_failure_evidence(request, desktop)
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


class StarvedProcess:
    """A process moved into a CPU cgroup of its own that lets it run one millisecond in every hundred: it runs and
    answers now and then, as a process on a machine loaded beyond measure does, but a page in it cannot start in
    any time a user would wait. Back to the root group on exit."""

    ROOT = Path("/sys/fs/cgroup/cpu")

    def __init__(self, pid: int):
        self.pid = pid
        self.group = self.ROOT / f"varnel-starved-{os.getpid()}-{pid}"

    def __enter__(self) -> "StarvedProcess":
        try:
            self.group.mkdir()
            (self.group / "cpu.cfs_period_us").write_text("100000")
            (self.group / "cpu.cfs_quota_us").write_text("1000")
        except OSError as error:
            if self.group.exists():
                self.group.rmdir()
            pytest.skip(f"no CPU cgroup can be made here: {error}")
        try:
            # WebKit runs a thread of the process (its event dispatcher) at a real-time priority: the process may
            # join only a group with real-time time of its own (a millisecond a second, starved as well).
            rt_budget = self.group / "cpu.rt_runtime_us"
            if rt_budget.exists():
                rt_budget.write_text("1000")
            (self.group / "cgroup.procs").write_text(str(self.pid))
        except OSError:
            self.group.rmdir()
            raise
        return self

    def __exit__(self, *_) -> None:
        try:
            (self.ROOT / "cgroup.procs").write_text(str(self.pid))
        except ProcessLookupError:
            pass
        self.group.rmdir()


def test_a_page_that_cannot_start_loses_its_session_within_the_span_and_the_next_hotkey_captures(road):
    screen = road.desktop.screen_rgb()
    processes = web_processes(road.proc.pid)
    assert len(processes) == 1, processes  # the one every page of the program shares, the overlay's too
    with StarvedProcess(processes[0]):
        road.desktop.xdotool("key", "F1")
        wait_until(lambda: road.events("overlay-backdrop-shown"), 30, 0.05, what="the frozen screen shown")
        # Its process answers now and then, and runs: only the page's own heartbeat tells that it never started.
        fired = wait_until(lambda: road.events("watchdog-force-finish"), 60, 0.1, what="the watchdog's cancel")[0]
        road.session_over(timeout=30)
        assert not road.events("overlay-ready")
    # Checked once a second: ended within two checks of the span, not after the grace a started page's long task
    # gets.
    assert THRESHOLD_MS <= fired["staleMs"] < THRESHOLD_MS * 3, fired
    assert "image/png" not in road.desktop.clipboard_targets()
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
