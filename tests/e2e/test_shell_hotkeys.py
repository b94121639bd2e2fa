"""Global hotkeys under a real X server: grabs, presses from XTest, keys held by another program, and
settings_save's hotkey rollback."""
import time

from harness import wait_until
from shell_support import ShellHost, default_settings, key_grabber, read_json_line


def settle():
    time.sleep(0.6)


def test_each_press_dispatches_its_action_once(desktop):
    host = ShellHost(desktop)
    assert host.wait("hotkeys")["ok"] is True
    desktop.xdotool("key", "F1")
    host.wait_count("dispatched", 1)
    settle()
    assert host.dispatched() == ["snip"]

    desktop.xdotool("key", "F3")
    desktop.xdotool("key", "shift+F3")
    desktop.xdotool("key", "alt+shift+x")
    host.wait_count("dispatched", 4)
    settle()
    assert host.dispatched() == ["snip", "pin", "toggle-pins", "toggle-click-through"]

    # Held past the keyboard's auto-repeat delay, then released: still one action.
    desktop.xdotool("keydown", "F3")
    time.sleep(1.5)
    desktop.xdotool("keyup", "F3")
    host.wait_count("dispatched", 5)
    settle()
    assert host.dispatched()[4:] == ["pin"]

    # Shift let go before F3, as xdotool's shift+F3 does, and F3 held past the auto-repeat delay: its repeats come
    # without Shift and are still the press of Shift+F3, not presses of F3. The F1 after it is handled after them.
    desktop.xdotool("keydown", "shift+F3")
    desktop.xdotool("keyup", "shift")
    time.sleep(1.5)
    desktop.xdotool("keyup", "F3")
    desktop.xdotool("key", "F1")
    host.wait_count("dispatched", 7)
    settle()
    assert host.dispatched()[5:] == ["toggle-pins", "snip"]


def test_hotkeys_work_with_caps_lock_and_num_lock_on(desktop):
    host = ShellHost(desktop)
    desktop.xdotool("key", "Caps_Lock")
    desktop.xdotool("key", "Num_Lock")
    desktop.xdotool("key", "F1")
    desktop.xdotool("key", "alt+shift+x")
    host.wait_count("dispatched", 2)
    settle()
    assert host.dispatched() == ["snip", "toggle-click-through"]


def test_key_held_by_another_program_fails_with_that_key_and_leaves_nothing_grabbed(desktop):
    grabber, outcome = key_grabber(desktop, "Shift+F3")
    assert outcome == {"Shift+F3": "grabbed"}
    host = ShellHost(desktop)
    result = host.wait("hotkeys")
    assert result["ok"] is False
    assert result["error"] == 'RegisterFailed("Shift+F3")'
    # F1 and F3, registered before the refusal, were released again: another client can take them now.
    _, later = key_grabber(desktop, "F1", "F3")
    assert later == {"F1": "grabbed", "F3": "grabbed"}
    desktop.xdotool("key", "F1")
    settle()
    assert host.dispatched() == []
    assert host.alive()


def test_duplicate_save_answers_the_sentence_and_keeps_the_previous_keys(desktop):
    host = ShellHost(desktop)
    answer = host.save(default_settings(pin="F3", togglePins="f3"))
    assert answer == {"ok": False, "error": "Hotkeys must not be duplicated"}
    german = dict(default_settings(pin="Alt+Shift+X", toggleClickThrough="shift+alt+x"), language="de")
    assert host.save(german) == {"ok": False, "error": "Tastenkürzel dürfen nicht doppelt vergeben werden"}
    assert not host.config.exists()

    desktop.xdotool("key", "F1")
    desktop.xdotool("key", "shift+F3")
    host.wait_count("dispatched", 2)
    settle()
    assert host.dispatched() == ["snip", "toggle-pins"]


def test_save_with_a_key_held_elsewhere_rolls_back_to_the_previous_keys(desktop):
    key_grabber(desktop, "Control+F12")
    host = ShellHost(desktop)
    answer = host.save(dict(default_settings(pin="Control+F12"), language="zh-CN"))
    assert answer == {"ok": False, "error": "无法注册快捷键: Control+F12"}
    desktop.xdotool("key", "F3")
    host.wait_count("dispatched", 1)
    settle()
    assert host.dispatched() == ["pin"]


def test_saved_accelerators_of_the_recorder_work(desktop):
    host = ShellHost(desktop)
    answer = host.save(default_settings(snip="Control+ArrowUp", pin="Shift+!", togglePins="Super+Space",
                                        toggleClickThrough="Control+Alt+Shift+F10"))
    assert answer["ok"] is True, answer
    assert answer["config"]["hotkeys"]["snip"] == "Control+ArrowUp"
    assert host.config.exists()
    desktop.xdotool("key", "F1")  # the old key is no longer grabbed
    for keys in ("ctrl+Up", "shift+1", "super+space", "ctrl+alt+shift+F10"):
        desktop.xdotool("key", keys)
    host.wait_count("dispatched", 4)
    settle()
    assert host.dispatched() == ["snip", "pin", "toggle-pins", "toggle-click-through"]


def test_hotkeys_follow_their_keys_to_other_key_codes(desktop):
    host = ShellHost(desktop)
    assert host.wait("hotkeys")["ok"] is True
    # F3 leaves its key (69) for another (118), and the old key now types F13, which is no hotkey.
    desktop.run(["xmodmap", "-e", "keycode 69 = F13", "-e", "keycode 118 = F3"])
    wait_until(lambda: host.log_text().count("hotkey follows the keymap") >= 2, 10, 0.05,
               what="F3 and Shift+F3 grabbed on their new key")
    follows = [line for line in host.log_text().splitlines() if "hotkey follows the keymap" in line]
    assert all("keycode=118" in line for line in follows), follows
    desktop.xdotool("key", "F13")
    desktop.xdotool("key", "F3")
    desktop.xdotool("key", "shift+F3")
    desktop.xdotool("key", "F1")
    host.wait_count("dispatched", 3)
    settle()
    assert host.dispatched() == ["pin", "toggle-pins", "snip"]


def test_hotkey_whose_new_key_is_held_elsewhere_is_logged_and_runs_nothing(desktop):
    # Another program holds Shift+F4. F4 becomes the shifted level of the key under F3's new place, so that
    # program's grab stays as it is while Shift+F3 moves onto it.
    grabber, outcome = key_grabber(desktop, "Shift+F4")
    assert outcome == {"Shift+F4": "grabbed"}
    host = ShellHost(desktop)
    assert host.wait("hotkeys")["ok"] is True
    desktop.run(["xmodmap", "-e", "keycode 69 = F13", "-e", "keycode 70 = F3 F4"])

    def moved():
        lines = host.log_text().splitlines()
        lost = [line for line in lines if "hotkey lost with the keymap" in line and "no key for" not in line]
        follows = [line for line in lines if "hotkey follows the keymap" in line]
        return (lost, follows) if lost and follows else None

    lost, follows = wait_until(moved, 10, 0.05, what="both F3 hotkeys handled")
    assert all('accelerator="Shift+F3"' in line and "held by another program" in line for line in lost), lost
    assert all('accelerator="F3"' in line and "keycode=70" in line for line in follows), follows
    desktop.xdotool("key", "shift+F3")
    desktop.xdotool("key", "F3")
    desktop.xdotool("key", "F1")
    host.wait_count("dispatched", 2)
    settle()
    assert host.dispatched() == ["pin", "snip"]
    assert read_json_line(grabber) == {"event": "pressed", "accelerator": "Shift+F4"}
