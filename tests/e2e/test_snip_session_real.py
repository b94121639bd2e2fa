"""The snip session in varnel_app with its packaged overlay page: the page's ready call reveals each overlay."""
from pathlib import Path

from harness import program, read_report, wait_report, wait_until
from snip_session_support import TWO_MONITORS


def start_app(desktop, env: dict) -> tuple:
    report = desktop.root / "report.jsonl"
    proc = desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report), **env})
    wait_report(report, "ready", timeout=60)
    return proc, report


def events(report: Path, name: str) -> list[dict]:
    return [e for e in read_report(report) if e["event"] == name]


def test_packaged_page_reports_ready_and_each_overlay_is_revealed_by_it(desktop_factory):
    desktop = desktop_factory(monitors=TWO_MONITORS)
    # The reveal deadline far off: on a loaded machine the pages' first load may take longer than its 3 s.
    proc, report = start_app(desktop, {"E2E": "1", "E2E_OVERLAY_REVEAL_MS": "60000"})
    desktop.xdotool("key", "F1")
    wait_report(report, "windows-detected", timeout=30)
    revealed = wait_until(lambda: len(events(report, "overlay-revealed")) >= 2 and events(report, "overlay-revealed"),
                          30, 0.1, "two overlays revealed")
    assert [e["reason"] for e in revealed] == ["Ready", "Ready"]
    ready = events(report, "overlay-ready")
    assert len(ready) == 2
    assert all({"fetchMs", "decodeMs", "paintMs"} <= set(e["detail"]) for e in ready)
    assert sorted(e["label"] for e in revealed) == sorted(f"overlay-{e['displayId']}" for e in ready)
    assert proc.poll() is None
