"""The element query of the capture shim against a real GTK application on a real accessibility bus."""
import json
import time

from harness import HELPERS, PYTHON, program, wait_until


def ax(desk, x, y):
    out = desk.run([program("capture_probe"), "ax", x, y], timeout=30)
    return json.loads(out.stdout.decode())


def center(rect):
    return rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2


def as_tuple(rect):
    return (rect["x"], rect["y"], rect["width"], rect["height"])


def start_widgets(desk):
    proc = desk.spawn([PYTHON, HELPERS / "widgets_window.py", "widgets", 400, 200], stdout=-1)
    line = proc.stdout.readline().decode()
    assert line, "the widgets window did not report its layout"
    return json.loads(line)


def test_finds_label_entry_and_button_with_their_roles_and_rectangles(desktop_factory):
    desk = desktop_factory(session_bus=True)
    layout = start_widgets(desk)

    # The application registers on the accessibility bus shortly after it maps.
    x, y = center(layout["button"])
    result = wait_until(lambda: (r := ax(desk, x, y))["result"] > 0 and r, 20, 0.2, "elements at the button")
    elements = [(e["label"], (int(e["x"]), int(e["y"]), int(e["width"]), int(e["height"])))
                for e in result["elements"]]
    assert elements[0][0] == "Window"  # the walk starts at the window holding the point
    assert ("Text", as_tuple(layout["label"])) in elements
    assert ("Edit", as_tuple(layout["entry"])) in elements
    assert ("Button", as_tuple(layout["button"])) in elements
    assert result["result"] == len(result["elements"])

    # Any point of the same window gives the same walk.
    assert ax(desk, *center(layout["label"]))["elements"] == result["elements"]


def test_nothing_under_the_point(desktop_factory):
    desk = desktop_factory(session_bus=True)
    layout = start_widgets(desk)
    wait_until(lambda: ax(desk, *center(layout["entry"]))["result"] > 0, 20, 0.2, "the application on the bus")
    assert ax(desk, 5, 5) == {"result": -2, "elements": []}


def test_without_an_accessibility_bus(desktop):
    desktop.spawn([PYTHON, HELPERS / "shim_window.py", "plain", 100, 100, 200, 100, "ffffff"])
    desktop.wait_pixel(150, 150, (255, 255, 255))
    assert ax(desktop, 150, 150) == {"result": -1, "elements": []}


def test_a_hanging_accessibility_service_times_out(desktop_factory):
    desk = desktop_factory(session_bus=True)
    service = desk.spawn([PYTHON, HELPERS / "hung_a11y_bus.py"], stdout=-1)
    assert service.stdout.readline().decode().strip() == "ready"
    # The window itself must not wait for the hanging service.
    desk.spawn([PYTHON, HELPERS / "shim_window.py", "plain", 100, 100, 200, 100, "ffffff"], env={"NO_AT_BRIDGE": "1"})
    desk.wait_pixel(150, 150, (255, 255, 255))
    start = time.monotonic()
    assert ax(desk, 150, 150) == {"result": -3, "elements": []}
    assert time.monotonic() - start < 10
