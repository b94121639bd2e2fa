"""`varnel snip --out` on one 1920x1080 display: the desktop that once came out as a broken PNG is written exactly
(as a file, read with and without the server's shared memory, and as the frozen screen the overlay gets), and the file named by --out is reached as a shell redirection would reach it (regular files replaced whole, links
followed, FIFOs and devices written in place, missing or closed folders an error)."""
import json
import os
import resource
import subprocess
import threading
from pathlib import Path

import pytest

from harness import program
from snip_commands_support import show_picture

WIDTH, HEIGHT = 1920, 1080
FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
TRAP = FIXTURES / "png" / "screen-deflate-trap-1080.png"


@pytest.fixture(scope="module", params=["shared memory", "plain requests"])
def desk(request):
    from harness import Desktop
    d = Desktop(width=WIDTH, height=HEIGHT, shared_memory=request.param == "shared memory")
    try:
        corner = subprocess.run(["convert", str(TRAP), "-crop", "1x1+0+0", "-depth", "8", "rgb:-"],
                                capture_output=True, check=True).stdout
        show_picture(d, "trap", 0, 0, TRAP, tuple(corner))
        d.shown = d.screen_rgb()
        yield d
    finally:
        d.stop_all()
        d.close()


def png_rgb(desk, data: bytes) -> tuple[int, int, bytes]:
    w, h = map(int, desk.run(["identify", "-format", "%w %h", "png:-"], input=data).stdout.split())
    return w, h, desk.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=data).stdout


def snip(desk, cwd, out, rect="0,0,1920,1080"):
    done = desk.run([program("varnel"), "snip", "--rect", rect, "--out", str(out)], cwd=cwd, check=False, timeout=60)
    return done.returncode, done.stdout, done.stderr.decode()


def test_the_desktop_that_broke_the_compressor_is_written_exactly(desk, tmp_path):
    code, out, err = snip(desk, tmp_path, "full.png")
    assert (code, err) == (0, "")
    assert json.loads(out)["saved"] == str(tmp_path / "full.png")
    assert png_rgb(desk, (tmp_path / "full.png").read_bytes()) == (WIDTH, HEIGHT, desk.shown)


def test_the_same_desktop_frozen_for_the_overlay_is_exact(desk, tmp_path):
    if not desk.shared_memory:
        pytest.skip("the overlay's grab is checked with the server's shared memory")
    done = desk.run([program("capture_probe"), "freeze", str(tmp_path)], timeout=60)
    frames = json.loads(done.stdout.decode())["frames"]
    assert len(frames) == 1 and frames[0]["prefixOk"]
    assert png_rgb(desk, Path(frames[0]["path"]).read_bytes()) == (WIDTH, HEIGHT, desk.shown)


def unwritable_folder(tmp_path: Path) -> Path:
    if os.geteuid() == 0:
        return Path("/proc/self")  # root writes into any folder whose mode forbids it; no one creates files here
    folder = tmp_path / "closed"
    folder.mkdir(mode=0o555)
    return folder


def test_out_reaches_the_file_as_a_redirection_would(desk, tmp_path):
    if not desk.shared_memory:
        pytest.skip("where the file goes does not depend on how the screen is read")
    rect = "100,700,300,80"  # across the rows that once broke
    expected = b"".join(desk.shown[((700 + r) * WIDTH + 100) * 3:((700 + r) * WIDTH + 400) * 3] for r in range(80))

    def holds_the_capture(data: bytes) -> bool:
        return png_rgb(desk, data) == (300, 80, expected)

    # An existing regular file is replaced whole: a new file under the name, the old one never half written.
    regular = tmp_path / "regular.png"
    regular.write_bytes(b"old contents")
    before = regular.stat().st_ino
    assert snip(desk, tmp_path, regular, rect)[0] == 0
    assert holds_the_capture(regular.read_bytes()) and regular.stat().st_ino != before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["regular.png"]

    # A link is followed: its target holds the capture and the link stays a link.
    (tmp_path / "shots").mkdir()
    target = tmp_path / "shots" / "target.png"
    target.write_bytes(b"old")
    link = tmp_path / "link.png"
    link.symlink_to(Path("shots") / "target.png")
    assert snip(desk, tmp_path, link, rect)[0] == 0
    assert link.is_symlink() and holds_the_capture(target.read_bytes())
    dangling = tmp_path / "dangling.png"
    dangling.symlink_to(tmp_path / "shots" / "new.png")
    assert snip(desk, tmp_path, dangling, rect)[0] == 0
    assert dangling.is_symlink() and holds_the_capture((tmp_path / "shots" / "new.png").read_bytes())

    # A FIFO is written in place, to the process that reads it.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    received = {}
    collector = threading.Thread(target=lambda: received.update(data=reader.communicate(timeout=60)[0]))
    collector.start()
    assert snip(desk, tmp_path, fifo, rect)[0] == 0
    collector.join(60)
    assert fifo.is_fifo() and holds_the_capture(received["data"])

    # Standard output, a pipe here: the file first, then the report line.
    code, out, _ = snip(desk, tmp_path, "/dev/stdout", rect)
    png, _, report = out.rpartition(b"IEND\xaeB`\x82")
    assert code == 0 and holds_the_capture(png + b"IEND\xaeB`\x82")
    assert json.loads(report)["saved"] == "/dev/stdout"

    # A missing folder is not made, and an unwritable one is not written: both are the write-file error.
    for out_path in (tmp_path / "missing" / "a.png", unwritable_folder(tmp_path) / "a.png"):
        code, out, err = snip(desk, tmp_path, out_path, rect)
        assert (code, out) == (1, b"")
        assert err.startswith(f"snip 失败: 写文件 {out_path}: ") and err.count("\n") == 1
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("fmt", ["png", "jpg"])
def test_a_file_size_limit_is_the_write_file_error_and_leaves_the_old_file(desk, tmp_path, fmt):
    if not desk.shared_memory:
        pytest.skip("where the file goes does not depend on how the screen is read")
    out_path = tmp_path / f"shot.{fmt}"
    out_path.write_bytes(b"old contents")
    limit = 16 * 1024  # as `ulimit -f 16`: far below a whole-desktop capture in either format

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = desk.run([program("varnel"), "snip", "--rect", "0,0,1920,1080", "--format", fmt, "--out", str(out_path)],
                    cwd=tmp_path, check=False, timeout=60, preexec_fn=limited)
    err = done.stderr.decode()
    assert done.returncode == 1, (done.returncode, err)  # not ended by SIGXFSZ
    assert err == f"snip 失败: 写文件 {out_path}: write: File too large\n"
    assert done.stdout == b""
    assert out_path.read_bytes() == b"old contents"
    assert sorted(p.name for p in tmp_path.iterdir()) == [out_path.name]
