"""The framework layer with real windows: page bridge commands, events, access rules, CSP and navigation."""
import time

import pytest

from harness import program, read_report, wait_report, wait_until, web_processes


def start_host(desktop):
    report = desktop.root / "report.jsonl"
    proc = desktop.spawn([program("desktop_test_host")], env={"E2E_REPORT": str(report)})
    return proc, report


def results_of(report, label):
    return wait_report(report, "page-results", timeout=40, where=lambda e: e["label"] == label)["results"]


@pytest.fixture
def host_run(desktop):
    proc, report = start_host(desktop)
    settings = results_of(report, "settings")
    other = results_of(report, "other")
    return desktop, proc, report, settings, other


def test_commands_answer_with_json_or_the_plain_rejection_text(host_run):
    _, _, report, settings, _ = host_run
    assert wait_report(report, "setup")["settingsExists"] is True
    assert settings["hasIpc"] is True and settings["label"] == "settings"
    assert settings["echo"] == {"ok": True, "value": {"a": 1, "text": "grüße", "list": [True, None]}}
    assert settings["fail"] == {"ok": False, "error": "sync_network: boom", "type": "string"}
    assert settings["unknown"] == {"ok": False, "error": "command no_such_command not found", "type": "string"}
    refused = {"ok": False, "error": "command name must be text without NUL or lone surrogates", "type": "string"}
    assert settings["cutNames"] == [refused] * 4
    assert settings["pairedName"] == {"ok": False, "error": "command echo\U0001F600 not found", "type": "string"}
    assert settings["badArgs"]["type"] == "string"
    assert "`size`" in settings["badArgs"]["error"] and "`big`" in settings["badArgs"]["error"]
    assert settings["worker"] == {"ok": True, "value": {"onMainThread": False, "width": 880}}


def test_the_packaged_origin_is_a_secure_context(host_run):
    _, _, _, settings, _ = host_run
    assert settings["secureContext"] is True
    assert settings["subtle"] == 0xBA  # first byte of SHA-256("abc")
    assert settings["localStorage"] == "settings"


def test_large_answers_and_arguments_arrive_whole(host_run):
    _, _, _, settings, _ = host_run
    big = settings["big"]
    assert big["ok"] is True
    assert big["length"] == 32 * 1024 * 1024
    assert big["head"] == "data:image/png;base64,"
    assert settings["bigArg"] == {"ok": True, "value": 8 * 1024 * 1024}
    # 1.2 million "\n" escapes (2.4 MB of argument text): the reader took 14 s when it rescanned the string at
    # each escape; a linear one takes milliseconds. The bound leaves room for a loaded machine.
    escaped = settings["escapedArg"]
    assert escaped["ok"] is True and escaped["value"] == 1200 * 1000
    assert escaped["ms"] < 3000
    assert settings["bigObject"] == {"keys": ["displayId", "pngDataUrl", "scaleFactor"], "length": 16 << 20,
                                     "scale": 2}


def test_a_buffer_beside_the_arguments_arrives_intact_under_the_same_rules(host_run):
    _, _, _, settings, other = host_run
    for name, n in (("bytes", 1), ("bytesBuffer", 2)):
        page, sent = settings[name]["page"], settings[name]["sent"]
        assert sent == {"ok": True, "value": {**page, "args": {"n": n}}}, name
    assert settings["bytes"]["page"]["size"] == 6 * 1024 * 1024
    assert settings["bytesEmpty"] == {"ok": True, "value": {"size": 0, "fnv": 0x811c9dc5, "args": {}}}
    assert settings["bytesNone"] == {"ok": True, "value": None}
    assert settings["bytesNotBuffer"] == {"ok": False, "error": "bytes must be a typed array or an ArrayBuffer",
                                          "type": "string"}
    assert settings["bytesFramework"] == {
        "ok": False, "error": "invalid args `bytes` for command `framework:window.is_maximized`: takes no buffer",
        "type": "string"}
    assert other["bytesDenied"] == {"ok": False, "error": "command bytes_digest not allowed on window other",
                                    "type": "string"}


