"""File dialogs driven by real key presses, the URL opener with a handler registered in the test's own XDG folders,
the autostart entry, the URL-scheme registration as GIO sees it, and the restart by exec."""
from pathlib import Path

import pytest

from desktop_services_support import host, run_host, spawn_host
from harness import wait_until


def dialog_window(desktop) -> int:
    def find():
        out = desktop.run(["xdotool", "search", "--onlyvisible", "--class", "desktop_services_host"],
                          check=False).stdout.split()
        return int(out[-1]) if out else 0
    return wait_until(find, 20, 0.1, "the dialog window")


def press(desktop, window: int, key: str) -> None:
    # The dialog may already be gone after an earlier press went through.
    desktop.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
    desktop.run(["xdotool", "key", "--clearmodifiers", key], check=False, timeout=10)


@pytest.fixture
def wm_desktop(desktop_factory):
    return desktop_factory(window_manager=True)


def test_save_dialog_proposes_the_name_in_the_start_folder_and_returns_the_choice(wm_desktop, tmp_path):
    folder = tmp_path / "shots"
    folder.mkdir()
    dialog = spawn_host(wm_desktop, "save-dialog", folder, "Screenshot-20250304-101112.png")
    window = dialog_window(wm_desktop)
    # Accept what the dialog proposes.
    wait_until(lambda: not press(wm_desktop, window, "Return") and dialog.events("chosen"), 20, 0.5,
               "the dialog's answer")
    assert dialog.events("chosen")[0]["path"] == str(folder / "Screenshot-20250304-101112.png")


def test_save_dialog_belongs_to_the_given_parent_window(wm_desktop, tmp_path):
    dialog = spawn_host(wm_desktop, "save-dialog", tmp_path, "a.png", "parented")
    parent = dialog.wait("parent")["xid"]

    def dialog_id():
        ids = wm_desktop.run(["xdotool", "search", "--onlyvisible", "--class", "desktop_services_host"],
                             check=False).stdout.split()
        return next((int(i) for i in ids if int(i) != parent), 0)
    window = wait_until(dialog_id, 20, 0.1, "the dialog window")
    transient = wm_desktop.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"]).stdout.decode()
    assert int(transient.split("#")[1].strip(), 16) == parent, transient
    wait_until(lambda: not press(wm_desktop, window, "Escape") and dialog.events("chosen"), 20, 0.5,
               "the dialog's answer")


def test_save_dialog_cancelled_answers_nothing(wm_desktop, tmp_path):
    dialog = spawn_host(wm_desktop, "save-dialog", tmp_path, "a.png")
    window = dialog_window(wm_desktop)
    wait_until(lambda: not press(wm_desktop, window, "Escape") and dialog.events("chosen"), 20, 0.5,
               "the dialog's answer")
    assert dialog.events("chosen")[0]["path"] is None


def test_folder_dialog_returns_the_chosen_folder(wm_desktop, tmp_path):
    folder = tmp_path / "target folder"
    folder.mkdir()
    dialog = spawn_host(wm_desktop, "folder-dialog", folder)
    window = dialog_window(wm_desktop)
    wait_until(lambda: not press(wm_desktop, window, "Return") and dialog.events("chosen"), 20, 0.5,
               "the dialog's answer")
    assert dialog.events("chosen")[0]["path"] == str(folder)


def test_opener_hands_the_url_to_the_default_handler_of_its_scheme(desktop, tmp_path):
    out = tmp_path / "opened.txt"
    apps = Path(desktop.env["XDG_DATA_HOME"]) / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "fake-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake browser\n"
        f"Exec=/bin/sh -c 'printf %%s \"$1\" > {out}' sh %u\n"
        "MimeType=x-scheme-handler/https;\n")
    (Path(desktop.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop;\n")
    url = "https://example.com/terms?a=1&b=%20x"
    code, lines = run_host(desktop, "open-url", url)
    assert code == 0 and lines[0]["ok"] is True
    wait_until(lambda: out.exists() and out.read_text() == url, 10, what="the handler to receive the URL")


def test_opener_reports_a_scheme_without_handler(desktop):
    code, lines = run_host(desktop, "open-url", "nohandler-scheme://x")
    assert code == 1
    assert lines[0]["ok"] is False and lines[0]["error"] != ""


def test_autostart_entry_is_written_and_removed(desktop):
    entry = Path(desktop.env["XDG_CONFIG_HOME"]) / "autostart" / "com.varnel.app.desktop"
    code, lines = run_host(desktop, "autostart", "enable")
    assert code == 0 and lines[0]["enabled"] is True and lines[0]["path"] == str(entry)
    text = entry.read_text()
    assert f"Exec={host()}\n" in text and "Type=Application\n" in text
    code, lines = run_host(desktop, "autostart", "disable")
    assert code == 0 and lines[0]["enabled"] is False
    assert not entry.exists()
    # Disabling twice is fine.
    assert run_host(desktop, "autostart", "disable")[0] == 0


def test_url_scheme_is_registered_as_gio_sees_it(desktop):
    mimeapps = Path(desktop.env["XDG_CONFIG_HOME"]) / "mimeapps.list"
    mimeapps.write_text("[Default Applications]\ntext/plain=vim.desktop;\n\n[Added Associations]\nimage/png=x.desktop;\n")
    code, lines = run_host(desktop, "register-schemes")
    assert code == 0
    desktop_id = lines[0]["desktopId"]
    answer = desktop.run(["gio", "mime", "x-scheme-handler/varnel"]).stdout.decode()
    assert desktop_id in answer.splitlines()[0], answer
    text = mimeapps.read_text()
    assert "text/plain=vim.desktop;" in text and "image/png=x.desktop;" in text
    # A second start leaves the files as they are.
    before = {p: p.stat().st_mtime_ns for p in (mimeapps,)}
    assert run_host(desktop, "register-schemes")[0] == 0
    assert {p: p.stat().st_mtime_ns for p in before} == before


def test_restart_execs_the_installed_program_with_the_same_arguments(desktop, tmp_path):
    counter = tmp_path / "count"
    code, lines = run_host(desktop, "restart", counter)
    assert code == 0
    starts = [e for e in lines if e["event"] == "start"]
    assert [e["count"] for e in starts] == [1, 2, 3]
    assert len({e["pid"] for e in starts}) == 1
    assert all(e["args"] == [str(host()), "restart", str(counter)] for e in starts)
