#!/usr/bin/python3
"""Text recognition as the user waits for it: from the click on the overlay's recognition button to the text on the
CLIPBOARD (read back by xclip), in varnel_app on a 1920x1080 Xvfb screen, for a 1200x482 selection of 18 lines
of English prose at 16 px.

Each run starts the program afresh, shows the text, presses the capture hotkey, rests as a user selecting would
(--select-pause seconds, default 2), drags the selection and clicks the button: "first" is that first request after
start; "again" are the requests of later sessions of the same program. The recognised text is scored against the
text shown (the share of its characters matched, difflib), as a reader of the clipboard would find it.

While a recognition runs the overlay must keep answering: a key the page does not act on (F9) is pressed every
0.2 s and timed until the page reports it; the worst of these is the overlay's answer. The page's heartbeat is
late (and the watchdog ends the session) when that passes a second. The program runs as a user runs it: without
the test runner's OMP_THREAD_LIMIT.

usage: /usr/bin/python3 bench/ocr_latency.py [--build DIR] [--runs N] [--select-pause S] [--again N] [--before DIR]

--before DIR runs another build of the program (an earlier one) in turn with --build, run by run, and gives both.

Goal: at most 1.5 s for the first request after start, at most 1.0 s for later ones; the overlay answering within
a second throughout. The table has Flameshot's column, empty: it has no text recognition (its nearest action, the
copy of a selection, is timed by snip_vs_flameshot.py). The
program runs in test mode with covering overlays (as tests/e2e/test_overlay_tools.py drives it), which does not
change how it recognises text.
"""
from __future__ import annotations

import argparse
import difflib
import os
import re
import statistics
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

GOAL_FIRST_S = 1.5
GOAL_AGAIN_S = 1.0
PROBE_KEY = "F9"  # no key of the overlay's: the page only reports it
LINES = [
    "The licenses for most software and other practical works are designed",
    "to take away your freedom to share and change the works. By contrast,",
    "the GNU General Public License is intended to guarantee your freedom to",
    "share and change all versions of a program--to make sure it remains free",
    "software for all its users. We, the Free Software Foundation, use the",
    "GNU General Public License for most of our software; it applies also to",
    "any other work released this way by its authors. You can apply it to",
    "your programs, too. When we speak of free software, we are referring to",
    "freedom, not price. Our General Public Licenses are designed to make sure",
    "that you have the freedom to distribute copies of free software (and charge",
    "for them if you wish), that you receive source code or can get it if you",
    "want it, that you can change the software or use pieces of it in new free",
    "programs, and that you know you can do these things. To protect your",
    "rights, we need to prevent others from denying you these rights or asking",
    "you to surrender the rights. Therefore, you have certain responsibilities",
    "if you distribute copies of the software, or if you modify it.",
    "For example, if you distribute copies of such a program, whether",
    "gratis or for a fee, you must pass on to the recipients the same",
]
SELECTION = (0, 40, 1200, 482)  # x, y, width, height: the text's window, selected whole


def normalised(text: str) -> str:
    return " ".join(text.split())


class AnswerProbe:
    """Presses PROBE_KEY every 0.2 s on a thread of its own until stopped, each time waiting until the page reports
    the key; keeps the worst wait in seconds."""

    def __init__(self, app):
        self.app, self.worst, self.count = app, 0.0, 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def keys(self) -> int:
        return len([d for d in self.app.inputs("keydown") if d and d.get("key") == PROBE_KEY])

    def run(self) -> None:
        while not self.done.is_set():
            seen = self.keys()
            pressed = time.monotonic()
            self.app.desktop.xdotool("key", PROBE_KEY)
            while self.keys() <= seen and time.monotonic() - pressed < 30:
                time.sleep(0.01)
            self.worst = max(self.worst, time.monotonic() - pressed)
            self.count += 1
            self.done.wait(0.2)

    def stop(self) -> float:
        self.done.set()
        self.thread.join()
        return self.worst


def one_request(app, pause: float) -> tuple[float, float, float]:
    """Seconds from the click to the text on the clipboard, the share of the shown text recognised, and the
    overlay's worst answer meanwhile in seconds."""
    from harness import wait_until
    # The clipboard emptied first (xclip stays to serve it, so it is not waited for), so the text is this request's.
    app.desktop.spawn(["xclip", "-selection", "clipboard", "-i", "/dev/null"])
    wait_until(lambda: not app.clipboard_text(), 10, 0.05, "the clipboard emptied")
    app.snip(pointer=(900, 1060))
    time.sleep(pause)
    x, y, w, h = SELECTION
    app.select(x, y, x + w, y + h)
    count = len(app.inputs("ocr-result")) + 1
    app.click("ocr")
    clicked = time.monotonic()
    probe = AnswerProbe(app)
    try:
        text = wait_until(lambda: app.clipboard_text(), 120, 0.01, "the recognised text")
        took = time.monotonic() - clicked
    finally:
        answer = probe.stop()
    app.wait_input("ocr-result", count, timeout=30)
    # The session stays open after recognition: Escape drops the selection, a second one ends the session, and the
    # next one starts from rest.
    app.desktop.give_keyboard("^overlay$")

    def ended() -> bool:
        if not app.desktop.run(["xdotool", "search", "--name", "^overlay$"], check=False).stdout.split():
            return True
        app.desktop.xdotool("key", "Escape")
        return False
    wait_until(ended, 30, 0.5, "the session ended")
    expected = normalised(" ".join(LINES))
    score = difflib.SequenceMatcher(None, normalised(text), expected, autojunk=False).ratio()
    return took, score, answer


