"""Helpers of the shell's end-to-end tests: the shell test host, a key-grabbing client and a test
StatusNotifierWatcher, each started on a harness Desktop and stopped with it."""
from __future__ import annotations

import json
import os
import select
import subprocess
import time
from pathlib import Path

from harness import Desktop, SOURCE_DIR, program, read_report, wait_report, wait_until, web_processes

PAGES_DIST = SOURCE_DIR / "pages" / "dist"


def read_json_line(proc: subprocess.Popen, timeout: float = 10.0) -> dict:
    """The next JSON line a helper prints on its standard output."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if ready:
            line = proc.stdout.readline()
            if not line:
                raise RuntimeError("helper ended without answering")
            return json.loads(line)
    raise TimeoutError("helper printed nothing")


class ShellHost:
    """The shell test host on a desktop: report file, config file, log folder, and a request pipe."""

    def __init__(self, desktop: Desktop, config: dict | None = None, env: dict | None = None):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        self.config = desktop.root / "config" / "config.json"
        if config is not None:
            self.config.parent.mkdir(parents=True, exist_ok=True)
            self.config.write_text(json.dumps(config), encoding="utf-8")
        full_env = {"E2E": "1", "E2E_REPORT": str(self.report), "E2E_CONFIG_PATH": str(self.config)}
        full_env.update(env or {})
        argv = [program("shell_test_host")]
        if (PAGES_DIST / "tray-menu" / "index.html").exists():
            argv += ["--pages", str(PAGES_DIST)]
        self.proc = desktop.spawn(argv, env=full_env, stdin=subprocess.PIPE,
                                  stderr=open(desktop.root / "host.stderr", "wb"))
        wait_report(self.report, "ready", timeout=30)

    def send(self, line: str) -> None:
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def events(self, event: str) -> list[dict]:
        return [e for e in read_report(self.report) if e.get("event") == event]

    def wait(self, event: str, timeout: float = 10.0, where=lambda e: True) -> dict:
        return wait_report(self.report, event, timeout=timeout, where=where)

    def wait_count(self, event: str, count: int, timeout: float = 10.0, where=lambda e: True) -> list[dict]:
        def enough():
            found = [e for e in self.events(event) if where(e)]
            return found if len(found) >= count else None
        return wait_until(enough, timeout, 0.05, f"{count} x {event}")

    def dispatched(self) -> list[str]:
        return [e["action"] for e in self.events("dispatched")]

    def save(self, settings: dict, timeout: float = 10.0) -> dict:
        before = len(self.events("save-answer"))
        self.send("save " + json.dumps(settings))
        return self.wait_count("save-answer", before + 1, timeout)[-1]["answer"]

    def log_text(self) -> str:
        folder = self.desktop.home / ".local" / "state" / "com.varnel.app"
        return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))

    def alive(self) -> bool:
        return self.proc.poll() is None


def key_grabber(desktop: Desktop, *accelerators: str) -> tuple[subprocess.Popen, dict[str, str]]:
    """Another X client that grabs the accelerators first; returns it and what each grab gave."""
    proc = desktop.spawn([program("shell_key_grabber"), *accelerators], stdout=subprocess.PIPE, bufsize=0)
    outcome: dict[str, str] = {}
    while True:
        line = read_json_line(proc)
        if line["event"] == "ready":
            return proc, outcome
        outcome[line["accelerator"]] = line["event"]


def sni_watcher(desktop: Desktop) -> subprocess.Popen:
    proc = desktop.spawn([program("shell_sni_watcher")], stdout=subprocess.PIPE, bufsize=0)
    assert read_json_line(proc)["event"] == "ready"
    return proc


def default_settings(**hotkeys: str) -> dict:
    keys = {"snip": "F1", "pin": "F3", "togglePins": "Shift+F3", "toggleClickThrough": "Alt+Shift+X"}
    keys.update(hotkeys)
    return {"language": "en", "theme": "system", "hotkeys": keys}


def xembed_tray(desktop: Desktop) -> subprocess.Popen:
    """A system tray of the XEmbed kind that docks icons and prints where each one sits."""
    proc = desktop.spawn([program("shell_xembed_tray")], stdout=subprocess.PIPE, bufsize=0)
    assert read_json_line(proc)["event"] == "ready"
    return proc


def menu_window(desktop):
    out = desktop.run(["xdotool", "search", "--name", "^tray-menu$"], check=False).stdout.split()
    return int(out[0]) if out else 0


def visible_menu_window(desktop):
    out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^tray-menu$"], check=False).stdout.split()
    return int(out[0]) if out else 0


def geometry(desktop, window):
    out = desktop.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def shown_menu(desktop):
    """The visible menu window and its geometry, or None. A menu whose page does not report its size within 3 s
    is destroyed and built again (on a busy machine too), so the window is looked up anew each time."""
    window = visible_menu_window(desktop)
    if not window:
        return None
    out = desktop.run(["xdotool", "getwindowgeometry", "--shell", str(window)], check=False)
    if out.returncode != 0:
        return None  # gone between the search and the question
    values = dict(line.split("=", 1) for line in out.stdout.decode().split())
    return window, (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


def placed_at(desktop, window, x, y, fallback_height=314):
    """Whether the menu window opened with its top-left corner at (x, y). The page's size report may already have
    resized it, which keeps the bottom edge and moves the top one, so either form counts."""
    wx, wy, _, height = geometry(desktop, window)
    return wx == x and (wy == y or wy + height == y + fallback_height)


def launched_web_processes(root_pid):
    """The web processes below root_pid once each has loaded the program's web extension, i.e. has finished
    starting; None while there is none or one is still starting. WebKit ends the program (g_error
    "readPIDFromPeer") when a web process dies before it has told the program its process id, so tests kill only
    launched ones."""
    found = web_processes(root_pid)
    if not found:
        return None
    for pid in found:
        try:
            with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
                if "varnel_web_extension" not in f.read():
                    return None
        except OSError:
            return None
    return found
