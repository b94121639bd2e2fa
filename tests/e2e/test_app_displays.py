"""One running instance per user and X display: with varnel_app running on one Xvfb display, `varnel pin` on a
second display of the same user starts an instance there and pins on that display, while a launch naming the first
display in another form (unix:N.0) still reaches the first instance. The second instance leaves the first one's
private cache folder alone."""
from harness import program, read_report, wait_report, wait_until


def pins_of(report) -> list[dict]:
    return [e for e in read_report(report) if e["event"] == "pin-created"] if report.exists() else []


def test_a_launch_on_another_display_runs_its_own_instance_there(desktop_factory, tmp_path):
    first_display = desktop_factory()
    second_display = desktop_factory()
    desktop = first_display  # the user's home, folders and runtime folder, shared by both displays
    here = desktop.display.lstrip(":")
    report_here = desktop.root / "here.jsonl"
    report_there = desktop.root / "there.jsonl"
    # Test mode off: the instance listens for later launches.
    first = desktop.spawn([program("varnel_app")], env={"E2E_REPORT": str(report_here)})
    wait_report(report_here, "ready", timeout=60)

    # The first instance's cached images; a second instance must not empty its folder.
    cache = desktop.home / ".cache" / "varnel_app" / f"snip-history-{here}"
    wait_until(cache.is_dir, 30, 0.1, "the first instance's cache folder")
    (cache / "7.png").write_bytes(b"kept")

    picture = tmp_path / "picture.png"
    desktop.run(["convert", "-size", "40x30", "gradient:red-blue", str(picture)])
    # The first display written another way is the same display.
    done = desktop.run([program("varnel"), "pin", str(picture)], env={"DISPLAY": f"unix:{here}.0"}, check=False,
                       timeout=60)
    assert (done.returncode, done.stderr) == (0, b"")
    wait_until(lambda: len(pins_of(report_here)) == 1, 30, 0.1, "the pin on the first display")

    # On the second display: an instance of its own, which shows the pin there.
    second = desktop.spawn([program("varnel"), "pin", str(picture)],
                           env={"DISPLAY": second_display.display, "E2E_REPORT": str(report_there)})
    wait_report(report_there, "ready", timeout=60)
    wait_until(lambda: len(pins_of(report_there)) == 1, 30, 0.1, "the pin on the second display")
    pin_window = second_display.wait_window("^Varnel", timeout=30)
    assert pin_window
    second_display.screenshot(desktop.root / "second-display.png")

    assert len(pins_of(report_here)) == 1
    assert first.poll() is None and second.poll() is None
    assert (cache / "7.png").read_bytes() == b"kept"
    sockets = sorted(p.name for p in (desktop.root / "runtime" / "com.varnel.app").glob("*.sock"))
    assert sockets == sorted([f"instance-{here}.sock", f"instance-{second_display.display.lstrip(':')}.sock"])