def program_times(root: Path) -> tuple[list[tuple[int, int]], int]:
    """(PNG encode ms, recognition ms) of each request, from the program's log, and how many times the watchdog
    ended a session."""
    times = []
    watchdog = 0
    for log in sorted(root.rglob("app.log*")):
        for line in log.read_text(errors="replace").splitlines():
            if "ocr: recognized and copied" in line:
                found = re.search(r"encode_ms\D+(\d+).*recognize_ms\D+(\d+)", line)
                if found:
                    times.append((int(found[1]), int(found[2])))
            watchdog += "watchdog: renderer heartbeat stale" in line
    return times, watchdog


def measure(build: str, env: dict, args, into: dict) -> None:
    """One run of the program of `build` with `env`: its first request and args.again later ones, into the lists of
    `into`."""
    import harness
    from harness import Desktop
    from test_overlay_tools import OverlayApp

    harness.BUILD_DIR = Path(build)
    with Desktop(width=1920, height=1080) as desktop:
        # The selection as far right as it fits, clear of the settings window as far as its width allows.
        app = OverlayApp(desktop, 1920 - 20 - SELECTION[2], env=env)
        # The prose at 16 px, the settings window left of it.
        app.show_text("prose", *SELECTION, size=16, lines=LINES)
        answers = []
        for i in range(1 + args.again):
            took, score, answer = one_request(app, args.select_pause)
            into["first" if i == 0 else "again"].append(took)
            into["scores"].append(score)
            into["again_scores" if i else "first_scores"].append(score)
            answers.append(answer)
        into["answers"].extend(answers)
        app.proc.terminate()
        inside, stale = program_times(desktop.root)
        into["engine"].extend(inside[1:])  # the later requests': the first also waits for the engine to load
        into["watchdogs"] += stale
    print(f"{into['name']} (load {os.getloadavg()[0]:.1f}): first {into['first'][-1]:.2f} s, later "
          f"{', '.join(f'{t:.2f}' for t in into['again'][len(into['again']) - args.again:])} s; in the program: "
          f"{', '.join(f'{e} + {r} ms' for e, r in inside)} (PNG encode + recognition); "
          f"overlay's worst answer {max(answers) * 1000:.0f} ms", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(HERE.parent / "build"))
    parser.add_argument("--before", default="", help="an earlier build, run in turn with --build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--again", type=int, default=3, help="later requests in each run")
    parser.add_argument("--select-pause", type=float, default=2.0)
    args = parser.parse_args()
    os.environ["VARNEL_BUILD_DIR"] = args.build
    os.environ.pop("OMP_THREAD_LIMIT", None)  # as a user runs it, not as the test runner does
    builds = ([("before", args.before, {})] if args.before else []) + [
        ("this build" if args.before else "run", args.build, {})]
    results = {name: {"name": name, "first": [], "again": [], "scores": [], "first_scores": [], "again_scores": [],
                      "answers": [], "engine": [], "watchdogs": 0} for name, _, _ in builds}
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start")
    for _ in range(args.runs):
        for name, build, env in builds:
            measure(build, env, args, results[name])

    def cell(values: list[float]) -> str:
        if not values:
            return "-"
        q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        return f"{statistics.median(values):.2f} s ({q[0]:.2f}-{q[2]:.2f})"

    def score_cell(values: list[float]) -> str:
        return f"{statistics.median(values):.2%} (worst {min(values):.2%})" if values else "-"

    def goal(values: list[float], limit: float) -> str:
        return f"<= {limit} s: {'met' if values and statistics.median(values) <= limit else 'missed'}"

    print()
    names = [name for name, _, _ in builds]
    pair = len(names) == 2  # two variants side by side: their ratio too
    print("| request | " + " | ".join(f"{n}: click to text on the clipboard, median (quartiles)" for n in names)
          + (f" | {names[0]} / {names[1]}" if pair else "") + " | flameshot gui | goal |")
    print("| --- " * (len(names) + 3 + (1 if pair else 0)) + "|")
    for label, key, limit in ((f"first after start ({args.select_pause:g} s selecting)", "first", GOAL_FIRST_S),
                              ("later", "again", GOAL_AGAIN_S)):
        cells = [cell(results[n][key]) for n in names]
        ratio = ""
        if pair and results[names[0]][key] and results[names[1]][key]:
            ratio = f" | {statistics.median(results[names[0]][key]) / statistics.median(results[names[1]][key]):.2f}"
        print(f"| {label} | " + " | ".join(cells) + ratio + " | — (no text recognition) | "
              f"{goal(results[names[-1]][key], limit)} |")
    for n in names:
        r = results[n]
        if r["engine"]:
            print(f"\n{n}, later requests in the program (median): PNG encode "
                  f"{statistics.median(e for e, _ in r['engine']):.0f} ms, recognition "
                  f"{statistics.median(x for _, x in r['engine']):.0f} ms")
        print(f"{n}: overlay's answer to a key while recognising: worst {max(r['answers']) * 1000:.0f} ms, median of "
              f"the worst of each request {statistics.median(r['answers']) * 1000:.0f} ms; sessions ended by the "
              f"watchdog: {r['watchdogs']}; text recognised: {statistics.median(r['scores']):.1%} of the characters "
              f"(median; worst {min(r['scores']):.1%}; first requests {score_cell(r['first_scores'])}, later "
              f"{score_cell(r['again_scores'])})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
