"""Helpers of the output-command tests: the application (snip_session_host) with a test overlay page that runs a
plan of output commands, and pictures shown on the screen for it to capture."""
from __future__ import annotations

import json
import shutil
from pathlib import Path

from harness import HELPERS, PYTHON, SOURCE_DIR, program, read_report, wait_report, wait_until

TEST_PAGES = SOURCE_DIR / "tests" / "e2e" / "hosts" / "snip_commands" / "page"
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
QR_TEXT = "https://varnel.example/qr?e2e=1"


class CommandsApp:
    """The application's own start-up with the test overlay page running `steps` in every session; the first page
    of each session numbered in `stall_sessions` (from 0) never starts."""

    def __init__(self, desktop, steps: list[dict], env: dict | None = None, settings: dict | None = None,
                 stall_sessions: list[int] | None = None):
        self.desktop = desktop
        self.report = desktop.root / "report.jsonl"
        pages = desktop.root / "pages"
        shutil.copytree(TEST_PAGES, pages)
        plan = {"steps": steps, "stallSessions": stall_sessions or []}
        (pages / "overlay" / "plan.js").write_text(f"window.SNIP_PLAN = {json.dumps(plan)};\n")
        full = {"E2E": "1", "E2E_REPORT": str(self.report)}
        if settings is not None:
            config = desktop.root / "config.json"
            config.write_text(json.dumps(settings))
            full["E2E_CONFIG_PATH"] = str(config)
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        # The working folder is the test's own: GTK's print-to-file writes there by default.
        self.stderr = desktop.root / "app.stderr"
        with open(self.stderr, "w") as sink:
            self.proc = desktop.spawn([program("snip_session_host"), str(pages)], env=full, cwd=desktop.root,
                                      stderr=sink)
        wait_report(self.report, "ready", timeout=60)

    def events(self, name: str | None = None) -> list[dict]:
        return [e for e in read_report(self.report) if name is None or e["event"] == name]

    def inputs(self, name: str) -> list[dict]:
        return [e["detail"] for e in self.events("renderer-input") if e.get("name") == name]

    def result(self, step: str, session: int = 0, timeout: float = 60.0) -> dict:
        """The page's report of one step's answer ({ok, value} or {ok: false, error})."""
        def find():
            for name in (f"{step}-result",):
                for detail in self.inputs(name):
                    if detail.get("session") == session:
                        return detail
            errors = self.inputs("page-error")
            if errors:
                raise AssertionError(f"overlay page failed: {errors}")
            return None
        return wait_until(find, timeout, 0.1, f"the page's {step!r} answer in session {session}")

    def snip(self, timeout: float = 60.0) -> None:
        """Presses F1 and waits until the new session's overlay is shown."""
        before = len(self.events("overlay-revealed"))
        self.desktop.xdotool("key", "F1")
        wait_until(lambda: len(self.events("overlay-revealed")) > before, timeout, 0.1, "the overlay to be shown")

    def wait_session_over(self, timeout: float = 30.0) -> None:
        wait_until(lambda: not self.desktop.run(["xdotool", "search", "--name", "^overlay$"], check=False)
                   .stdout.split(), timeout, 0.1, "the overlay windows to go")

    def alive(self) -> bool:
        return self.proc.poll() is None


def show_picture(desktop, title: str, x: int, y: int, path: Path, corner: tuple[int, int, int]) -> None:
    """Shows a picture file at (x, y) and waits until its top-left pixel is on the screen."""
    desktop.spawn([PYTHON, HELPERS / "picture_window.py", title, x, y, path])
    desktop.wait_window(f"^{title}$")
    desktop.wait_pixel(x, y, corner)
