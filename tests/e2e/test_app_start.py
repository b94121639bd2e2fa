"""varnel_app end to end: start-up and its report, the settings window, the open-settings scenario, and the
single-instance hand-over of a later launch."""
import os
import signal
import subprocess
import time
from pathlib import Path

from harness import HELPERS, PYTHON, program, read_report, wait_report, wait_until


def start_app(desktop, report: Path, env: dict | None = None, args: tuple = ()):
    full = {"E2E_REPORT": str(report)}
    full.update(env or {})
    return desktop.spawn([program("varnel_app"), *args], env=full)


def active_window(desktop) -> int:
    out = desktop.run(["xdotool", "getactivewindow"], check=False).stdout.split()
    return int(out[0]) if out else 0


def window_ids(desktop, name: str, visible: bool) -> list[int]:
    argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{name}$"]
    return [int(w) for w in desktop.run(argv, check=False).stdout.split()]


def other_program(desktop) -> int:
    """A window of another program, to take the focus away from the settings window."""
    desktop.spawn([PYTHON, HELPERS / "color_window.py", "other-program", 900, 500, 200, 150, "2040a0"])
    return desktop.wait_window("other-program")


def test_start_reports_main_ready_then_ready_and_shows_settings(desktop):
    report = desktop.root / "report.jsonl"
    app = start_app(desktop, report, {"E2E": "1"})
    wait_report(report, "ready", timeout=30)
    events = [e["event"] for e in read_report(report)]
    assert events.index("main-ready") < events.index("ready")
    ready = next(e for e in read_report(report) if e["event"] == "ready")
    assert ready["hotkeyOk"] is True
    # The settings window is shown last in the set-up, and the X server maps it a moment later.
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 10, what="the settings window mapped")
    # The tray-menu window is built at start but stays hidden until the tray asks for it.
    wait_until(lambda: window_ids(desktop, "tray-menu", visible=False), 10, what="the tray-menu window")
    assert not window_ids(desktop, "tray-menu", visible=True)
    # The log of this start holds the config path.
    def logged_config_path():
        logs = list((desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
        return logs and "config store path" in logs[0].read_text()
    wait_until(logged_config_path, 10, what="the config path in the log (written by a background thread)")
    assert app.poll() is None


def focus_requests(desktop) -> int:
    """How often the app brought its settings window forward on its own (show_and_focus logs each time)."""
    logs = (desktop.home / ".local/state/com.varnel.app").glob("app.log.*")
    return sum(log.read_text().count("settings window shown and focused") for log in logs)


def test_open_settings_scenario_brings_the_settings_window_forward(desktop_factory):
    # The start itself presents the settings window, and the scenario does again at a time of its own: what is
    # waited for is its request, not a moment. That such a request brings the window forward over another program
    # is the second launch's test.
    for scenario_on in (True, False):
        desktop = desktop_factory(window_manager=True)
        report = desktop.root / "report.jsonl"
        env = {"E2E": "1", "E2E_OPEN_SETTINGS": "1"} if scenario_on else {"E2E": "1"}
        helper = other_program(desktop)
        start_app(desktop, report, env)
        wait_report(report, "ready", timeout=30)
        settings = desktop.wait_window("^Varnel$", timeout=30)
        if scenario_on:
            wait_until(lambda: focus_requests(desktop) == 1, 10, what="the scenario's request")
            wait_until(lambda: active_window(desktop) == settings, 10, what="the settings window to be active")
        else:
            # Once the settings window is up, nothing of the start takes the focus from another program again.
            desktop.xdotool("windowactivate", "--sync", helper)
            time.sleep(1.5)
            assert active_window(desktop) == helper
            assert focus_requests(desktop) == 0


def second_launch_env(desktop) -> dict:
    """A later launch pointed at a config file that would block on reading and a sync folder that must not appear."""
    fifo = desktop.root / "config-fifo.json"
    if not fifo.exists():
        os.mkfifo(fifo)
    return {"E2E_CONFIG_PATH": str(fifo), "SYNC_DATA_DIR": str(desktop.root / "second-sync")}


def run_second_launch(desktop, *args: str) -> float:
    begin = time.monotonic()
    done = desktop.run([program("varnel_app"), *args], env=second_launch_env(desktop), timeout=20, check=False)
    elapsed = time.monotonic() - begin
    assert done.returncode == 0, done.stderr.decode()
    assert not (desktop.root / "second-sync").exists()
    return elapsed


def test_second_launch_hands_over_and_the_first_acts(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    report = desktop.root / "report.jsonl"
    helper = other_program(desktop)
    first = start_app(desktop, report)  # test mode off: a single instance
    settings = desktop.wait_window("^Varnel$", timeout=30)
    wait_report(report, "ready", timeout=30)
    config = desktop.home / ".config/varnel_app/config.json"
    before = config.stat().st_mtime_ns if config.exists() else None

    desktop.xdotool("windowactivate", "--sync", helper)
    elapsed = run_second_launch(desktop)
    print(f"second launch took {elapsed * 1000:.0f} ms")
    assert elapsed < 5
    wait_until(lambda: active_window(desktop) == settings, 10, what="the first instance to focus its settings window")

    # pin goes to the running instance and brings no window forward.
    desktop.xdotool("windowactivate", "--sync", helper)
    run_second_launch(desktop, "--cli", "pin", "/nonexistent.png")
    log_dir = desktop.home / ".local/state/com.varnel.app"
    wait_until(lambda: any("pin start requested" in p.read_text() for p in log_dir.glob("app.log.*")), 10,
               what="the pin request in the first instance's log")
    time.sleep(0.5)
    assert active_window(desktop) == helper

    assert [e["event"] for e in read_report(report)].count("ready") == 1, "no second instance started"
    assert first.poll() is None
    after = config.stat().st_mtime_ns if config.exists() else None
    assert before == after


def test_a_launch_too_large_to_hand_over_fails_and_starts_nothing(desktop):
    report = desktop.root / "report.jsonl"
    first = start_app(desktop, report)  # test mode off: a single instance
    wait_report(report, "ready", timeout=30)
    # Over the 1 MiB launch message in pieces the kernel passes (one argument may hold at most 128 KiB).
    big = ["--cli", "pin"] + ["x" * 120_000] * 10
    done = desktop.run([program("varnel_app"), *big], env=second_launch_env(desktop), timeout=20, check=False)
    err = done.stderr.decode()
    assert done.returncode == 1, err
    assert "launch message too large" in err and "nothing was started" in err
    assert not (desktop.root / "second-sync").exists()
    time.sleep(0.5)
    assert [e["event"] for e in read_report(report)].count("ready") == 1, "no second instance started"
    assert first.poll() is None
    # The running instance still takes an ordinary launch.
    run_second_launch(desktop)


def test_stale_socket_after_kill_is_taken_over(desktop):
    report = desktop.root / "report.jsonl"
    first = start_app(desktop, report)
    wait_report(report, "ready", timeout=30)
    os.killpg(first.pid, signal.SIGKILL)
    first.wait(timeout=10)

    second = start_app(desktop, report)
    wait_until(lambda: [e["event"] for e in read_report(report)].count("ready") == 2, 30,
               what="the new start to become the instance")
    run_second_launch(desktop)
    time.sleep(0.5)
    assert second.poll() is None
    assert [e["event"] for e in read_report(report)].count("ready") == 2


def app_log(desktop) -> str:
    return "".join(p.read_text() for p in (desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))


def test_hotkeys_reach_the_actions(desktop):
    report = desktop.root / "report.jsonl"
    start_app(desktop, report, {"E2E": "1"})
    wait_report(report, "ready", timeout=30, where=lambda e: e["hotkeyOk"] is True)
    desktop.xdotool("key", "F1")
    wait_until(lambda: "snip session started" in app_log(desktop), 20, what="F1 to start a snip session")
    desktop.xdotool("key", "F3")
    wait_until(lambda: "pin start requested" in app_log(desktop), 10, what="F3 to dispatch pin")


def test_refused_hotkey_is_logged_and_the_start_goes_on(desktop):
    grabber = desktop.spawn([program("shell_key_grabber"), "Shift+F3"], stdout=subprocess.PIPE)
    assert b"grabbed" in grabber.stdout.readline()
    report = desktop.root / "report.jsonl"
    app = start_app(desktop, report, {"E2E": "1"})
    ready = wait_report(report, "ready", timeout=30)
    assert ready["hotkeyOk"] is False
    events = [e["event"] for e in read_report(report)]
    assert events.index("main-ready") < events.index("ready")
    wait_until(lambda: "hotkey registration failed" in app_log(desktop), 10, what="the hotkey failure in the log")
    assert 'RegisterFailed(\\"Shift+F3\\")' in app_log(desktop) or 'RegisterFailed("Shift+F3")' in app_log(desktop)
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 10, what="the settings window mapped")
    # No hotkey stays registered after the failure.
    desktop.xdotool("key", "F1")
    time.sleep(1)
    assert "windows-detected" not in [e["event"] for e in read_report(report)]
    assert app.poll() is None
