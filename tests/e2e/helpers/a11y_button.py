"""Prints the screen centre "x y" of a showing button whose accessible name is argv[1], in any application on the
session's accessibility bus; prints nothing when there is none. With a second argument "any", an element of any role
(a page's control, say). A test clicks a dialog's button where it is drawn, whatever the theme and the fonts make of
the dialog's layout."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON}


def showing(node) -> bool:
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def find(node, name: str, any_role: bool, depth: int = 0):
    if node is None or depth > 60:
        return None
    try:
        if (any_role or node.get_role() in BUTTON_ROLES) and node.get_name() == name and showing(node):
            return node
        count = node.get_child_count()
    except Exception:  # a node that went away while we looked
        return None
    for i in range(count):
        try:
            found = find(node.get_child_at_index(i), name, any_role, depth + 1)
        except Exception:
            found = None
        if found is not None:
            return found
    return None


def main() -> None:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        button = find(desktop.get_child_at_index(i), sys.argv[1], sys.argv[2:] == ["any"])
        if button is not None:
            box = button.get_extents(Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                print(box.x + box.width // 2, box.y + box.height // 2)
                return


if __name__ == "__main__":
    main()
