"""Every window of the program shares one web process, and when that process dies every page comes back in one
new process (the pages report again from their fresh documents)."""
import os
import signal

from harness import program, read_report, wait_report, wait_until
from shell_support import web_processes


def page_results(report, label):
    return [e for e in read_report(report) if e.get("event") == "page-results" and e.get("label") == label]


def test_a_page_of_a_hidden_window_sees_its_viewport_in_the_shared_process(desktop):
    # Without a compositing manager the windows paint without GL; the harness's switch would hide the policy.
    desktop.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("desktop_test_host")], env={"E2E_REPORT": str(report)})
    hidden = wait_report(report, "page-results", timeout=40, where=lambda e: e["label"] == "hidden")["results"]
    assert hidden["startViewport"] == [200, 100]


def test_all_windows_share_one_web_process_and_all_come_back_after_it_dies(desktop):
    report = desktop.root / "report.jsonl"
    host = desktop.spawn([program("desktop_test_host")], env={"E2E_REPORT": str(report)})
    for label in ("settings", "other"):
        wait_report(report, "page-results", timeout=40, where=lambda e, label=label: e["label"] == label)
    wait_report(report, "print-inline", timeout=40)
    # settings, other, the hidden test window and the print page: four views, one process.
    first = wait_until(lambda: (found := web_processes(host.pid)) and len(found) == 1 and found, 20, 0.1,
                       "one web process")
    assert len(web_processes(host.pid)) == 1

    os.kill(first[0], signal.SIGKILL)
    for label in ("settings", "other"):
        wait_until(lambda label=label: len(page_results(report, label)) >= 2, 40, 0.1, f"{label} reloaded")
        again = page_results(report, label)[-1]["results"]
        assert again["label"] == label and again["hasIpc"] is True
        assert again["echo"]["ok"] is True
    after = web_processes(host.pid)
    assert len(after) == 1 and after != first
    assert host.poll() is None
