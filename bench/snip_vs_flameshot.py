#!/usr/bin/env python3
"""What a user waits for in a capture, measured where the user sees it, on the running varnel_app (outside test mode)
against a running Flameshot daemon with `flameshot gui`, both on the same Xvfb screen under openbox, runs
interleaved (varnel, flameshot, varnel, ...):

- hotkey to dimmed frozen screen: the snip hotkey pressed through XTest (Flameshot: `flameshot gui` started) to
  the root window's pixels at a handful of sample points all showing the frozen screen dimmed; any sample seen
  meanwhile that is neither the scene nor darker than it (a blank light window) counts as a blank frame;
- copy: Enter on a dragged selection to the CLIPBOARD owner changing, checked to offer image/png;
- paste: the same copy read back whole as a paste reads it: a separate X client (xclip -o -t image/png) started as
  soon as the CLIPBOARD owner changes, timed from the key to the last byte of the PNG, which must be a whole PNG of
  the selection's size that decodes (PIL) to the screen's pixels there (the screen read by ImageMagick's import);
  "paste again" times the same read once more, the transfer alone (the PNG made by then), so the difference of the
  two is what the first paste waited for the encoding;
- quick save: Ctrl+Shift+S (Flameshot: Ctrl+S with a fixed save path) to a complete PNG file (its IEND there);
- memory: varnel_app's own memory (RssAnon + RssShmem) before and after a series of mixed captures (overlay
  cancelled, copy, quick save), after a rest.

usage: bench/snip_vs_flameshot.py [--build DIR] [--runs N] [--sizes 1920x1080,3840x2160] [--kinds desktop,photo]
                                  [--memory N] [--no-peer] [--measures overlay,copy,paste,save] [--compositor]
                                  [--at-rest] [--cores 4,5]

--at-rest leaves each tool 7 s of rest before each of its captures (the other tool's capture runs meanwhile), as a
user presses the hotkey: the program gives back what it kept for a capture soon after; without it, 1 s.
--cores pins both tools and everything they start to those cores (taskset), so both share the same ones on a
busy machine (the X server and the bench's own polling are left free).

Goals: hotkey to dimmed frozen screen <= 150 ms at 1080p and <= 350 ms at 4K and faster than the peer; at rest
<= 100 ms at 1080p and <= 250 ms at 4K, 3x the peer; copy <= 100 ms at 1080p and <= 300 ms at 4K; the pasted PNG
read whole <= 60 ms at 1080p and <= 150 ms at 4K on 4 cores; quick save of a 4K photo <= 500 ms; memory back within
30 MiB.
"""
from __future__ import annotations

import argparse
import ctypes
import io
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import benchlib as bl  # noqa: E402
from capture_vs_tools import SCENE, SYSTEM_PYTHON, make_photo  # noqa: E402
from root_pixels import RootPixels  # noqa: E402

PAUSE = 1.0  # seconds of rest between two captures
PIN: list[str] = []  # taskset's words that pin both tools (and all they start) to the same cores, or none
REST = 7.0  # at rest: seconds since the same tool's last capture, more than the 5 s after which it gives back buffers


