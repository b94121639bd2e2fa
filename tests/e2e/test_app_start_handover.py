"""What is handed to varnel_app while it starts reaches the settings page: sign-in callbacks and `varnel auth login`
sent from the moment the instance's socket appears, long before the page listens, arrive in the page in the order
they came and once each. Arrival is read from the page's own log line ("deeplink recv ..."), not from exit codes."""
import re

from harness import program, wait_until

RECEIVED = re.compile(r"deeplink recv varnel://auth/callback code:len=(\d+)")


def app_log(desktop) -> str:
    folder = desktop.home / ".local" / "state" / "com.varnel.app"
    return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))


def received(desktop) -> list[int]:
    """The callbacks the page received, in its order, by the length of their code."""
    return [int(n) for n in RECEIVED.findall(app_log(desktop))]


def callback(length: int) -> str:
    # Only the code's length reaches the log, so each callback is told by it.
    return f"varnel://auth/callback?code={'c' * length}"


def start_and_wait_for_socket(desktop):
    """Starts the instance (test mode off, so it listens) and returns as soon as its socket exists."""
    folder = desktop.root / "runtime" / "com.varnel.app"
    first = desktop.spawn([program("varnel_app")])
    wait_until(lambda: folder.is_dir() and any(folder.glob("*.sock")), 60, 0.002, "the instance socket")
    return first


def hand_over(desktop, *args: str) -> None:
    launch = desktop.spawn([program("varnel_app"), *args])
    assert launch.wait(timeout=60) == 0


def test_callbacks_sent_while_the_program_starts_reach_the_page_in_order_once_each(desktop):
    first = start_and_wait_for_socket(desktop)
    # One after the other from the first moment, so their order is known, then a burst all at once.
    in_order = list(range(1, 9))
    for length in in_order:
        hand_over(desktop, callback(length))
    burst = [desktop.spawn([program("varnel_app"), callback(length)]) for length in range(20, 32)]
    assert [launch.wait(timeout=60) for launch in burst] == [0] * len(burst)

    # Once the page listens and asked for what came before, a last callback: everything sent earlier is in by then.
    wait_until(lambda: "deeplink startup getCurrent" in app_log(desktop), 60, 0.1, "the page's start")
    hand_over(desktop, callback(99))
    wait_until(lambda: 99 in received(desktop), 30, 0.1, "the last callback in the page")

    got = received(desktop)
    assert got[: len(in_order)] == in_order
    assert sorted(got[len(in_order):-1]) == list(range(20, 32))
    assert got[-1] == 99
    assert first.poll() is None


def test_auth_login_right_after_start_asks_the_page_for_a_sign_in_once(desktop):
    start_and_wait_for_socket(desktop)
    done = desktop.run([program("varnel"), "auth", "login"], check=False, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    wait_until(lambda: "account: login authorize" in app_log(desktop), 60, 0.1, "the sign-in in the page")
    # A later callback (a refusal, so no code goes to the account service) arrives after the request, which the page
    # heard once.
    hand_over(desktop, "varnel://auth/callback?error=denied")
    wait_until(lambda: "deeplink recv varnel://auth/callback error=denied" in app_log(desktop), 30, 0.1,
               "the later callback in the page")
    assert app_log(desktop).count("account: login authorize") == 1


def test_the_first_launch_s_own_callback_reaches_the_page_once(desktop):
    # Started by the browser with the callback, no instance running: the start URL, then a later one.
    desktop.spawn([program("varnel_app"), callback(3)])
    wait_until(lambda: "deeplink startup getCurrent" in app_log(desktop), 60, 0.1, "the page's start")
    hand_over(desktop, callback(4))
    wait_until(lambda: 4 in received(desktop), 30, 0.1, "the later callback in the page")
    assert received(desktop) == [3, 4]
