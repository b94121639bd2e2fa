"""Drawing memory goes with the windows: the shared-memory pools cairo uploads a window's pictures to the X server
through (sized for the largest upload, kept per X connection) leave the program a while after the windows that
made them are destroyed, instead of staying for the rest of its life."""
from harness import wait_until
from snip_session_support import SnipApp, window_ids


def shared_segments_kib(pid: int) -> int:
    """The size of the System V shared-memory segments the process has attached (cairo's upload pools)."""
    total = 0
    attached = False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                attached = "SYSV" in line
            elif attached and head == "Size:":
                total += int(line.split()[1])
    return total


def test_idle_upload_pools_leave_after_the_session(desktop):
    # The overlay stays until the watchdog ends the session, so the pools its painted window used are seen.
    app = SnipApp(desktop, env={"E2E_WATCHDOG_STALL": "1", "E2E_WATCHDOG_MS": "4000"})
    app.snip()
    app.wait("overlay-revealed")
    seen = []

    def session_ended() -> bool:
        seen.append(shared_segments_kib(app.proc.pid))
        return bool(app.events("watchdog-force-finish"))

    wait_until(session_ended, 30, 0.05, "the watchdog ending the session")
    during = max(seen)
    assert during > 0
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")
    # Pools still holding a live image (other windows') stay; the large ones no image uses any more go.
    wait_until(lambda: shared_segments_kib(app.proc.pid) <= during // 2, 30, 0.2, "the idle upload pools given back")
    # A later session draws as before.
    app.snip()
    assert len(app.wait_count("overlay-revealed", 2)) == 2
    assert app.alive()
