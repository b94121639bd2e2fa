"""Images put on the clipboard by the output helpers, pasted by another X client (xclip)."""
import io
import subprocess
import time
from pathlib import Path

from PIL import Image

from desktop_services_support import Lines, decode_png, gradient_pixel
from harness import program, wait_until


def spawn_writer(desktop, *args, **kwargs) -> Lines:
    proc = desktop.spawn([program("output_clipboard_host"), *args], stdout=subprocess.PIPE, **kwargs)
    return Lines(proc)


def test_opaque_image_is_pasted_as_an_rgb_png_with_the_same_pixels(desktop):
    writer = spawn_writer(desktop, "120", "80")
    assert writer.wait("ready")["written"] is True
    png = desktop.clipboard("image/png")
    assert png[25] == 2  # an opaque image's PNG carries no alpha channel, as the program's other PNGs
    width, height, pixels = decode_png(png)
    assert (width, height) == (120, 80)
    for y in range(80):
        for x in range(120):
            assert pixels[y * 120 + x] == gradient_pixel(x, y, 120, 80), (x, y)


def test_translucent_pixel_survives_the_paste(desktop):
    writer = spawn_writer(desktop, "33", "17", "alpha")
    assert writer.wait("ready")["written"] is True
    _, _, pixels = decode_png(desktop.clipboard("image/png"))
    assert pixels[0] == (0, 0, 0x40, 0x80)
    assert pixels[1] == gradient_pixel(1, 0, 33, 17)


def test_image_handed_over_with_its_png_pastes_those_bytes(desktop, tmp_path):
    saved = tmp_path / "own.png"
    writer = spawn_writer(desktop, "64", "40", "png", saved)
    assert writer.wait("ready")["written"] is True
    png = desktop.clipboard("image/png")
    assert png == saved.read_bytes()
    width, height, pixels = decode_png(png)
    assert (width, height) == (64, 40) and pixels[64 * 39 + 63] == gradient_pixel(63, 39, 64, 40)


def test_empty_image_leaves_the_clipboard_alone(desktop):
    keeper = desktop.spawn(["xclip", "-quiet", "-selection", "clipboard", "-loops", "3"], stdin=subprocess.PIPE)
    keeper.stdin.write(b"kept text")
    keeper.stdin.close()
    def pasted_text() -> bytes:
        return desktop.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10).stdout

    wait_until(lambda: pasted_text() == b"kept text", 10, 0.1, "xclip owns the clipboard")
    writer = spawn_writer(desktop, "0", "5")
    assert writer.wait("ready")["written"] is False
    time.sleep(0.3)
    assert desktop.clipboard() == b"kept text"


def test_work_held_back_for_the_clipboard_encoding_starts_once_the_png_is_made(desktop):
    writer = spawn_writer(desktop, "300", "200", "waits", stdin=subprocess.PIPE)
    assert writer.wait("ready")["written"] is True
    writer.wait("waiting")
    # The encoder starts only now, after the other thread began to wait for it.
    writer.proc.stdin.write(b"go\n")
    writer.proc.stdin.flush()
    assert writer.wait("waited")["encoded"] is True
    width, height, pixels = decode_png(desktop.clipboard("image/png"))
    assert (width, height) == (300, 200) and pixels[300 * 199 + 299] == gradient_pixel(299, 199, 300, 200)


# Noise barely compresses: its PNG (about 7 MB) reaches a paste in many pieces.
PARTWAY = (1920, 1200)


def start_partway_copy(desktop, tmp_path) -> tuple[Lines, Path]:
    """A copy whose encoder stops after its first stripes until released; the pixels it encodes, as RGB bytes."""
    pixels = tmp_path / "pixels.rgb"
    writer = spawn_writer(desktop, str(PARTWAY[0]), str(PARTWAY[1]), "partway", pixels, stdin=subprocess.PIPE)
    assert writer.wait("ready")["written"] is True
    return writer, pixels


def release(writer: Lines) -> None:
    writer.proc.stdin.write(b"go\n")
    writer.proc.stdin.flush()


def read_pieces(desktop, out: Path) -> Lines:
    return spawn_writer(desktop, "read-pieces", out)


def xclip_paste(desktop) -> subprocess.Popen:
    return desktop.spawn(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], stdout=subprocess.PIPE)


def received(reader: Lines) -> int:
    pieces = reader.events("piece")
    return pieces[-1]["bytes"] if pieces else 0


def assert_shows(png: bytes, pixels: Path) -> None:
    """Decoded by another decoder (PIL), the PNG is exactly the pixels the writer encoded."""
    with Image.open(io.BytesIO(png)) as image:
        assert image.size == PARTWAY
        assert image.convert("RGB").tobytes() == pixels.read_bytes()


def test_a_paste_gets_the_png_while_it_is_being_encoded(desktop, tmp_path):
    writer, pixels = start_partway_copy(desktop, tmp_path)
    partway = writer.wait("partway")["bytes"]
    reader = read_pieces(desktop, tmp_path / "read.png")
    pasted = xclip_paste(desktop)
    # Everything encoded so far reaches the other client while the encoder is held.
    wait_until(lambda: received(reader) >= partway, 15, 0.05, "the first stripes pasted")
    assert not reader.events("read") and pasted.poll() is None
    release(writer)
    assert reader.wait("read", 30)["ok"] is True
    assert_shows((tmp_path / "read.png").read_bytes(), pixels)
    out, _ = pasted.communicate(timeout=30)
    assert_shows(out, pixels)


def test_two_clients_paste_at_once(desktop, tmp_path):
    writer, pixels = start_partway_copy(desktop, tmp_path)
    partway = writer.wait("partway")["bytes"]
    readers = [read_pieces(desktop, tmp_path / f"read-{i}.png") for i in range(2)]
    wait_until(lambda: all(received(r) >= partway for r in readers), 15, 0.05, "both pastes under way")
    release(writer)
    for i, reader in enumerate(readers):
        assert reader.wait("read", 30)["ok"] is True
        assert_shows((tmp_path / f"read-{i}.png").read_bytes(), pixels)


def test_another_owner_mid_transfer_lets_the_paste_end_and_takes_over(desktop, tmp_path):
    writer, pixels = start_partway_copy(desktop, tmp_path)
    partway = writer.wait("partway")["bytes"]
    reader = read_pieces(desktop, tmp_path / "read.png")
    wait_until(lambda: received(reader) >= partway, 15, 0.05, "the paste under way")
    taker = desktop.spawn(["sh", "-c", "printf newer | xclip -i -quiet -selection clipboard"])

    def pasted_text() -> bytes:
        return desktop.run(["xclip", "-o", "-selection", "clipboard"], check=False, timeout=10).stdout

    wait_until(lambda: pasted_text() == b"newer", 15, 0.1, "the other program owns the clipboard")
    # The transfer that began goes on to its end; the writer neither hangs nor crashes.
    release(writer)
    assert reader.wait("read", 30)["ok"] is True
    assert_shows((tmp_path / "read.png").read_bytes(), pixels)
    assert "image/png" not in desktop.clipboard_targets()
    assert writer.proc.poll() is None
    desktop.stop(taker)
