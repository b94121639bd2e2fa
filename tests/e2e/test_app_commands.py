"""The application's command table and context-menu guard behind the real framework and WebKitGTK: a page of
an overlay window calls commands and right-clicks elements, and reports what happened."""
import json
import subprocess

from harness import program, wait_until


def run_probe(desktop) -> tuple[dict, dict]:
    out = desktop.root / "host.jsonl"
    with open(out, "w") as sink:
        desktop.spawn([program("app_table_host")], env={"E2E": "1"}, stdout=sink, stderr=subprocess.DEVNULL)

    def lines():
        try:
            return [json.loads(l) for l in out.read_text().splitlines() if l.strip()]
        except (FileNotFoundError, json.JSONDecodeError):
            return []

    def find(event):
        return next((l for l in lines() if l.get("event") == event), None)

    probe = wait_until(lambda: find("probe"), 30, what="the probe page's report")
    return find("expected"), probe


def test_command_table_and_guard_in_webkit(desktop):
    expected, probe = run_probe(desktop)
    assert probe["label"] == "overlay-5"
    calls = probe["calls"]

    # Names match whole and case-sensitive: the framework answers with its not-found text.
    assert calls["caseDiffers"] == {"ok": False, "error": expected["notFound"]}
    assert calls["trailingBlank"] == {"ok": False, "error": expected["notFoundBlank"]}

    # A display id must be a signed 64-bit integer; -1 is one.
    for key in ("fraction", "twoTo63"):
        assert not calls[key]["ok"]
        assert calls[key]["error"].startswith("invalid args `displayId` for command `snip_get_frozen`"), calls[key]
    assert calls["minusOne"] == {"ok": True, "value": None}
    assert not calls["probeBad"]["ok"] and "`probe`" in calls["probeBad"]["error"]

    # A blocking-pool command answers from its task.
    assert calls["elements"] == {"ok": True, "value": {"ok": False, "reason": "invalid-bounds"}}

    # Each window calls only its own pages' commands.
    assert calls["otherWindowsCommand"] == {"ok": False, "error": expected["denied"]}
    assert calls["hudCommand"] == {"ok": False, "error": expected["deniedHud"]}

    # The guard leaves editable targets their menu and cancels it everywhere else; the page still sees the event.
    assert probe["guard"] == {"plain": True, "field": False, "area": False, "editable": False, "inside": False,
                              "picture": True, "shape": True, "document": True, "seenByPage": 8}
