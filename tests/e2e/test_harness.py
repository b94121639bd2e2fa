"""The harness itself: a real window on a private X server, read back; input; the clipboard; clean-up."""
from harness import HELPERS, PYTHON, wait_until


def test_window_is_mapped_and_its_pixels_read_back(desktop):
    proc = desktop.spawn([PYTHON, HELPERS / "color_window.py", "probe-red", 100, 120, 200, 100, "d02010"])
    desktop.wait_window("probe-red")
    desktop.wait_pixel(150, 170, (0xD0, 0x20, 0x10))
    rgb = desktop.screen_rgb()
    assert desktop.pixel(100, 120, rgb) == (0xD0, 0x20, 0x10)
    assert desktop.pixel(299, 219, rgb) == (0xD0, 0x20, 0x10)
    assert desktop.pixel(99, 120, rgb) != (0xD0, 0x20, 0x10)
    assert desktop.pixel(300, 219, rgb) != (0xD0, 0x20, 0x10)
    desktop.stop(proc)
    assert proc.poll() is not None


def test_input_moves_the_pointer_and_clipboard_is_read_by_another_client(desktop):
    desktop.xdotool("mousemove", 321, 234)
    assert "x:321 y:234" in desktop.xdotool("getmouselocation")
    writer = desktop.spawn(["sh", "-c", "printf 'grüße' | xclip -i -quiet -selection clipboard -loops 1"])
    wait_until(lambda: "UTF8_STRING" in desktop.clipboard_targets(), what="the writer to own the clipboard")
    assert desktop.clipboard().decode() == "grüße"
    writer.wait(timeout=5)


def test_two_desktops_get_distinct_displays_and_homes(desktop_factory):
    a = desktop_factory(monitors=[(0, 0, 960, 1080), (960, 0, 960, 1080)])
    b = desktop_factory(session_bus=True)
    assert a.display != b.display
    assert a.env["HOME"] != b.env["HOME"]
    assert "DBUS_SESSION_BUS_ADDRESS" in b.env
    monitors = a.run(["xrandr", "--listmonitors"]).stdout.decode()
    assert "VARNEL-0" in monitors and "VARNEL-1" in monitors
