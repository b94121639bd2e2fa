#!/usr/bin/env python3
"""What a user waits for in a capture, measured on the running varnel_app (outside test mode) against a running
Flameshot daemon, side by side on the same Xvfb screens (1080p and 4K, desktop and photo content from
bench/desktop_scene.py, historyCount 0 and 50):

- hotkey to overlay: the snip hotkey pressed (XTest) to the overlay window mapped, which happens when the page has
  painted the frozen screen and called ready; against `flameshot gui` from its start to its capture window mapped;
- copy: Enter in the overlay (after a dragged selection) to the CLIPBOARD owner changing, and to a PNG read whole
  from the clipboard by another client (xclip);
- memory at 4K: idle memory before and after 20 captures copied (goal: back within 30 MiB), and the resident memory
  after 50 captures against what the 50 PNGs weigh; per process also the anonymous and shared-memory resident
  memory, which (unlike PSS) other processes on a shared machine do not move.

usage: bench/snip_vs_flameshot.py [--build DIR] [--app PATH[,PATH...]] [--runs N] [--sizes ...] [--kinds ...]
                                  [--history 0,50] [--no-memory] [--no-peer]

Several builds given to --app (comma-separated) are measured one after the other on the same screen and scene,
each in a row of its own, so a before/after comparison shares the machine's load of the moment.

Times come from X events read as they arrive (see benchlib.XWatch), not from polling. Goals: overlay <= 150 ms at
1080p and <= 350 ms at 4K and faster than the peer; copy <= 100 ms at 1080p.
"""
from __future__ import annotations

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402
from capture_vs_tools import make_photo, show_scene  # noqa: E402

PAUSE = 1.0  # seconds of rest between two captures, so each starts from an idle app


def write_config(env: dict, history: int) -> None:
    folder = Path(env["XDG_CONFIG_HOME"]) / "varnel_app"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(json.dumps({"behavior": {"historyCount": history}}))


def start_varnel(app: Path, env: dict, display: str) -> subprocess.Popen:
    proc = bl.spawn([str(app)], env)
    window = bl.wait_until(lambda: bl.find_windows(env, "^Varnel$"), 60, "the settings window")[0]
    bl.close_window(display, window)  # the app at rest in the tray, as a user has it
    bl.wait_until(lambda: not bl.find_windows(env, "^Varnel$"), 10, "the settings window to hide")
    time.sleep(3)
    return proc


def is_overlay(x: bl.XWatch):
    return lambda kind, window: kind == x.MAP_NOTIFY and x.name(window).startswith("overlay")


def gone(x: bl.XWatch, target: int):
    return lambda kind, window: window == target and kind in (x.UNMAP_NOTIFY, x.DESTROY_NOTIFY)


def overlay_times(x: bl.XWatch, runs: int) -> list[float]:
    times = []
    for i in range(runs + 1):
        time.sleep(PAUSE)
        x.drain()
        start = x.key("F1")
        at, _, window = x.wait(is_overlay(x), 30)
        if i > 0:  # the first capture after start is reported by the cold row of capture_vs_tools
            times.append((at - start) * 1000)
        time.sleep(0.2)
        x.key("Escape")
        x.wait(gone(x, window), 30)
    return times


def copy_once(x: bl.XWatch, env: dict, width: int, height: int) -> tuple[float, float, int]:
    """ms to the new clipboard owner, ms to the PNG read whole, PNG bytes."""
    x.drain()
    x.key("F1")
    _, _, window = x.wait(is_overlay(x), 30)
    time.sleep(0.3)
    x.drag(width // 8, height // 8, width * 7 // 8, height * 7 // 8)
    time.sleep(0.3)
    x.drain()
    start = x.key("Return")
    owned, _, _ = x.wait(lambda kind, w: kind == x.selection_notify and w != 0, 30)
    png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=env,
                         capture_output=True, timeout=30).stdout
    read = time.monotonic()
    try:
        x.wait(gone(x, window), 10)
    except TimeoutError:
        pass
    if not png.startswith(b"\x89PNG"):
        raise RuntimeError("the clipboard holds no PNG after a copy")
    return (owned - start) * 1000, (read - start) * 1000, len(png)