def sample_points(pixels: RootPixels, width: int, height: int) -> list[tuple[int, int, tuple[int, int, int]]]:
    """Up to 9 points spread over the screen whose colour is bright enough to see a dim: (x, y, colour)."""
    points = []
    for fy in (0.2, 0.35, 0.5, 0.65, 0.8):
        for fx in (0.15, 0.3, 0.45, 0.6, 0.75, 0.9):
            px, py = int(width * fx), int(height * fy)
            colour = pixels.at(px, py)
            if sum(colour) >= 120:
                points.append((px, py, colour))
    return points[:: max(1, len(points) // 9)][:9]


def dimmed(colour, original) -> bool:
    return sum(colour) <= 0.8 * sum(original) and all(c <= o + 4 for c, o in zip(colour, original))


def blank(colour, original) -> bool:
    return not dimmed(colour, original) and sum(colour) > sum(original) + 60


def wait_dimmed(pixels: RootPixels, points, timeout: float = 30) -> tuple[float, int]:
    """Monotonic time when every sample point shows the screen dimmed, and how many polls saw a blank frame."""
    deadline = time.monotonic() + timeout
    blanks = 0
    while time.monotonic() < deadline:
        seen = [pixels.at(px, py) for px, py, _ in points]
        at = time.monotonic()
        if any(blank(c, o) for c, (_, _, o) in zip(seen, points)):
            blanks += 1
        if all(dimmed(c, o) for c, (_, _, o) in zip(seen, points)):
            return at, blanks
    raise TimeoutError("the dimmed frozen screen never showed")


def wait_restored(pixels: RootPixels, points, timeout: float = 15) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if all(sum(abs(a - b) for a, b in zip(pixels.at(px, py), o)) < 12 for px, py, o in points):
            return
        time.sleep(0.02)
    raise TimeoutError("the screen did not come back")


def wait_selected(pixels: RootPixels, points, x0: int, y0: int, x1: int, y1: int, timeout: float = 30) -> None:
    """Until most sample points inside the selection show the screen undimmed again (a tool's panel may cover
    some)."""
    inside = [(px, py, o) for px, py, o in points if x0 + 8 < px < x1 - 8 and y0 + 8 < py < y1 - 8]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        clear = sum(1 for px, py, o in inside if sum(abs(a - b) for a, b in zip(pixels.at(px, py), o)) < 12)
        if clear * 2 >= len(inside):
            return
        time.sleep(0.01)
    raise TimeoutError("the selection never showed")


def show_narrow_scene(kind: str, photo: Path, env: dict) -> subprocess.Popen:
    """The scene over 80 % of the screen's width, on a light root window."""
    subprocess.run(["xsetroot", "-solid", "#c8c8d8"], env=env, check=True)
    scene = bl.spawn([SYSTEM_PYTHON, str(SCENE), kind, str(photo), "0.8"], env, stdout=subprocess.PIPE, text=True)
    if scene.stdout.readline().strip() != "ready":
        raise RuntimeError("the desktop scene did not start")
    return scene


def leave_desktop_free(x: bl.XWatch, width: int, height: int) -> None:
    """Parks the pointer on the free part of the screen: with the pointer over no window, the overlay highlights
    nothing and shows the whole screen dimmed."""
    x.xtst.XTestFakeMotionEvent(x.dpy, -1, width * 9 // 10, height // 2, 0)
    x.x11.XFlush(x.dpy)
    time.sleep(1)


def write_configs(env: dict, saves: Path) -> None:
    folder = Path(env["XDG_CONFIG_HOME"]) / "varnel_app"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(json.dumps({"behavior": {"historyCount": 0},
                                                   "output": {"quickSavePath": str(saves / "varnel" / "shot.png")}}))
    (saves / "varnel").mkdir(parents=True, exist_ok=True)
    (saves / "flameshot").mkdir(parents=True, exist_ok=True)
    peer = Path(env["XDG_CONFIG_HOME"]) / "flameshot"
    peer.mkdir(parents=True, exist_ok=True)
    (peer / "flameshot.ini").write_text(
        "[General]\nsavePath=" + str(saves / "flameshot") + "\nsavePathFixed=true\nshowStartupLaunchMessage=false\n"
        "showHelp=false\nshowDesktopNotification=false\ndisabledTrayIcon=true\ncheckForUpdates=false\n"
        "showSidePanelButton=false\nstartupLaunch=false\n")


def start_varnel(app: Path, env: dict, display: str) -> subprocess.Popen:
    proc = bl.spawn(PIN + [str(app)], env)
    window = bl.wait_until(lambda: bl.find_windows(env, "^Varnel$"), 60, "the settings window")[0]
    bl.close_window(display, window)  # the app at rest in the tray, as a user has it
    bl.wait_until(lambda: not bl.find_windows(env, "^Varnel$"), 10, "the settings window to hide")
    return proc


class Tool:
    """One of the two tools: how to open its capture screen."""

    def __init__(self, name: str, x: bl.XWatch, env: dict, app: Path | None = None):
        self.name, self.x, self.env, self.app = name, x, env, app
        self.client = None

    def open(self) -> float:
        if self.name == "varnel":
            return self.x.key("F1")
        start = time.monotonic()
        self.client = bl.spawn(PIN + ["flameshot", "gui"], self.env)
        return start

    def done(self) -> None:
        if self.client is not None:
            try:
                self.client.wait(10)
            except subprocess.TimeoutExpired:
                bl.stop(self.client)
            self.client = None


def chord(x: bl.XWatch, *keys: str) -> float:
    codes = [x.x11.XKeysymToKeycode(x.dpy, x.x11.XStringToKeysym(k.encode())) for k in keys]
    start = time.monotonic()
    for code in codes:
        x.xtst.XTestFakeKeyEvent(x.dpy, code, 1, 0)
    for code in reversed(codes):
        x.xtst.XTestFakeKeyEvent(x.dpy, code, 0, 0)
    x.x11.XFlush(x.dpy)
    return start


def offers_png(env: dict) -> bool:
    targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                             capture_output=True, text=True, timeout=20).stdout.split()
    return "image/png" in targets


def png_size(data: bytes) -> tuple[int, int] | None:
    """Width and height of a whole PNG (signature, IHDR first, IEND last); None for anything else."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR" or data[-8:-4] != b"IEND":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def complete_png(folder: Path, before: set[str]) -> Path | None:
    for path in folder.iterdir():
        if path.name in before or path.suffix.lower() != ".png":
            continue
        try:
            data = path.read_bytes()
        except OSError:
            continue
        if data.startswith(b"\x89PNG") and data[-12:-8] == b"\0\0\0\0" and data[-8:-4] == b"IEND":
            return path
    return None


def find_copy_button(pixels: RootPixels, x0: int, x1: int, top: int) -> tuple[int, int]:
    """The left edge and middle row of the overlay toolbar's blue Copy button, above the selection's top."""
    def blue(x: int, y: int) -> bool:
        r, g, b = pixels.at(x, y)
        return r < 60 and 75 < g < 120 and 170 < b < 215

    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        for y in range(top - 20, max(0, top - 44), -6):
            for x in range(x0, x1, 3):
                # The button is a tall block of blue; the width slider's track is a thin line of it.
                if blue(x, y) and blue(x, y - 7) and blue(x, y + 7) and blue(x + 20, y):
                    return x, y
        time.sleep(0.2)
    raise RuntimeError("no toolbar Copy button above the selection")


def screen_image(env: dict):
    """The whole screen as an independent reader sees it (ImageMagick's import, decoded by PIL), RGB."""
    png = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True, check=True,
                         timeout=60).stdout
    with Image.open(io.BytesIO(png)) as image:
        return image.convert("RGB")


def shows_screen(data: bytes, screen, x0: int, y0: int) -> bool:
    """Whether a PNG decodes (PIL) to the screen's pixels at (x0, y0), a pixel or two either way (where a
    selection's edge falls)."""
    try:
        with Image.open(io.BytesIO(data)) as image:
            pasted = image.convert("RGB")
    except (OSError, ValueError):
        return False
    w, h = pasted.size
    want = pasted.tobytes()
    return any(screen.crop((x0 + dx, y0 + dy, x0 + dx + w, y0 + dy + h)).tobytes() == want
               for dy in range(-2, 3) for dx in range(-2, 3))


def p95(samples: list[float]) -> str:
    return f"{statistics.quantiles(samples, n=20, method='inclusive')[18]:.1f}" if len(samples) >= 2 else "-"


def one_run(tool: Tool, what: str, pixels: RootPixels, points, width: int, height: int, saves: Path,
            screen=None) -> dict:
    x = tool.x
    x.drain()
    start = tool.open()
    shown, blanks = wait_dimmed(pixels, points)
    out = {"shown": (shown - start) * 1000, "blanks": blanks}
    time.sleep(0.4)
    if what == "overlay":
        x.key("Escape")
    else:
        x.drag(width // 8, height // 8, width * 7 // 8, height * 7 // 8)
        x.xtst.XTestFakeMotionEvent(x.dpy, -1, width * 9 // 10, height // 2, 0)  # the pointer back where it rests
        # As a user does: the key once the selection shows (a key sent sooner may reach a busy page before the
        # drag does).
        wait_selected(pixels, points, width // 8, height // 8, width * 7 // 8, height * 7 // 8)
        time.sleep(0.4)
        x.drain()
        if what == "pin":
            # The toolbar's pin button, two buttons left of its blue Copy button; the pin is closed again from the
            # command line (a key on the pin does not reach it through XTest here).
            copy = find_copy_button(pixels, width // 8, width * 7 // 8, height // 8)
            x.xtst.XTestFakeMotionEvent(x.dpy, -1, copy[0] - 56, copy[1], 0)
            x.xtst.XTestFakeButtonEvent(x.dpy, 1, 1, 0)
            x.xtst.XTestFakeButtonEvent(x.dpy, 1, 0, 0)
            x.x11.XFlush(x.dpy)
            bl.wait_until(lambda: bl.find_windows(tool.env, "^pin-host$"), 30, "the pin")
            wait_restored(pixels, points)
            time.sleep(0.4)
            subprocess.run([str(tool.app), "unpin", "--all"], env=tool.env, timeout=30, check=True)
            bl.wait_until(lambda: not bl.find_windows(tool.env, "^pin-host$"), 30, "the pin closed")
        elif what in ("copy", "paste"):
            # Flameshot copies on Ctrl+C (its Enter only confirms); Varnel on Enter.
            start = x.key("Return") if tool.name == "varnel" else chord(x, "Control_L", "c")
            owned, _, _ = x.wait(lambda kind, w: kind == x.selection_notify and w != 0, 30)
            if what == "copy":
                out["copy"] = (owned - start) * 1000
                out["png"] = offers_png(tool.env)
            else:
                # As a paste reads it: another client asks for image/png once the owner changed, and reads it whole.
                data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=tool.env,
                                      capture_output=True, timeout=60).stdout
                out["paste"] = (time.monotonic() - start) * 1000
                # The same read again: the transfer alone, the PNG long made (what is left of the first is encoding).
                again = time.monotonic()
                repeat = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=tool.env,
                                        capture_output=True, timeout=60).stdout
                out["paste again"] = (time.monotonic() - again) * 1000
                want = ((width * 7 // 8 - width // 8), (height * 7 // 8 - height // 8))
                got = png_size(data)
                # A selection edge may fall a pixel either way of the drag's end points.
                out["png"] = got is not None and all(abs(g - w) <= 2 for g, w in zip(got, want)) and repeat == data
                if out["png"] and screen is not None:
                    out["png"] = shows_screen(data, screen, width // 8, height // 8)
                if not out["png"]:
                    print(f"{tool.name}: pasted {len(data)} bytes, PNG size {got}, selection {want}", file=sys.stderr)
        else:
            folder = saves / tool.name
            before = {p.name for p in folder.iterdir()}
            start = chord(x, "Control_L", "Shift_L", "s") if tool.name == "varnel" else chord(x, "Control_L", "s")
            file = bl.wait_until(lambda: complete_png(folder, before), 30, "a complete saved file", 0.005)
            out["save"] = (time.monotonic() - start) * 1000
            file.unlink()
    wait_restored(pixels, points)
    tool.done()
    return out


def memory_series(x: bl.XWatch, proc: subprocess.Popen, tool: Tool, pixels, points, width, height, saves,
                  count: int) -> tuple[float, float]:
    time.sleep(20)
    before = bl.own_memory([proc.pid]).get("varnel_app", 0.0)
    kinds = ("overlay", "copy", "save", "pin")
    for i in range(count):
        time.sleep(0.3)
        try:
            one_run(tool, kinds[i % len(kinds)], pixels, points, width, height, saves)
        except (TimeoutError, RuntimeError) as error:
            print(f"memory series: {kinds[i % len(kinds)]} timed out: {error}", file=sys.stderr)
            x.key("Escape")
            time.sleep(1)
    time.sleep(30)
    return before, bl.own_memory([proc.pid]).get("varnel_app", 0.0)


HEADER = ("| screen | measure | varnel | varnel p95 | flameshot gui | flameshot p95 | flameshot / varnel (medians) | "
          "blank or wrong (varnel / flameshot) |\n| --- | --- | --- | --- | --- | --- | --- | --- |")


def cell_rows(results: dict, blanks: dict, size: str, kind: str) -> list[str]:
    rows = []
    for what in ("hotkey", "copy", "paste", "paste again", "save"):
        ours = results.get((size, kind, "varnel", what), [])
        theirs = results.get((size, kind, "flameshot", what), [])
        ratio = f"{statistics.median(theirs) / statistics.median(ours):.2f}" if ours and theirs else "-"
        lost = (len(results.get((size, kind, "varnel", what + " lost"), [])),
                len(results.get((size, kind, "flameshot", what + " lost"), [])))
        extra = f" (timed out {lost[0]} / {lost[1]})" if any(lost) else ""
        if what == "hotkey":
            b = f"{blanks.get((size, kind, 'varnel'), 0)} / {blanks.get((size, kind, 'flameshot'), 0)}"
        elif what in ("copy", "paste", "paste again") and (ours or theirs):
            wrong = [len(results.get((size, kind, name, "wrong png"), [])) for name in ("varnel", "flameshot")]
            b = f"PNG missing or not the selection: {wrong[0]} / {wrong[1]}"
        else:
            b = ""
        rows.append(f"| {size} {kind} | {what}{extra} | {bl.spread(ours)} | {p95(ours)} | {bl.spread(theirs)} | "
                    f"{p95(theirs)} | {ratio} | {b} |")
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--kinds", default="desktop,photo")
    parser.add_argument("--memory", type=int, default=100, help="mixed captures of the 4K memory series (0: none)")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--measures", default="overlay,copy,save",
                        help="which captures to time (each times the hotkey too): overlay, copy, save")
    parser.add_argument("--compositor", action="store_true", help="run xcompmgr beside openbox")
    parser.add_argument("--at-rest", action="store_true", help=f"{REST:g} s of rest before each tool's capture")
    parser.add_argument("--cores", default="", help="pin everything to these cores (taskset -c), e.g. 4,5")
    args = parser.parse_args()
    global PIN
    PIN = ["taskset", "-c", args.cores] if args.cores else []
    app = Path(args.build) / "programs" / "varnel_app"
    if not app.exists():
        print(f"missing {app}: build varnel_app", file=sys.stderr)
        return 1
    missing = bl.missing_tool(("Xvfb", "openbox", "xclip", "convert") + (("xcompmgr",) if args.compositor else ()))
    if missing:
        print(f"missing {missing}", file=sys.stderr)
        return 1
    peer = not args.no_peer and shutil.which("flameshot") is not None
    work = Path(tempfile.mkdtemp(prefix="varnel-snip-bench-"))
    results: dict[tuple[str, str, str, str], list[float]] = {}
    blanks: dict[tuple[str, str, str], int] = {}
    memory = None
    try:
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            photo = make_photo(width, height, work)
            for kind in args.kinds.split(","):
                saves = work / f"saves-{size}-{kind}"
                with bl.x_session(width, height, work / f"{size}-{kind}") as (env, display):
                    write_configs(env, saves)
                    procs = [bl.spawn(["openbox"], env)]
                    time.sleep(1)
                    if args.compositor:
                        procs.append(bl.spawn(["xcompmgr"], env))
                        time.sleep(1)
                    procs.append(show_narrow_scene(kind, photo, env))
                    x = bl.XWatch(display)
                    pixels = RootPixels(display)
                    leave_desktop_free(x, width, height)
                    try:
                        varnel = start_varnel(app, env, display)
                        procs.append(varnel)
                        tools = [Tool("varnel", x, env, app)]
                        if peer:
                            procs.append(bl.spawn(PIN + ["flameshot"], env))
                            tools.append(Tool("flameshot", x, env))
                        time.sleep(4)
                        points = sample_points(pixels, width, height)
                        # The screen as the scene shows it, for checking each pasted PNG's pixels.
                        screen = screen_image(env) if "paste" in args.measures.split(",") else None
                        last: dict[str, float] = {}
                        for what in args.measures.split(","):
                            for i in range(args.runs + 1):
                                for tool in tools:
                                    # At rest each tool waits out REST since its own last capture.
                                    if args.at_rest:
                                        time.sleep(max(PAUSE, REST - (time.monotonic() - last.get(tool.name, 0.0))))
                                    else:
                                        time.sleep(PAUSE)
                                    try:
                                        r = one_run(tool, what, pixels, points, width, height, saves, screen)
                                    except (TimeoutError, RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                                        last[tool.name] = time.monotonic()
                                        print(f"{size} {kind} {tool.name} {what}: {error}", file=sys.stderr)
                                        x.key("Escape")
                                        time.sleep(2)
                                        tool.done()
                                        results.setdefault((size, kind, tool.name, what + " lost"), []).append(1)
                                        continue
                                    last[tool.name] = time.monotonic()
                                    key = (size, kind, tool.name)
                                    blanks[key] = blanks.get(key, 0) + r["blanks"]
                                    if i == 0:
                                        continue  # the first of each is a warm-up
                                    results.setdefault((size, kind, tool.name, "hotkey"), []).append(r["shown"])
                                    for measure in ("copy", "paste", "paste again"):
                                        if measure in r:
                                            results.setdefault((size, kind, tool.name, measure), []).append(
                                                r[measure])
                                            if not r["png"]:
                                                print(f"{size} {kind} {tool.name}: {measure} gave no whole PNG",
                                                      file=sys.stderr)
                                                results.setdefault((size, kind, tool.name, "wrong png"), []).append(1)
                                    if "save" in r:
                                        results.setdefault((size, kind, tool.name, "save"), []).append(r["save"])
                        # Each screen's rows as soon as they are measured (stderr), so a long run shows its progress.
                        print("\n".join(cell_rows(results, blanks, size, kind)), file=sys.stderr, flush=True)
                        if args.memory and height >= 2160 and kind == "photo":
                            memory = memory_series(x, varnel, tools[0], pixels, points, width, height, saves,
                                                   args.memory)
                    finally:
                        pixels.close()
                        x.close()
                        for proc in reversed(procs):
                            bl.stop(proc)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rest = f"each capture {REST:g} s after the same tool's last (at rest)" if args.at_rest else f"{PAUSE:g} s apart"
    print(f"{args.runs} interleaved runs per cell after one warm-up, {rest}"
          f"{', on cores ' + args.cores if args.cores else ''}; ms as median ± half the interquartile range "
          "(min-max)\n")
    print(HEADER)
    for size in args.sizes.split(","):
        for kind in args.kinds.split(","):
            print("\n".join(cell_rows(results, blanks, size, kind)))
    if memory is not None:
        print(f"\nvarnel_app own memory (RssAnon + RssShmem) at 4K: {memory[0]:.0f} MiB before, {memory[1]:.0f} MiB "
              f"after {args.memory} mixed captures and 30 s of rest ({memory[1] - memory[0]:+.0f} MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
