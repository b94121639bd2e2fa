"""The output commands of a snip session in the application under Xvfb (test mode): quick save never replaces a
file, QR and text recognition of pictures on the screen reach the clipboard, the element query answers the test
fixture, and printing is only reported."""
import json
import subprocess
import time

from harness import read_report, wait_until
from snip_commands_support import FIXTURES, QR_TEXT, CommandsApp, show_picture

WHITE = (255, 255, 255)


def png_size(path) -> tuple[int, int]:
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, check=True)
    kind, w, h = out.stdout.decode().split()
    assert kind == "PNG"
    return int(w), int(h)


def test_quick_save_in_two_sessions_keeps_both_files(desktop):
    save_dir = desktop.root / "saved"
    # A naming template without the time makes both saves propose the very same name. A save ends the session,
    # so its overlay page is gone before the answer could be reported: the files and the windows tell.
    app = CommandsApp(desktop, [{"do": "save", "mode": "quick", "rect": [10, 20, 40, 30]}],
                      env={"E2E_SAVE_DIR": str(save_dir)}, settings={"output": {"namingTemplate": "Shot"}})
    for session in (1, 2):
        app.snip()
        wait_until(lambda: save_dir.is_dir() and len(list(save_dir.iterdir())) == session, 60, 0.1,
                   f"saved file {session}")
        app.wait_session_over()

    assert sorted(p.name for p in save_dir.iterdir()) == ["quick-Shot-1.png", "quick-Shot.png"]
    for name in ("quick-Shot.png", "quick-Shot-1.png"):
        assert png_size(save_dir / name) == (40, 30)
    assert app.alive()


def test_a_page_whose_load_stalls_is_loaded_anew_and_its_session_saves(desktop):
    # The second session's page never starts in its first view, as a load the engine stalls on a busy machine:
    # the watchdog loads it anew within its span, and the quick save made there is written. A long span leaves the
    # fresh view time to start on a loaded machine: what is tested is the reload, not how soon a view starts.
    save_dir = desktop.root / "saved"
    app = CommandsApp(desktop, [{"do": "save", "mode": "quick", "rect": [10, 20, 40, 30]}],
                      env={"E2E_SAVE_DIR": str(save_dir), "E2E_WATCHDOG_MS": "20000"},
                      settings={"output": {"namingTemplate": "Shot"}},
                      stall_sessions=[1])
    for session in (1, 2):
        app.snip()
        wait_until(lambda: save_dir.is_dir() and len(list(save_dir.iterdir())) == session, 30, 0.1,
                   f"saved file {session}")
        app.wait_session_over()

    assert not app.events("watchdog-force-finish")
    assert len(app.events("overlay-ready")) == 2
    assert app.alive()


def test_quick_save_without_a_save_folder_writes_nothing(desktop):
    app = CommandsApp(desktop, [{"do": "save", "mode": "quick", "rect": [0, 0, 8, 8]}, {"do": "cancel"}])
    app.snip()
    assert app.result("save", 0)["value"] == {"saved": False}
    app.wait_session_over()


def test_text_and_qr_of_pictures_on_the_screen_reach_the_clipboard(desktop):
    # Below the settings window, which the application shows at the top left.
    show_picture(desktop, "qr", 1000, 700, FIXTURES / "qr" / "varnel_link.png", WHITE)
    show_picture(desktop, "text", 1300, 750, FIXTURES / "ocr" / "hello_123.png", WHITE)
    app = CommandsApp(desktop, [
        {"do": "ocr", "rect": [1300, 750, 320, 70], "session": 0},
        {"do": "qr", "rect": [1300, 750, 320, 70], "name": "qr-none", "session": 0},
        {"do": "cancel", "session": 0},
        {"do": "qr", "rect": [990, 690, 220, 220], "session": 1},
        {"do": "cancel", "session": 1},
    ])
    app.snip()
    assert app.result("ocr", 0)["value"] == {"found": True, "text": "Hello 123", "copied": True}
    assert app.result("qr", 0)["value"] == {"found": False, "text": "", "copied": False}
    app.wait_session_over()
    assert desktop.clipboard().decode() == "Hello 123"

    app.snip()
    assert app.result("qr", 1)["value"] == {"found": True, "text": QR_TEXT, "copied": True}
    app.wait_session_over()
    assert desktop.clipboard().decode() == QR_TEXT
    assert app.alive()


