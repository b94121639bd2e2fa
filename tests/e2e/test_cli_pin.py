"""`varnel pin` and `varnel unpin --all` hand their request to the running varnel_app: the file's image is on the
clipboard (served after varnel has ended), the instance receives the pin request, and no second instance starts."""
import time

from harness import program, read_report, wait_report, wait_until


def app_log(desktop) -> str:
    folder = desktop.home / ".local" / "state" / "com.varnel.app"
    return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))


def rgb_of(desktop, data: bytes, kind: str) -> bytes:
    return desktop.run(["convert", f"{kind}:-", "-depth", "8", "rgb:-"], input=data).stdout


def test_pin_and_unpin_reach_the_running_instance(desktop, tmp_path):
    report = desktop.root / "report.jsonl"
    # Test mode off: the instance listens for later launches.
    app = desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report)})
    wait_report(report, "ready", timeout=60)

    picture = tmp_path / "picture.jpg"
    desktop.run(["convert", "-size", "40x30", "gradient:red-blue", "-quality", "95", str(picture)])
    done = desktop.run([program("varnel"), "pin", str(picture)], cwd=tmp_path, check=False, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    wait_until(lambda: app_log(desktop).count("pin start requested") == 1, 20, what="the pin request")

    # The instance reads the image from the clipboard; it holds the file's pixels (as a JPEG decoder gives them).
    png = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], timeout=10).stdout
    assert rgb_of(desktop, png, "png") == rgb_of(desktop, picture.read_bytes(), "jpg")

    # TIFF too, as the pins read it; the clipboard's PNG is the program's own, read back by ImageMagick.
    tiff = tmp_path / "picture.tiff"
    desktop.run(["convert", "-size", "23x17", "gradient:green-yellow", "-depth", "8", str(tiff)])
    done = desktop.run([program("varnel"), "pin", str(tiff)], cwd=tmp_path, check=False, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    wait_until(lambda: app_log(desktop).count("pin start requested") == 2, 20, what="the TIFF pin request")
    png = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], timeout=10).stdout
    assert rgb_of(desktop, png, "png") == rgb_of(desktop, tiff.read_bytes(), "tiff")

    done = desktop.run([program("varnel"), "unpin", "--all"], check=False, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    done = desktop.run([program("varnel"), "pin"], check=False, timeout=60)
    assert done.returncode == 0
    wait_until(lambda: app_log(desktop).count("pin start requested") == 3, 20, what="the pin request without a file")

    time.sleep(0.5)
    assert app.poll() is None
    assert [e["event"] for e in read_report(report)].count("ready") == 1, "no second instance started"