def flameshot_times(x: bl.XWatch, env: dict, runs: int) -> list[float]:
    times = []
    for i in range(runs + 1):
        time.sleep(PAUSE)
        x.drain()
        start = time.monotonic()
        client = bl.spawn(["flameshot", "gui"], env)
        at, _, window = x.wait(lambda kind, w: kind == x.MAP_NOTIFY, 30)
        if i > 0:
            times.append((at - start) * 1000)
        time.sleep(0.3)
        x.key("Escape")
        try:
            x.wait(gone(x, window), 10)
        except TimeoutError:
            pass
        bl.stop(client)
    return times


def copy_or_cancel(x: bl.XWatch, env: dict, width: int, height: int) -> int:
    """PNG bytes of one capture copied, 0 when the copy did not happen (the session is cancelled then)."""
    try:
        return copy_once(x, env, width, height)[2]
    except (TimeoutError, RuntimeError):
        x.key("Escape")
        time.sleep(1)
        return 0


def memory_series(app: Path, env: dict, display: str, x: bl.XWatch, width: int, height: int,
                  settle: float) -> dict:
    proc = start_varnel(app, env, display)
    try:
        time.sleep(settle)
        before = bl.memory([proc.pid])
        before["unique"] = bl.group_unique_mib([proc.pid])
        before["own"] = bl.own_memory([proc.pid])
        sizes = []
        for _ in range(20):
            time.sleep(0.3)
            sizes.append(copy_or_cancel(x, env, width, height))
        time.sleep(settle)
        after20 = bl.memory([proc.pid])
        after20["unique"] = bl.group_unique_mib([proc.pid])
        after20["own"] = bl.own_memory([proc.pid])
        for _ in range(30):
            time.sleep(0.3)
            sizes.append(copy_or_cancel(x, env, width, height))
        time.sleep(settle)
        after50 = bl.memory([proc.pid])
        after50["unique"] = bl.group_unique_mib([proc.pid])
        after50["own"] = bl.own_memory([proc.pid])
        rss = {name: bl.rss_kib(pid) / 1024 for pid, name in bl.tree(proc.pid).items()}
        return {"before": before, "after20": after20, "after50": after50, "png_mib": sum(sizes) / (1 << 20),
                "app_rss": rss.get("varnel_app", 0.0), "copied": sum(1 for n in sizes if n > 0)}
    finally:
        bl.stop(proc)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--app", help="the varnel_app to measure, or several separated by commas "
                        "(default: BUILD/programs/varnel_app)")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--kinds", default="desktop,photo")
    parser.add_argument("--history", default="0,50")
    parser.add_argument("--settle", type=float, default=35, help="seconds of rest before a memory reading")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--no-peer", action="store_true")
    args = parser.parse_args()
    apps = [Path(a) for a in args.app.split(",")] if args.app else [Path(args.build) / "programs" / "varnel_app"]
    for app in apps:
        if not app.exists():
            print(f"missing {app}: build varnel_app", file=sys.stderr)
            return 1
    # A row names its build (the checkout of BUILD/programs/varnel_app) only when there are several.
    names = {app: (f" [{app.parents[2].name if app.parent.name == 'programs' else app}]" if len(apps) > 1 else "")
             for app in apps}
    peer = not args.no_peer and shutil.which("flameshot") is not None
    work = Path(tempfile.mkdtemp(prefix="varnel-snip-bench-"))
    rows, memory = [], {}
    try:
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            photo = make_photo(width, height, work)
            for kind in args.kinds.split(","):
                runs_of_builds = [(h, app) for h in [int(h) for h in args.history.split(",")] for app in apps]
                for history, app in runs_of_builds + ([("flameshot", None)] if peer else []):
                    env = bl.private_env(work / f"{size}-{kind}-{history}-{apps.index(app) if app else 'peer'}")
                    xvfb, display = bl.start_xvfb(width, height, env)
                    env["DISPLAY"] = display
                    bus, address = bl.start_bus(env)
                    env["DBUS_SESSION_BUS_ADDRESS"] = address
                    scene = x = proc = None
                    try:
                        scene = show_scene(kind, photo, env)
                        x = bl.XWatch(display)
                        if history == "flameshot":
                            proc = bl.spawn(["flameshot"], env)
                            time.sleep(3)
                            rows.append({"size": size, "kind": kind, "who": "flameshot gui",
                                         "overlay": flameshot_times(x, env, args.runs)})
                            continue
                        write_config(env, history)
                        proc = start_varnel(app, env, display)
                        overlay = overlay_times(x, args.runs)
                        copies = []
                        for _ in range(args.runs):
                            try:
                                copies.append(copy_once(x, env, width, height))
                            except (TimeoutError, RuntimeError) as error:
                                # Reported and left out, so one lost copy on a busy machine keeps the others.
                                print(f"{size} {kind} historyCount {history}{names[app]}: copy failed: {error}",
                                      file=sys.stderr)
                                x.key("Escape")
                                time.sleep(1)
                        copies = copies or [(float("nan"), float("nan"), 0)]
                        print(f"{size} {kind} historyCount {history}{names[app]}: overlay {bl.spread(overlay)}",
                              file=sys.stderr)
                        rows.append({"size": size, "kind": kind, "who": f"varnel, historyCount {history}{names[app]}",
                                     "overlay": overlay, "owner": [c[0] for c in copies],
                                     "read": [c[1] for c in copies], "png": statistics.median(c[2] for c in copies)})
                        bl.stop(proc)
                        proc = None
                        if not args.no_memory and height >= 2160 and kind == "desktop":
                            memory[f"{history}{names[app]}"] = memory_series(app, env, display, x, width, height, args.settle)
                    finally:
                        if proc is not None:
                            bl.stop(proc)
                        if x is not None:
                            x.close()
                        if scene is not None:
                            bl.stop(scene)
                        bl.stop(bus)
                        bl.stop(xvfb)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"app: {', '.join(str(a) for a in apps)}; {args.runs} runs per row after one unmeasured; ms as median ± half the interquartile range "
          f"(min-max)\n")
    print("| screen | who | hotkey to overlay shown | Enter to clipboard owner | Enter to PNG read whole | PNG MB |")
    print("| --- | --- | --- | --- | --- | --- |")
    for r in rows:
        print(f"| {r['size']} {r['kind']} | {r['who']} | {bl.spread(r['overlay'])} | {bl.spread(r.get('owner', []))} "
              f"| {bl.spread(r.get('read', []))} | {r['png'] / 1e6:.2f} |" if "png" in r else
              f"| {r['size']} {r['kind']} | {r['who']} | {bl.spread(r['overlay'])} | - | - | - |")
    for size in args.sizes.split(","):
        for kind in args.kinds.split(","):
            ours = [r for r in rows if r["size"] == size and r["kind"] == kind and r["who"].startswith("varnel")]
            theirs = [r for r in rows if r["size"] == size and r["kind"] == kind and r["who"] == "flameshot gui"]
            if ours and theirs:
                ratio = statistics.median(theirs[0]["overlay"]) / min(statistics.median(r["overlay"]) for r in ours)
                print(f"\n{size} {kind}: flameshot gui / varnel hotkey-to-overlay = {ratio:.1f}x", end="")
    print()
    if memory:
        print("\nMemory at 4K (desktop content), MiB: PSS of the app and its helpers / resident with shared pages "
              f"counted once, after {args.settle:.0f} s of rest\n")
        print("| historyCount | before | after 20 captures | change | after 50 captures | app RSS after 50 | "
              "PNGs copied weigh (copies) |")
        print("| --- | --- | --- | --- | --- | --- | --- |")
        for history, m in memory.items():
            b, a20, a50 = m["before"], m["after20"], m["after50"]
            print(f"| {history} | {b['total']:.0f} / {b['unique']:.0f} | {a20['total']:.0f} / {a20['unique']:.0f} | "
                  f"{a20['total'] - b['total']:+.0f} / {a20['unique'] - b['unique']:+.0f} | "
                  f"{a50['total']:.0f} / {a50['unique']:.0f} | {m['app_rss']:.0f} | {m['png_mib']:.0f} ({m['copied']}) |")
        print("\nPer process, anonymous and shared-memory resident MiB (RssAnon + RssShmem, which other processes on "
              "the machine do not move as they move PSS): the app / its web processes / the network process\n")
        print("| historyCount | before | after 20 captures | change | after 50 captures |")
        print("| --- | --- | --- | --- | --- |")
        names = ("varnel_app", "WebKitWebProces", "WebKitNetworkPr")
        for history, m in memory.items():
            own = {k: [m[k]["own"].get(name, 0.0) for name in names] for k in ("before", "after20", "after50")}
            change = [a - b for a, b in zip(own["after20"], own["before"])]
            cell = lambda values, sign="": " / ".join(f"{v:{sign}.0f}" for v in values)
            print(f"| {history} | {cell(own['before'])} | {cell(own['after20'])} | {cell(change, '+')} | "
                  f"{cell(own['after50'])} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
