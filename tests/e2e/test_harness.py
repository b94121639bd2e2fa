"""The harness itself: a real window on a private X server, read back; input; the clipboard; clean-up."""
import ctypes
import os

from harness import HELPERS, PYTHON, wait_until

MAPPING_NOTIFY = 34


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


def test_the_first_chord_typed_reaches_the_window_managers_bindings(desktop_factory):
    desktop = desktop_factory(window_manager=True)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    # A client that does not use XKB gets a MappingNotify for every change of the keyboard's map, whatever it
    # selected; this one stands for openbox.
    os.environ["XKB_DISABLE"] = "1"
    try:
        dpy = x11.XOpenDisplay(desktop.display.encode())
    finally:
        del os.environ["XKB_DISABLE"]
    assert dpy
    try:
        x11.XSync(dpy, 0)
        proc = desktop.spawn([PYTHON, HELPERS / "color_window.py", "probe-close", 100, 120, 200, 100, "2060d0"])
        window = desktop.wait_window("^probe-close$")
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("key", "alt+F4")
        wait_until(lambda: proc.poll() is not None, 10, what="the window closed by openbox's alt+F4")
        x11.XSync(dpy, 0)
        event = (ctypes.c_long * 24)()
        kinds = []
        while x11.XPending(dpy):
            x11.XNextEvent(dpy, event)
            kinds.append(ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0])
        # A keymap change while a test types makes openbox drop its key bindings for a moment.
        assert MAPPING_NOTIFY not in kinds
    finally:
        x11.XCloseDisplay(dpy)
