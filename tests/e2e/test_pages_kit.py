"""The UI kit in the real web view: a demo page of every kit component is built in its own mode, served by the
framework's test host in the "settings" window under the program's content security policy, and reports what
it saw; the screen is then read back for the theme's colours."""
from __future__ import annotations

import json
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import SOURCE_DIR, program, read_report, wait_report, wait_until

PAGES = SOURCE_DIR / "pages"


@pytest.fixture(scope="module")
def demo_pages(tmp_path_factory) -> Path:
    """The kit demo built into a folder laid out as the test host serves it: /test/index.html and /assets/."""
    out = tmp_path_factory.mktemp("kit-demo")
    build = out / "build"
    subprocess.run(
        ["npx", "--no-install", "vite", "build", "--mode", "kit-demo", "--outDir", str(build), "--emptyOutDir"],
        cwd=PAGES, check=True, capture_output=True, timeout=300,
    )
    served = out / "served"
    (served / "test").mkdir(parents=True)
    shutil.copy(build / "shared" / "kit-demo" / "index.html", served / "test" / "index.html")
    shutil.copytree(build / "assets", served / "assets")
    return served


def run_demo(desktop, pages: Path, theme: str) -> dict:
    report = desktop.root / "report.jsonl"
    env = {"E2E_REPORT": str(report), "GTK_THEME": theme}
    desktop.spawn([str(program("desktop_test_host")), "--pages", str(pages)], env=env)
    try:
        entry = wait_report(report, "kit-demo", timeout=30, where=lambda e: e.get("label") == "settings")
    except TimeoutError:
        raise AssertionError(f"no kit-demo report; report was {json.dumps(read_report(report))}")
    return entry["results"]


def window_origin(desktop, name: str) -> tuple[int, int]:
    wid = desktop.wait_window(name)
    out = desktop.run(["xdotool", "getwindowgeometry", "--shell", str(wid)]).stdout.decode()
    fields = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(fields["X"]), int(fields["Y"])


def test_kit_bridge_csp_and_theme_in_webkit(desktop, demo_pages):
    results = run_demo(desktop, demo_pages, "Adwaita")

    # The bridge: results arrive, rejections are plain strings, events can be subscribed.
    assert results["hasBridge"] is True
    assert results["echo"] == {"ok": True, "value": {"probe": None, "n": 1}}
    assert results["fail"] == {"ok": False, "error": "sync_network: boom", "type": "string"}
    assert results["listen"] == {"ok": True, "type": "function"}

    # The policy: the nonce'd style element and script-set properties apply, a style attribute in markup does not.
    assert results["csp"]["nonce"] == 77
    assert results["csp"]["script"] == 55
    assert results["csp"]["attribute"] == 10

    # The kit's style sheet and components under that policy.
    kit = results["kit"]
    assert kit["headerButtons"] == 3  # not macOS: minimise, maximise, close
    assert kit["dragRegions"] == 2  # the header and its title
    assert kit["trayWidth"] == 292
    assert kit["itemHeight"] == 36
    assert kit["switchWidth"] == 36
    assert kit["pageOf"] == "Seite 1 / 2"
    assert kit["syncLabel"] == "Screenshots per WebDAV sichern"

    # The theme: "system" follows the desktop's (light) preference; the two fixed choices switch the tokens.
    theme = results["theme"]
    assert theme["desktopDark"] is False
    assert theme["system"] == {**theme["system"], "pref": "system", "dark": False, "light": True}
    assert theme["light"]["bg"] == "#f6f6f8" and theme["light"]["body"] == "rgb(246, 246, 248)"
    assert theme["dark"]["bg"] == "#191b21" and theme["dark"]["body"] == "rgb(25, 27, 33)"
    assert theme["dark"]["light"] is False

    # The page was left light: its background is on the screen.
    x, y = window_origin(desktop, "Varnel")
    desktop.wait_pixel(x + 5, y + 2, (246, 246, 248))


def test_system_theme_follows_a_dark_desktop(desktop, demo_pages):
    results = run_demo(desktop, demo_pages, "Adwaita:dark")
    theme = results["theme"]
    assert theme["desktopDark"] is True
    assert theme["system"]["dark"] is True
    assert theme["system"]["light"] is False
    assert theme["system"]["body"] == "rgb(25, 27, 33)"