def test_framework_operations_and_events_belong_to_the_settings_window(host_run):
    _, _, report, settings, other = host_run
    assert settings["isMaximized"] == {"ok": True, "value": False}
    assert settings["subscribe"] == {"ok": True, "value": "function"}
    assert other["subscribe"]["ok"] is False
    assert other["subscribe"]["error"] == "command framework:event.listen not allowed on window other"
    assert other["isMaximized"]["ok"] is False
    event = wait_report(report, "page-event", where=lambda e: e["label"] == "settings")
    assert event["payload"] == {"n": 1} and event["name"] == "test://ping"
    wait_report(report, "page-event", where=lambda e: e["label"] == "settings" and e["payload"] == {"n": 2})
    time.sleep(1.0)
    assert [e for e in read_report(report) if e["event"] == "page-event" and e["label"] != "settings"] == []
    # Events kept while no page listened reach the first page that does, in order and once, before later ones.
    def kept():
        return [(e["label"], e["payload"]["n"]) for e in read_report(report) if e["event"] == "kept-event"]
    wait_until(lambda: len(kept()) >= 4, 20, 0.1, "the kept events")
    assert kept() == [("settings", 1), ("settings", 2), ("settings", 3), ("settings", 4)]


def test_guarded_hooks_reach_defined_page_functions_only(host_run):
    _, _, report, _, _ = host_run
    assert wait_report(report, "hook-noarg", where=lambda e: e["label"] == "settings")["count"] == 0
    hook = wait_report(report, "hook", where=lambda e: e["label"] == "settings")
    assert hook["length"] == 20 << 20 and hook["head"] == "data:image/png;base64,"
    assert [e for e in read_report(report) if e["event"] == "page-error"] == []


def test_program_commands_follow_the_windows_allow_list(host_run):
    _, _, _, _, other = host_run
    assert other["echo"]["ok"] is True
    assert other["fail"] == {"ok": False, "error": "command fail not allowed on window other", "type": "string"}
    # A name that no window may call is unknown, not forbidden.
    assert other["unknown"]["error"] == "command no_such_command not found"


def test_hashed_inline_script_runs_and_an_unlisted_one_does_not(host_run):
    _, _, report, settings, other = host_run
    assert wait_report(report, "print-inline")["value"] == '"print"'
    assert settings["inlineRan"] is False
    assert other["inlineRan"] is False


def test_navigation_to_another_origin_is_refused(host_run):
    _, _, report, _, _ = host_run
    still = wait_report(report, "still-here", timeout=20)
    assert still["href"] == still["before"]
    assert still["href"].startswith("varnel-app://localhost/test/index.html")


def test_settings_window_size_and_close_request_hides_it(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    _, report = start_host(desktop)
    results_of(report, "settings")
    wait_report(report, "hidden-destroyed", timeout=45)  # no other window shows up and takes the focus from here on
    win = desktop.wait_window("^Varnel$")
    geometry = desktop.xdotool("getwindowgeometry", win)
    assert "880x640" in geometry
    def close_requested():
        return [e for e in read_report(report) if e["event"] == "window-event" and e["label"] == "settings"
                and e["kind"] == "close-requested"]

    desktop.xdotool("windowactivate", "--sync", win)
    desktop.xdotool("key", "alt+F4")
    wait_until(close_requested, 15, what="the settings window's close request")

    def hidden():
        out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Varnel$"], check=False).stdout
        return not out.strip()

    wait_until(hidden, 10, what="the settings window to hide")
    time.sleep(0.5)
    assert not [e for e in read_report(report)
                if e["event"] == "window-event" and e["kind"] == "destroyed" and e["label"] == "settings"]


@pytest.mark.parametrize("ignore", [False, True], ids=["catches_pointer", "ignores_pointer"])
def test_ignore_cursor_events_lets_the_pointer_through(desktop, ignore):
    # "other" lies over the right part of "settings"; a click there reaches the window the pointer hits.
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("desktop_test_host")],
                  env={"E2E_REPORT": str(report), "DESKTOP_TEST_IGNORE_OTHER": "1" if ignore else "0"})
    results_of(report, "settings")
    results_of(report, "other")
    if ignore:
        assert wait_report(report, "ignore-cursor")["ok"] is True
    desktop.xdotool("mousemove", 700, 150, "click", 1)
    click = wait_report(report, "page-click")
    assert click["label"] == ("settings" if ignore else "other")


