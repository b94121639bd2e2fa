"""The settings page in the real varnel_app under Xvfb: the navigation speaks each of the five languages after a
change made in the page, a hotkey recorded in the page is registered by the core (the new key dispatches, the old
one no longer does), and the dark theme paints the window dark."""
import json
import re
import time

from harness import program, wait_report, wait_until

NAV = {
    "zh-CN": "账户",
    "en": "Account",
    "de": "Konto",
    "ja": "アカウント",
    "es": "Cuenta",
}


def start(desktop, config=None):
    cfg = desktop.root / "config.json"
    cfg.write_text(json.dumps(config or {"language": "en", "theme": "light"}))
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("varnel_app")], env={"E2E": "1", "E2E_REPORT": str(report), "E2E_CONFIG_PATH": str(cfg)})
    wait_report(report, "ready", timeout=30)
    window = desktop.wait_window("^Varnel", timeout=30)
    return cfg, window


def log_text(desktop) -> str:
    folder = desktop.home / ".local" / "state" / "com.varnel.app"
    return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))


def nav_reports(desktop) -> list[tuple[str, list[str]]]:
    found = []
    for match in re.finditer(r"settings: nav (\S+) (\[[^\n]*?\])(?:\"|$)", log_text(desktop), re.M):
        text = match.group(2).replace('\\"', '"')
        try:
            found.append((match.group(1), json.loads(text)))
        except json.JSONDecodeError:
            pass
    return found


def origin(desktop, window):
    out = desktop.xdotool("getwindowgeometry", window)
    x, y = re.search(r"Position: (\d+),(\d+)", out).groups()
    return int(x), int(y)


def click(desktop, window, x, y):
    ox, oy = origin(desktop, window)
    desktop.xdotool("mousemove", ox + x, oy + y)
    desktop.xdotool("click", "1")


def stored(cfg) -> dict:
    return json.loads(cfg.read_text())


