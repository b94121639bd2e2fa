#!/usr/bin/env python3
"""Hand-overs during start: how many sign-in callbacks and `varnel auth login` requests sent to varnel_app from the
moment its single-instance socket appears reach the settings page, and whether each arrives once and in order.

Arrival is the page's own log line ("deeplink recv ..." for a callback, "login authorize" for a sign-in request),
not the exit code of the launch that carried it. Each run starts the program on a private Xvfb screen. Callback runs
send single callbacks at fixed delays after the socket appears (one launch each, each once the one before has
been taken, so that their order is known) and two bursts of launches (the first when the socket appears, the
second a second later); each callback is told apart by the length of its code,
the only part of it the page logs. Login runs send one `varnel auth login` at a delay. After everything, a last
callback is sent once the page has started; when it has arrived, whatever was going to arrive has.

usage: bench/callback_arrival.py [--app NAME=BUILD_DIR ...] [--runs 3] [--burst 100] [--only callbacks|login]
  (default: build; give two --app to compare builds side by side; BUILD_DIR is a build folder or an installed
  prefix)
"""
from __future__ import annotations

import argparse
import re
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402

SINGLE_DELAYS = [0.0, 0.2, 0.5, 1.0, 1.5, 3.0]
LOGIN_DELAYS = [0.0, 0.3, 0.5, 1.0]
LAST = 250
LOGIN_PATIENCE = 15.0  # seconds after the last callback arrived
RECEIVED = re.compile(r"deeplink recv varnel://auth/callback code:len=(\d+)")


def exe(build: Path, name: str) -> str:
    """A program of a build folder, or of an installed prefix."""
    built = build / "programs" / name
    return str(built if built.exists() else build / "bin" / name)


def callback(length: int) -> str:
    return f"varnel://auth/callback?code={'c' * length}"


def log_text(env: dict) -> str:
    folder = Path(env["XDG_STATE_HOME"]) / "com.varnel.app"
    return "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("app.log.*")))


def start_instance(build: Path, env: dict) -> tuple:
    sockets = Path(env["XDG_RUNTIME_DIR"]) / "com.varnel.app"
    begin = time.monotonic()
    first = bl.spawn([exe(build, "varnel_app")], env)
    bl.wait_until(lambda: sockets.is_dir() and any(sockets.glob("*.sock")), 60, "the instance socket", 0.002)
    return first, time.monotonic(), time.monotonic() - begin


def finish(build: Path, env: dict, launches: list) -> None:
    """Waits for every launch, then sends the last callback once the page has started and waits for it."""
    for launch in launches:
        launch.wait(60)
    bl.wait_until(lambda: "deeplink startup getCurrent" in log_text(env), 60, "the page's start", 0.05)
    bl.spawn([exe(build, "varnel_app"), callback(LAST)], env).wait(60)
    bl.wait_until(lambda: str(LAST) in RECEIVED.findall(log_text(env)), 60, "the last callback", 0.05)


def callback_run(build: Path, burst: int) -> dict:
    app = exe(build, "varnel_app")
    with tempfile.TemporaryDirectory(prefix="varnel-callback-bench-") as tmp, \
            bl.x_session(1280, 800, Path(tmp)) as (env, _display):
        first, at, socket_after = start_instance(build, env)
        try:
            # The single callbacks one after the other (each once the one before was taken), so their order is
            # known; the bursts beside them, all at once.
            def chain() -> None:
                for i, delay in enumerate(SINGLE_DELAYS):
                    while time.monotonic() < at + delay:
                        time.sleep(0.001)
                    bl.spawn([app, callback(i + 1)], env).wait(60)
            singles_sent = threading.Thread(target=chain)
            singles_sent.start()
            launches = []
            for delay, lengths in ((0.0, range(10, 10 + burst)), (1.0, range(10 + burst, 10 + 2 * burst))):
                while time.monotonic() < at + delay:
                    time.sleep(0.001)
                launches += [bl.spawn([app, callback(n)], env) for n in lengths]
            singles_sent.join()
            finish(build, env, launches)
            got = [int(n) for n in RECEIVED.findall(log_text(env))]
        finally:
            bl.stop(first)
    singles = [got.count(i + 1) for i in range(len(SINGLE_DELAYS))]
    arrived_singles = [i + 1 for i in range(len(SINGLE_DELAYS)) if singles[i]]
    order = [n for n in got if n in arrived_singles]
    bursts = [range(10, 10 + burst), range(10 + burst, 10 + 2 * burst)]
    return {
        "socket": socket_after,
        "singles": singles,
        "singles_in_order": order == sorted(order),
        "bursts": [sum(1 for n in got if n in b) for b in bursts],
        "burst_duplicates": sum(max(0, got.count(n) - 1) for b in bursts for n in b),
    }


def login_run(build: Path, delay: float) -> int:
    with tempfile.TemporaryDirectory(prefix="varnel-login-bench-") as tmp, \
            bl.x_session(1280, 800, Path(tmp)) as (env, _display):
        first, at, _ = start_instance(build, env)
        try:
            while time.monotonic() < at + delay:
                time.sleep(0.001)
            login = bl.spawn([exe(build, "varnel"), "auth", "login"], env)
            finish(build, env, [login])
            # The page asks the account code for a login address before it logs the request: give it time.
            try:
                bl.wait_until(lambda: "login authorize" in log_text(env), LOGIN_PATIENCE, "the sign-in request", 0.05)
            except TimeoutError:
                pass
            return log_text(env).count("login authorize")
        finally:
            bl.stop(first)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", action="append", default=[], help="NAME=BUILD_DIR of a build to measure")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--burst", type=int, default=100)
    parser.add_argument("--only", choices=("callbacks", "login"), help="run one of the two tables only")
    args = parser.parse_args()
    apps = [(n, Path(p)) for n, p in (a.split("=", 1) for a in args.app)] or [("build", bl.SOURCE / "build")]
    missing = bl.missing_tool(("Xvfb", "dbus-daemon"))
    if missing:
        print(f"callback_arrival: {missing} is not installed", file=sys.stderr)
        return 2
    if args.only != "login":
        delays = ", ".join(f"{d:g}" for d in SINGLE_DELAYS)
        print(f"| build | run | socket after start | single callbacks from +{delays} s (times arrived) | in order | "
              f"bursts of {args.burst} at +0 s / +1 s (arrived) | duplicates |")
        print("|---|---|---|---|---|---|---|")
        for name, build in apps:
            for run in range(args.runs):
                r = callback_run(build, args.burst)
                print(f"| {name} | {run + 1} | {r['socket']:.2f} s | {' '.join(map(str, r['singles']))} | "
                      f"{'yes' if r['singles_in_order'] else 'no'} | {r['bursts'][0]} / {r['bursts'][1]} | "
                      f"{r['burst_duplicates']} |", flush=True)
        print()
    if args.only != "callbacks":
        print("| build | `varnel auth login` at | sign-in requests heard by the page (of 1 each) |")
        print("|---|---|---|")
        for name, build in apps:
            for delay in LOGIN_DELAYS:
                heard = [login_run(build, delay) for _ in range(args.runs)]
                print(f"| {name} | +{delay:g} s | {' '.join(map(str, heard))} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
