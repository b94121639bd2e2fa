"""The clipboard through GTK, read back by another X client (xclip), and the serving process that keeps a short-lived
program's clipboard content alive after it ends."""
import struct
import zlib

import pytest

from desktop_services_support import (clipboard_servers, decode_png, gradient_pixel, kill_quietly, run_host,
                                      spawn_host)
from harness import wait_until

TEXT = "grüße ✓ 截图\nsecond line"


def assert_gradient_png(data: bytes, w: int, h: int) -> None:
    width, height, pixels = decode_png(data)
    assert (width, height) == (w, h)
    for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1), (w // 2, h // 3)):
        assert pixels[y * w + x] == gradient_pixel(x, y, w, h), (x, y)


def test_text_written_by_the_host_is_pasted_by_another_client(desktop):
    writer = spawn_host(desktop, "clipboard-write-text", TEXT)
    writer.wait("ready")
    assert desktop.clipboard().decode() == TEXT
    assert desktop.clipboard("STRING")  # older clients get it too
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0 and out[0]["text"] == TEXT
    assert "width" not in out[0]


def test_image_is_served_as_png_after_the_write_call_returned(desktop):
    writer = spawn_host(desktop, "clipboard-write-image", "120", "80")
    writer.wait("ready")
    assert "image/png" in desktop.clipboard_targets()
    assert_gradient_png(desktop.clipboard("image/png"), 120, 80)
    # A second paste is served from the same process just as well.
    assert_gradient_png(desktop.clipboard("image/png"), 120, 80)
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0
    assert (out[0]["width"], out[0]["height"], out[0]["matchesGradient"]) == (120, 80, True)


def test_image_with_its_png_encoding_pastes_those_very_bytes(desktop, tmp_path):
    png = tmp_path / "ready.png"
    writer = spawn_host(desktop, "clipboard-write-image", "200", "100", "png", png)
    writer.wait("ready")
    targets = desktop.clipboard_targets()
    assert "image/png" in targets and "image/bmp" in targets
    assert desktop.clipboard("image/png") == png.read_bytes()
    # Only the PNG is kept; other formats are decoded from it on request, at the image's size.
    bmp = desktop.clipboard("image/bmp")
    assert bmp[:2] == b"BM"
    assert (int.from_bytes(bmp[18:22], "little"), abs(int.from_bytes(bmp[22:26], "little", signed=True))) == (200, 100)
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0 and (out[0]["width"], out[0]["height"], out[0]["matchesGradient"]) == (200, 100, True)
    # A later text write replaces it cleanly.
    replacer = spawn_host(desktop, "clipboard-write-text", "after the image")
    replacer.wait("ready")
    assert desktop.clipboard() == b"after the image"
    assert writer.proc.poll() is None


def test_image_written_by_another_client_is_read(desktop, tmp_path):
    png = tmp_path / "in.png"
    # Put a PNG on the clipboard with xclip, then read it through GTK.
    writer = spawn_host(desktop, "clipboard-write-image", "33", "17")
    writer.wait("ready")
    png.write_bytes(desktop.clipboard("image/png"))
    desktop.stop(writer.proc)
    feeder = desktop.spawn(["xclip", "-i", "-selection", "clipboard", "-t", "image/png", str(png)])
    wait_until(lambda: "image/png" in desktop.clipboard_targets(), what="xclip to own the clipboard")
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0
    assert (out[0]["width"], out[0]["height"], out[0]["matchesGradient"]) == (33, 17, True)
    desktop.stop(feeder)


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_of(width: int, height: int, idat: bytes | None = None) -> bytes:
    """An RGBA PNG of that size: with `idat` None, transparent pixels; else only the header and the given data."""
    header = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    if idat is None:
        idat = zlib.compress(b"".join(b"\0" + bytes(width * 4) for _ in range(height)))
    return header + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


# Another program offers a payload of 300 MiB; the reader must refuse it from what the image allows without
# holding it whole: once the header shows a size beyond the bounds (32768 px a side, 100 million pixels), or once
# more bytes came than an image of its size can take.
@pytest.mark.parametrize("payload", ["size-beyond-the-bounds", "endless-after-a-small-image"])
def test_clipboard_image_beyond_what_its_size_allows_is_refused_early(desktop, tmp_path, payload):
    bomb = tmp_path / "bomb.png"
    with open(bomb, "wb") as f:
        f.write(png_of(40000, 40000, b"") if payload == "size-beyond-the-bounds" else png_of(64, 64))
        f.truncate(300 << 20)
    feeder = desktop.spawn(["xclip", "-i", "-selection", "clipboard", "-t", "image/png", str(bomb)])
    wait_until(lambda: "image/png" in desktop.clipboard_targets(), 60, what="xclip to own the clipboard")
    code, out = run_host(desktop, "clipboard-read-image")
    assert code == 0
    assert "width" not in out[0]
    assert out[0]["peakRssKib"] < 200 * 1024, out[0]
    desktop.stop(feeder)


# Another program offers 300 MiB of text: only its first MiB is read, cut where a character ends, never the whole.
def test_clipboard_text_of_another_program_is_read_only_as_far_as_it_is_used(desktop, tmp_path):
    text = tmp_path / "log.txt"
    with open(text, "wb") as f:
        f.write(b"a" + "é".encode() * (150 << 20))  # two bytes a character: the first MiB ends inside one
    feeder = desktop.spawn(["xclip", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", str(text)])
    wait_until(lambda: "UTF8_STRING" in desktop.clipboard_targets(), 60, what="xclip to own the clipboard")
    code, out = run_host(desktop, "clipboard-read-text")
    assert code == 0
    assert out[0]["text"] == "a" + "é" * ((1 << 20) // 2 - 1)
    assert out[0]["peakRssKib"] < 200 * 1024, out[0]["peakRssKib"]
    desktop.stop(feeder)


def test_large_image_of_another_program_arrives_whole(desktop):
    # About 12 MB of PNG that does not compress: sent in pieces (INCR), every one of them read.
    writer = spawn_host(desktop, "clipboard-write-image", "2000", "1500", "noise")
    writer.wait("ready")
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0 and (out[0]["width"], out[0]["height"]) == (2000, 1500)
    desktop.stop(writer.proc)


def test_clear_leaves_nothing_to_paste(desktop):
    writer = spawn_host(desktop, "clipboard-write-text", "to be cleared")
    writer.wait("ready")
    assert desktop.clipboard() == b"to be cleared"
    clearer = spawn_host(desktop, "clipboard-clear")
    clearer.wait("ready")
    wait_until(lambda: "UTF8_STRING" not in desktop.clipboard_targets(), what="the clipboard to be empty")
    got = desktop.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10)
    assert got.returncode != 0 and got.stdout == b""
    code, out = run_host(desktop, "clipboard-read")
    assert code == 0 and "text" not in out[0] and "width" not in out[0]


@pytest.mark.parametrize("kind", ["text", "image"])
def test_serving_process_keeps_the_content_after_the_writer_ended(desktop, kind):
    args = ["clipboard-serve-text", TEXT] if kind == "text" else ["clipboard-serve-image", "640", "360"]
    # Run as a caller that reads the program's output to its end: it must not wait for the serving process.
    code, out = run_host(desktop, *args, timeout=20)
    assert code == 0 and out == [{"event": "served"}]
    servers = clipboard_servers(desktop.display, desktop.home)
    assert len(servers) == 1
    try:
        if kind == "text":
            assert desktop.clipboard().decode() == TEXT
        else:
            assert_gradient_png(desktop.clipboard("image/png"), 640, 360)
        # Another program takes the clipboard: the server's work is done and it goes away.
        taker = desktop.spawn(["sh", "-c", "printf newer | xclip -i -quiet -selection clipboard -loops 1"])
        wait_until(lambda: not clipboard_servers(desktop.display, desktop.home), timeout=10, what="the server to end")
        assert desktop.clipboard() == b"newer"
        taker.wait(timeout=5)
    finally:
        for pid in servers:
            kill_quietly(pid)


def test_serving_process_of_a_large_image(desktop):
    """A full 4K frame goes through the selection's incremental transfer."""
    code, _ = run_host(desktop, "clipboard-serve-image", "3840", "2160", timeout=60)
    assert code == 0
    servers = clipboard_servers(desktop.display, desktop.home)
    try:
        data = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], timeout=60).stdout
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        assert int.from_bytes(data[16:20], "big") == 3840 and int.from_bytes(data[20:24], "big") == 2160
    finally:
        for pid in servers:
            kill_quietly(pid)


def test_serving_without_a_display_fails_instead_of_claiming_success(desktop):
    env = {"DISPLAY": ":99999"}
    code, out = run_host(desktop, "clipboard-serve-text", "x", env=env, timeout=20)
    assert code == 1
    assert out[0]["event"] == "error" and "clipboard server" in out[0]["error"]
    # The server that could not take the clipboard reports that, then exits: it may take a moment to be gone. Only
    # this test's servers count (its own HOME): another run beside it may have servers of its own on :99999.
    wait_until(lambda: not clipboard_servers(":99999", desktop.home), 10, 0.05, "the failed clipboard server gone")
