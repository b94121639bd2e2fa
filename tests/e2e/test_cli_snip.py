"""`varnel snip` against a real X server with two monitors: the written PNG and JPEG files and the clipboard,
compared with what the screen shows."""
import json
import subprocess

import pytest

from harness import program, wait_until
from snip_session_support import TWO_MONITORS, show_pattern

WIDTH, HEIGHT = 1920, 1080


@pytest.fixture(scope="module")
def desk():
    from harness import Desktop
    d = Desktop(width=WIDTH, height=HEIGHT, monitors=TWO_MONITORS)
    try:
        show_pattern(d, 0, 0, WIDTH, HEIGHT)
        d.shown = d.screen_rgb()
        yield d
    finally:
        d.stop_all()
        d.close()


def crop(rgb: bytes, x: int, y: int, w: int, h: int) -> bytes:
    return b"".join(rgb[((y + r) * WIDTH + x) * 3:((y + r) * WIDTH + x + w) * 3] for r in range(h))


def file_rgb(desk, data: bytes, kind: str = "png") -> tuple[int, int, bytes]:
    size = desk.run(["identify", "-format", "%w %h", f"{kind}:-"], input=data).stdout
    w, h = map(int, size.split())
    return w, h, desk.run(["convert", f"{kind}:-", "-depth", "8", "rgb:-"], input=data).stdout


def snip(desk, cwd, *args):
    out = desk.run([program("varnel"), "snip", *args], cwd=cwd, check=False, timeout=60)
    return out.returncode, out.stdout.decode(), out.stderr.decode()


@pytest.mark.parametrize("args, region", [
    pytest.param([], (0, 0, 960, 1080), id="whole_first_display_by_default"),
    pytest.param(["--rect", "1000,100,300,200"], (1000, 100, 300, 200), id="second_monitor"),
    pytest.param(["--rect", "1800,1000,400,300"], (1800, 1000, 120, 80), id="partly_outside_the_screen"),
    pytest.param(["--rect", "900,10,200,50"], (900, 10, 60, 50), id="cut_at_the_first_monitors_edge"),
    pytest.param(["--rect", "-50,-50,100,20.4"], (0, 0, 100, 20), id="negative_origin_raised"),
])
def test_png_holds_exactly_the_screens_pixels(desk, tmp_path, args, region):
    code, out, err = snip(desk, tmp_path, *args, "--out", "shot.png")
    assert (code, err) == (0, "")
    x, y, w, h = region
    assert out == json.dumps({"clipboard": False, "height": h, "ok": True, "saved": str(tmp_path / "shot.png"),
                              "width": w}, separators=(",", ":")) + "\n"
    assert file_rgb(desk, (tmp_path / "shot.png").read_bytes()) == (w, h, crop(desk.shown, x, y, w, h))


def test_default_file_is_screenshot_png_in_the_working_directory(desk, tmp_path):
    code, out, _ = snip(desk, tmp_path, "--rect", "10,10,20,20")
    assert code == 0 and json.loads(out)["saved"] == str(tmp_path / "screenshot.png")
    assert file_rgb(desk, (tmp_path / "screenshot.png").read_bytes())[2] == crop(desk.shown, 10, 10, 20, 20)


def test_jpeg_has_the_asked_quality_and_the_screens_content(desk, tmp_path):
    code, _, _ = snip(desk, tmp_path, "--rect", "1100,300,200,100", "--format", "jpeg", "--quality", "50",
                      "--out", "a.jpg")
    assert code == 0
    data = (tmp_path / "a.jpg").read_bytes()
    assert data[:3] == b"\xff\xd8\xff"
    assert desk.run(["identify", "-format", "%Q", "jpg:-"], input=data).stdout == b"50"
    w, h, rgb = file_rgb(desk, data, "jpg")
    expected = crop(desk.shown, 1100, 300, 200, 100)
    assert (w, h) == (200, 100)

    # JPEG is lossy and the pattern's blue is noise: the picture must be far closer to its region of the screen
    # than to another region.
    def error(a, b):
        return sum(abs(x - y) for x, y in zip(a, b)) / len(a)
    assert error(rgb, expected) * 2 < error(rgb, crop(desk.shown, 1100, 700, 200, 100))


def test_format_in_capitals_writes_png(desk, tmp_path):
    assert snip(desk, tmp_path, "--rect", "0,0,8,8", "--format", "JPG", "--out", "x.jpg")[0] == 0
    assert (tmp_path / "x.jpg").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("args, message", [
    pytest.param(["--rect", "5000,5000,10,10", "--out", "a.png"], "snip 失败: 区域超出屏幕\n", id="outside"),
    pytest.param(["--out", ""], "snip: --out 与 --clipboard 至少给一个\n", id="empty_out_without_clipboard"),
    pytest.param(["--out", "folder"], "snip 失败: 写文件 folder: ", id="unwritable"),
])
def test_failures_print_their_message_and_exit_1(desk, tmp_path, args, message):
    (tmp_path / "folder").mkdir()
    code, out, err = snip(desk, tmp_path, *args)
    assert (code, out) == (1, "") and err.startswith(message) and err.endswith("\n") and err.count("\n") == 1
    assert [p.name for p in tmp_path.iterdir()] == ["folder"] and not any((tmp_path / "folder").iterdir())


def test_clipboard_is_served_after_varnel_exited(desk, tmp_path):
    code, out, err = snip(desk, tmp_path, "--rect", "1500,700,64,48", "--clipboard", "--format", "jpg")
    assert (code, err) == (0, "")
    assert json.loads(out) == {"clipboard": True, "height": 48, "ok": True, "saved": "", "width": 64}
    assert list(tmp_path.iterdir()) == []
    # varnel has exited (run() waited for it); its child keeps the selection for another client's paste.
    png = wait_until(lambda: desk.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"],
                                      check=False, timeout=10).stdout, 20, what="clipboard image")
    assert file_rgb(desk, png) == (64, 48, crop(desk.shown, 1500, 700, 64, 48))