def test_a_window_built_hidden_loads_its_page_and_shows_on_finish(host_run):
    _, _, report, _, _ = host_run
    loaded = wait_report(report, "hidden-loaded")
    assert loaded["visibleBefore"] is False and loaded["visibleAfter"] is True
    results = results_of(report, "hidden")
    assert results["echo"]["error"] == "command echo not allowed on window hidden"
    assert results["label"] == "hidden"


def test_a_destroyed_window_is_gone_for_every_thread(host_run):
    _, proc, report, _, _ = host_run
    gone = wait_report(report, "hidden-destroyed", timeout=45)
    assert gone == {**gone, "exists": False, "showError": "window not found: hidden"}
    wait_report(report, "window-event", where=lambda e: e["label"] == "hidden" and e["kind"] == "destroyed")
    wait_report(report, "hook", where=lambda e: e["label"] == "settings")
    assert proc.poll() is None


def test_the_page_drag_region_moves_the_settings_window(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    _, report = start_host(desktop)
    wait_report(report, "hidden-destroyed", timeout=40)
    win = desktop.wait_window("^Varnel$")

    def position():
        geometry = desktop.xdotool("getwindowgeometry", win)
        x, y = geometry.split("Position: ")[1].split(" ")[0].split(",")
        return int(x), int(y)

    x, y = position()
    desktop.xdotool("mousemove", x + 20, y + 8)  # the page's status line carries data-desktop-drag-region
    desktop.xdotool("mousedown", 1)
    time.sleep(0.4)
    for step in range(1, 11):
        desktop.xdotool("mousemove", x + 20 + 20 * step, y + 8 + 10 * step)
        time.sleep(0.05)
    desktop.xdotool("mouseup", 1)
    wait_until(lambda: position() == (x + 200, y + 100), 5, what="the window to follow the drag")


def private_mib(pid: int) -> float:
    """Private_Clean + Private_Dirty of the process: the pages no other process maps."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        return sum(int(line.split()[1]) for line in rollup
                   if line.startswith(("Private_Clean:", "Private_Dirty:"))) / 1024


def test_memory_asked_back_leaves_the_web_process(desktop):
    # A page lets 192 MiB of script buffers go and the program asks for the web process's memory back: the
    # buffers' pages leave it then, not at some later collection of the engine's own choosing.
    go = desktop.root / "memory-go"
    report = desktop.root / "report.jsonl"
    proc = desktop.spawn([program("desktop_test_host")], env={"E2E_REPORT": str(report),
                                                               "DESKTOP_TEST_MEMORY": str(go)})
    held = wait_report(report, "memory-held", timeout=40)
    assert held["bytes"] == 192 * 2**20
    web = web_processes(proc.pid)[0]
    holding = private_mib(web)
    assert holding >= 192
    go.touch()
    wait_report(report, "memory-dropped", timeout=30)
    seen = []

    def given_back() -> bool:
        seen.append(round(private_mib(web)))
        return seen[-1] <= holding - 128

    try:
        wait_until(given_back, 30, 0.2, "the buffers' pages given back")
    except TimeoutError:
        raise AssertionError(f"web process private MiB: {holding:.0f} holding, then {seen[::10]}") from None