def language_menu(desktop, window) -> int:
    """The mapped menu of the page's language list, or 0: WebKit shows a <select>'s options in a window of its own,
    of type COMBO and transient for the page's window."""
    argv = ["xdotool", "search", "--onlyvisible", "--classname", "varnel_app"]
    for found in desktop.run(argv, check=False).stdout.decode().split():
        if int(found) == window:
            continue
        props = desktop.run(["xprop", "-id", found, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"], check=False)
        text = props.stdout.decode()
        if f"window id # {hex(window)}" in text and "_NET_WM_WINDOW_TYPE_COMBO" in text:
            return int(found)
    return 0


def test_language_change_relabels_the_navigation_in_each_language(desktop_factory):
    desktop = desktop_factory(window_manager=True, width=1280, height=800)
    cfg, window = start(desktop)
    wait_until(lambda: any(lang == "en" for lang, _ in nav_reports(desktop)), 30, 0.1, "the page's first report")
    # One click opens the language list's menu with the current language highlighted; the menu holds the keyboard
    # from the moment it is mapped, so the arrows and Return are typed once it is. Arrows typed before would change
    # the closed list itself. Return picks the language, which the page saves at once.
    click(desktop, window, 50, 77 + 36 * 2)  # General
    order = ["zh-CN", "en", "de", "ja", "es"]
    for target in ["de", "ja", "es", "zh-CN", "en"]:
        steps = order.index(target) - order.index(stored(cfg).get("language", "en"))
        click(desktop, window, 660, 190)
        wait_until(lambda: language_menu(desktop, window), 30, 0.1, "the language menu")
        desktop.xdotool("key", *(["Down" if steps > 0 else "Up"] * abs(steps)), "Return")
        wait_until(lambda: stored(cfg).get("language") == target, 15, 0.1, f"{target} stored")
        wait_until(lambda: not language_menu(desktop, window), 15, 0.1, "the language menu closed")
        labels = wait_until(lambda: next((l for lang, l in reversed(nav_reports(desktop)) if lang == target), None),
                            20, 0.1, f"the navigation in {target}")
        assert labels[0] == NAV[target]
        assert len(labels) == 8 and len(set(labels)) == 8


def dispatched(desktop) -> list[str]:
    return re.findall(r'dispatch action="([^"]*)"', log_text(desktop))


def test_a_recorded_hotkey_is_registered_by_the_core(desktop_factory):
    desktop = desktop_factory(window_manager=True, width=1280, height=800)
    cfg, window = start(desktop)
    wait_until(lambda: nav_reports(desktop), 30, 0.1, "the page loaded")
    click(desktop, window, 50, 77 + 36 * 3)  # Hotkeys
    # Focusing the snip field starts recording, and the program lets its hotkeys go: F6 is pressed once that is
    # logged. The pane may still be drawing when the field is first clicked: it is clicked until it records.
    def recording():
        paused = log_text(desktop).count("hotkeys paused")
        click(desktop, window, 740, 143)
        try:
            wait_until(lambda: log_text(desktop).count("hotkeys paused") > paused, 5, 0.1, "the hotkeys let go")
        except TimeoutError:
            return False
        return True

    wait_until(recording, 30, 0.1, "the snip field recording")
    desktop.xdotool("key", "F6")
    wait_until(lambda: stored(cfg).get("hotkeys", {}).get("snip") == "F6", 15, 0.1, "F6 stored for snip")
    # Leave the field so the next presses reach the global shortcuts, then press the old and the new key.
    click(desktop, window, 50, 77 + 36 * 2)
    desktop.xdotool("key", "F1")
    desktop.xdotool("key", "F6")
    wait_until(lambda: dispatched(desktop) == ["snip"], 20, 0.1, "one snip dispatch from F6")
    time.sleep(1.0)
    assert dispatched(desktop) == ["snip"]


def test_dark_theme_paints_the_window_dark(desktop_factory):
    desktop = desktop_factory(window_manager=True, width=1280, height=800)
    cfg, window = start(desktop)
    wait_until(lambda: nav_reports(desktop), 30, 0.1, "the page loaded")
    ox, oy = origin(desktop, window)
    content = (ox + 600, oy + 560)
    wait_until(lambda: sum(desktop.pixel(*content)) > 600, 20, 0.1, "the light content background")
    click(desktop, window, 50, 77 + 36 * 2)  # General
    click(desktop, window, 801, 142)  # Dark
    wait_until(lambda: stored(cfg).get("theme") == "dark", 20, 0.1, "dark stored")
    wait_until(lambda: desktop.pixel(*content) == (0x19, 0x1B, 0x21), 20, 0.1, "the dark content background")


def test_a_second_launch_callback_reaches_the_page_and_a_foreign_state_is_refused(desktop_factory):
    desktop = desktop_factory(window_manager=True, width=1280, height=800)
    snapshot = desktop.home / ".local" / "share" / "varnel_app" / "account-snapshot.json"
    snapshot.parent.mkdir(parents=True)
    pending = {"verifier": "v" * 43, "at": int(time.time()), "state": "expected-state"}
    snapshot.write_text(json.dumps({"account.pkce.verifier": json.dumps(pending), "other": "kept"}))
    # Outside test mode, so the second launch hands its arguments to the running instance.
    report = desktop.root / "report.jsonl"
    desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report)})
    wait_until(lambda: "deeplink runtime listener ready" in log_text(desktop), 30, 0.1, "the page's deep-link listener")

    second = desktop.spawn([program("varnel_app"), "varnel://auth/callback?code=abcd&state=forged"])
    assert second.wait(timeout=30) == 0
    wait_until(lambda: "deeplink recv varnel://auth/callback code:len=4 state:len=6" in log_text(desktop), 30, 0.1,
               "the callback in the page")
    wait_until(lambda: "deeplink state mismatch, ignored" in log_text(desktop), 30, 0.1, "the state refused")
    assert "abcd" not in log_text(desktop) and "forged" not in log_text(desktop)
    # The pending sign-in is still there and the page wrote nothing over the other keys.
    data = json.loads(snapshot.read_text())
    assert json.loads(data["account.pkce.verifier"])["state"] == "expected-state"
    assert data["other"] == "kept"

    # A later launch that asks for a sign-in wins over a callback URL beside it: the page hears the login request
    # and nothing of the callback.
    both = ["--cli", "auth", "login", "varnel://auth/callback?code=efgh&state=x"]
    second = desktop.spawn([program("varnel_app"), *both])
    assert second.wait(timeout=30) == 0
    wait_until(lambda: "account: login authorize" in log_text(desktop), 30, 0.1, "the login request in the page")
    time.sleep(1.0)  # a callback sent as well would be logged by now
    assert log_text(desktop).count("deeplink recv") == 1
    assert "efgh" not in log_text(desktop)