def test_element_query_answers_the_fixture_and_reports_failures(desktop):
    fixture = [{"x": 10.4, "y": 20, "width": 100, "height": 7.6, "controlType": "Button"},
               {"x": 0, "y": 0, "width": 7.4, "height": 50},
               {"x": 5, "y": 5, "width": 50, "height": 50, "displayId": -1}]
    app = CommandsApp(desktop, [
        {"do": "elements", "point": {"x": 12, "y": 25}, "name": "fixture"},
        {"do": "elements", "point": None, "name": "no-point"},
        {"do": "cancel"},
    ], env={"E2E_UIA_ELEMENT": json.dumps(fixture)})
    app.snip()
    answer = app.result("elements", 0)
    assert answer["value"] == {"ok": True, "elements": [
        {"rect": {"x": 10, "y": 20, "width": 100, "height": 8}, "controlType": "Button"}]}
    app.wait_session_over()
    failed = [d for d in app.inputs("elements-result") if d["step"] == "no-point"]
    assert failed[0]["value"] == {"ok": False, "reason": "invalid-bounds"}
    fallback = [e for e in read_report(app.report) if e["event"] == "automation-element-fallback"]
    assert [(e["displayId"], e["reason"]) for e in fallback] == [(answer["displayId"], "invalid-bounds")]


def test_print_in_test_mode_is_only_reported(desktop):
    app = CommandsApp(desktop, [{"do": "print", "rect": [0, 0, 16, 16]},
                                {"do": "print", "pngDataUrl": "data:image/jpeg;base64,AAAA", "name": "bad"},
                                {"do": "cancel"}])
    app.snip()
    app.wait_session_over()
    answers = {d["step"]: d["value"] for d in app.inputs("print-result")}
    assert answers == {"print": {"printed": True}, "bad": {"printed": False, "error": "invalid image"}}
    requested = app.events("print-requested")
    assert [e["mode"] for e in requested] == ["isolated"]
    assert desktop.run(["xdotool", "search", "--name", "^print$"], check=False).stdout.split() == []


def test_quick_save_outside_test_mode_follows_the_quick_save_path(desktop):
    # "~" is the home folder and the date tokens become folders; the second save of the same name keeps the first.
    app = CommandsApp(desktop, [{"do": "save", "mode": "quick", "rect": [0, 0, 24, 12]}], env={"E2E": None},
                      settings={"output": {"quickSavePath": "~/Shots/$yyyy$/shot"}})
    year = time.strftime("%Y")
    folder = desktop.home / "Shots" / year
    for count in (1, 2):
        app.snip()
        wait_until(lambda: folder.is_dir() and len(list(folder.iterdir())) == count, 60, 0.1, f"saved file {count}")
        app.wait_session_over()
    assert sorted(p.name for p in folder.iterdir()) == ["shot-1.png", "shot.png"]
    assert png_size(folder / "shot-1.png") == (24, 12)


def test_outputs_take_the_selections_pixels_beside_their_arguments(desktop):
    # The overlay's way: the crop's RGBA pixels go beside the arguments through shared memory, sized by them.
    save_dir = desktop.root / "saved"
    show_picture(desktop, "qr", 1000, 700, FIXTURES / "qr" / "varnel_link.png", WHITE)
    x, y, w, h = qr = [990, 690, 220, 220]
    app = CommandsApp(desktop, [
        {"do": "qr", "rect": qr, "pixels": True},
        {"do": "save", "mode": "quick", "rect": qr, "pixels": True, "claim": [w + 1, h], "name": "wider"},
        {"do": "save", "mode": "quick", "rect": qr, "pixels": True, "claim": [w, h - 1], "name": "shorter"},
        {"do": "qr", "rect": [0, 0, 2, 2], "pixels": True, "command": "snip_finish_cancel", "name": "no-buffer"},
        {"do": "save", "mode": "quick", "rect": qr, "pixels": True},
    ], env={"E2E_SAVE_DIR": str(save_dir)})
    screen = desktop.screen_rgb()
    app.snip()
    assert app.result("qr", 0)["value"] == {"found": True, "text": QR_TEXT, "copied": True}
    wait_until(lambda: save_dir.is_dir() and len(list(save_dir.iterdir())) == 1, 60, 0.1, "saved file")
    app.wait_session_over()
    answers = {d["step"]: d for d in app.inputs("save-result") + app.inputs("qr-result")}
    for name, claimed in (("wider", (w + 1) * h * 4), ("shorter", w * (h - 1) * 4)):
        assert answers[name]["ok"] is False
        assert answers[name]["error"] == (f"invalid args `bytes` for command `snip_save_image`: expected {claimed} "
                                          f"bytes of RGBA pixels, got {w * h * 4}")
    assert answers["no-buffer"] == {**answers["no-buffer"], "ok": False,
                                    "error": "invalid args `bytes` for command `snip_finish_cancel`: takes no buffer"}

    # The file, read by another decoder, has exactly the pixels the screen showed there.
    (saved,) = save_dir.iterdir()
    assert png_size(saved) == (w, h)
    rgb = subprocess.run(["convert", str(saved), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    expected = b"".join(screen[((y + row) * desktop.width + x) * 3:((y + row) * desktop.width + x + w) * 3]
                        for row in range(h))
    assert rgb == expected
    assert app.alive()
