#!/usr/bin/env python3
"""Footprint: proportional memory (PSS) of varnel_app and every process it starts, with its settings window shown
and after it is closed once, and its idle CPU; then the memory after use: from a fresh start, a series of mixed
captures of a photo (overlay cancelled, copy, quick save, pin then unpin), with PSS and private memory
(Private_Clean + Private_Dirty) of each process of the program (varnel_app, its WebKit web and network processes)
at the start, 10 s after the series and after a longer rest, once per history size; side by side in the same run
with a Flameshot daemon (its `flameshot config` window; the same series with `flameshot gui`) on the same kind of X
server.

usage: bench/footprint.py [--build DIR] [--cpu-seconds 60] [--settle 8] [--size 1920x1080] [--no-peer]
                          [--captures 100] [--capture-size 1920x1080] [--histories 0,50,50m] [--rest 120]
                          [--no-idle]

A history size followed by m (50m) runs with the history's folder unusable (a file in its place), so the frozen
screens stay in the process's memory, as they did before the folder.

Flameshot is measured only as a peer: `apt-get install flameshot`; when it is missing its rows are skipped.
Goals: settings hidden <= 150 MiB, settings shown <= 200 MiB, idle CPU with the settings hidden < 0.1% of a core;
after the series and the rest, with history 0, varnel_app and its web process each within 30 MiB (private) of
their start, and the program with the largest history within 60 MiB (private, all processes) of history 0.
"""
from __future__ import annotations

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402
from capture_vs_tools import make_photo  # noqa: E402
from snip_vs_flameshot import (Tool, leave_desktop_free, one_run, sample_points, show_narrow_scene,  # noqa: E402
                               start_varnel, write_configs)
from root_pixels import RootPixels  # noqa: E402


def settled_memory(roots: list[int], settle: float) -> dict[str, float]:
    """Memory after `settle` seconds of rest: the lowest total of three readings a second apart, so a collection
    that happens to run at the reading does not count."""
    time.sleep(max(0.0, settle - 2))
    readings = []
    for _ in range(3):
        readings.append(bl.memory(roots))
        time.sleep(1)
    best = min(readings, key=lambda r: r["total"])
    best["unique"] = bl.group_unique_mib(roots)
    return best


def describe(mem: dict[str, float]) -> str:
    parts = [f"{name} {mib:.0f}" for name, mib in sorted(mem.items(), key=lambda kv: -kv[1])
             if name not in ("total", "unique")]
    unique = f"; resident with shared pages once {mem['unique']:.0f} MiB" if mem.get("unique") else ""
    return f"PSS {mem['total']:.0f} MiB ({', '.join(parts)}){unique}"


def measure_varnel(app: Path, env: dict, display: str, settle: float, cpu_seconds: float) -> dict:
    proc = bl.spawn([str(app)], env)
    try:
        window = bl.wait_until(lambda: bl.find_windows(env, "^Varnel$"), 60, "the settings window")[0]
        shown = settled_memory([proc.pid], settle)
        bl.close_window(display, window)
        bl.wait_until(lambda: not bl.find_windows(env, "^Varnel$"), 10, "the settings window to hide")
        hidden = settled_memory([proc.pid], settle)
        cpu = bl.idle_cpu([proc.pid], cpu_seconds)
        hidden_after = bl.memory([proc.pid])
        processes = sorted(bl.tree(proc.pid).values())
        return {"shown": shown, "hidden": hidden, "cpu": cpu, "hidden_after_cpu": hidden_after,
                "processes": processes}
    finally:
        bl.stop(proc)


def measure_flameshot(env: dict, settle: float, cpu_seconds: float) -> dict:
    daemon = bl.spawn(["flameshot"], env)
    config = None
    try:
        bl.wait_until(lambda: "flameshot" in bl.tree(daemon.pid).values(), 30, "the flameshot daemon")
        time.sleep(2)
        hidden = settled_memory([daemon.pid], settle)
        cpu = bl.idle_cpu([daemon.pid], cpu_seconds)
        config = bl.spawn(["flameshot", "config"], env)
        bl.wait_until(lambda: bl.find_windows(env, "Configuration"), 30, "the flameshot configuration window")
        shown = settled_memory([daemon.pid, config.pid], settle)
        return {"hidden": hidden, "shown": shown, "cpu": cpu}
    finally:
        if config is not None:
            bl.stop(config)
        bl.stop(daemon)


def process_memory(roots: list[int]) -> dict[str, tuple[float, float]]:
    """(PSS, private) in MiB per command name of every process below the roots."""
    pss = bl.per_command_mib(roots, bl.pss_kib)
    private = bl.per_command_mib(roots, bl.private_kib)
    return {name: (pss[name], private.get(name, 0.0)) for name in pss}


def settled_process_memory(roots: list[int]) -> dict[str, tuple[float, float]]:
    """process_memory at the lowest private total of three readings a second apart."""
    readings = []
    for _ in range(3):
        readings.append(process_memory(roots))
        time.sleep(1)
    return min(readings, key=lambda r: sum(p for _, p in r.values()))


def folder_files(folder: Path) -> tuple[int, float]:
    """How many files `folder` holds and their size in MiB (0, 0 when it is missing)."""
    files = [p for p in folder.iterdir() if p.is_file()] if folder.is_dir() else []
    return len(files), sum(p.stat().st_size for p in files) / 2**20


def capture_series(app: Path, label: str, history: int | None, in_memory: bool, width: int, height: int,
                   count: int, rest: float, photo: Path, work: Path) -> dict:
    """From a fresh start of the tool (varnel with that history size; Flameshot's daemon when history is None),
    `count` mixed captures of the photo; the memory of each process at the start, 10 s after and after `rest`."""
    folder = work / label
    saves = folder / "saves"
    with bl.x_session(width, height, folder) as (env, display):
        write_configs(env, saves)
        if history is not None:
            config = Path(env["XDG_CONFIG_HOME"]) / "varnel_app" / "config.json"
            config.write_text(json.dumps({"behavior": {"historyCount": history},
                                          "output": {"quickSavePath": str(saves / "varnel" / "shot.png")}}))
        cache = Path(env["XDG_CACHE_HOME"]) / "varnel_app"
        if in_memory:
            cache.write_text("")  # a file where the folder would go: the history stays in memory
        procs = [bl.spawn(["openbox"], env)]
        time.sleep(1)
        procs.append(show_narrow_scene("photo", photo, env))
        x = bl.XWatch(display)
        pixels = RootPixels(display)
        leave_desktop_free(x, width, height)
        try:
            if history is None:
                tool_proc = bl.spawn(["flameshot"], env)
                procs.append(tool_proc)
                bl.wait_until(lambda: "flameshot" in bl.tree(tool_proc.pid).values(), 30, "the flameshot daemon")
                tool = Tool("flameshot", x, env)
                kinds = ("overlay", "copy", "save", "copy")
            else:
                tool_proc = start_varnel(app, env, display)
                procs.append(tool_proc)
                tool = Tool("varnel", x, env, app)
                kinds = ("overlay", "copy", "save", "pin")
            time.sleep(20)
            points = sample_points(pixels, width, height)
            out = {"start": settled_process_memory([tool_proc.pid]), "lost": 0}
            began = time.monotonic()
            for i in range(count):
                time.sleep(0.3)
                try:
                    one_run(tool, kinds[i % len(kinds)], pixels, points, width, height, saves)
                except (TimeoutError, RuntimeError, OSError) as error:
                    print(f"{label}: capture {i} ({kinds[i % len(kinds)]}): {error}", file=sys.stderr)
                    out["lost"] += 1
                    x.key("Escape")
                    time.sleep(2)
                    tool.done()
            out["seconds"] = time.monotonic() - began
            time.sleep(10)
            out["after"] = settled_process_memory([tool_proc.pid])
            out["files_after"] = folder_files(cache / "snip-history")
            time.sleep(max(0.0, rest - 13))
            out["rest"] = settled_process_memory([tool_proc.pid])
            out["processes"] = sorted(bl.tree(tool_proc.pid).values())
            return out
        finally:
            pixels.close()
            x.close()
            for proc in reversed(procs):
                bl.stop(proc)


def print_series(series: dict[str, dict], count: int, size: str, rest: float) -> bool:
    """The table of the capture series; answers whether the goals are met."""
    print(f"\n{count} mixed captures of a {size} photo from a fresh start; MiB as PSS / private "
          f"(Private_Clean + Private_Dirty); after: 10 s after the last capture; rest: {rest:.0f} s after it\n")
    print("| run | process | start | after | rest | private rest - start |")
    print("| --- | --- | --- | --- | --- | --- |")
    cell = lambda m, name: f"{m[name][0]:.0f} / {m[name][1]:.0f}" if name in m else "-"
    for label, r in series.items():
        names = sorted(set(r["start"]) | set(r["rest"]), key=lambda n: -r["rest"].get(n, (0, 0))[1])
        for name in names + ["all"]:
            if name == "all":
                total = lambda m: (sum(v[0] for v in m.values()), sum(v[1] for v in m.values()))
                m = {k: {"all": total(r[k])} for k in ("start", "after", "rest")}
                row = [cell(m["start"], "all"), cell(m["after"], "all"), cell(m["rest"], "all")]
                delta = m["rest"]["all"][1] - m["start"]["all"][1]
            else:
                row = [cell(r["start"], name), cell(r["after"], name), cell(r["rest"], name)]
                delta = r["rest"].get(name, (0, 0))[1] - r["start"].get(name, (0, 0))[1]
            print(f"| {label} | {name} | {' | '.join(row)} | {delta:+.0f} |")
        if label.startswith("varnel"):
            files, mib = r["files_after"]
            print(f"| {label} | history folder, after | {files} files, {mib:.0f} MiB | | | |")
    print()
    for label, r in series.items():
        lost = f", {r['lost']} timed out" if r["lost"] else ""
        print(f"{label}: the series took {r['seconds']:.0f} s{lost}; processes: {', '.join(r['processes'])}")
    goals = True
    zero = series.get("varnel history 0")
    if zero:
        # Command names as the kernel keeps them, cut to 15 characters ("WebKitWebProces").
        for name in ("varnel_app", "WebKitWebProces"):
            delta = zero["rest"].get(name, (0, 0))[1] - zero["start"].get(name, (0, 0))[1]
            ok = delta <= 30
            goals = goals and ok
            print(f"history 0: {name} private {delta:+.0f} MiB after the rest (goal <= +30): {'met' if ok else 'NOT met'}")
        zero_total = sum(v[1] for v in zero["rest"].values())
        for label, r in series.items():
            if label.startswith("varnel history") and label != "varnel history 0":
                gap = sum(v[1] for v in r["rest"].values()) - zero_total
                ok = gap <= 60
                goals = goals and (ok or "in memory" in label)
                print(f"{label}: private, all processes, {gap:+.0f} MiB beside history 0 after the rest (goal <= 60"
                      f"{'; no goal: the history in memory' if 'in memory' in label else ''}): "
                      f"{'met' if ok else 'NOT met'}")
    return goals


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=8)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--captures", type=int, default=100, help="mixed captures per series (0: no series)")
    parser.add_argument("--capture-size", default="1920x1080")
    parser.add_argument("--histories", default="0,50",
                        help="history sizes, one series each; a size followed by m keeps the history in memory")
    parser.add_argument("--rest", type=float, default=120)
    parser.add_argument("--no-idle", action="store_true", help="only the capture series")
    args = parser.parse_args()
    app = Path(args.build) / "programs" / "varnel_app"
    if not app.exists():
        print(f"missing {app}: build varnel_app", file=sys.stderr)
        return 1
    width, height = map(int, args.size.split("x"))
    work = Path(tempfile.mkdtemp(prefix="varnel-footprint-"))
    rows = {}
    series: dict[str, dict] = {}
    try:
        for name in () if args.no_idle else ("varnel", "flameshot"):
            if name == "flameshot" and (args.no_peer or shutil.which("flameshot") is None):
                continue
            with bl.x_session(width, height, work / name) as (env, display):
                if name == "varnel":
                    rows[name] = measure_varnel(app, env, display, args.settle, args.cpu_seconds)
                else:
                    rows[name] = measure_flameshot(env, args.settle, args.cpu_seconds)
        if args.captures:
            cw, ch = map(int, args.capture_size.split("x"))
            photo = make_photo(cw, ch, work)
            runs = []
            for h in filter(None, args.histories.split(",")):
                in_memory = h.endswith("m")
                size = int(h.rstrip("m"))
                runs.append((f"varnel history {size}{' in memory' if in_memory else ''}", size, in_memory))
            if not args.no_peer and shutil.which("flameshot") is not None:
                runs.append(("flameshot", None, False))
            for label, history, in_memory in runs:
                series[label] = capture_series(app, label.replace(" ", "-"), history, in_memory, cw, ch,
                                               args.captures, args.rest, photo, work)
                print(f"{label}: done", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    series_goals = print_series(series, args.captures, args.capture_size, args.rest) if series else True
    if args.no_idle:
        print("\ngoals", "met" if series_goals else "NOT met")
        return 0
    print(f"machine: {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()} cores; "
          f"Xvfb {args.size}; PSS in MiB after {args.settle:.0f} s at rest; CPU over {args.cpu_seconds:.0f} s\n")
    v = rows["varnel"]
    print("varnel processes:", ", ".join(v["processes"]))
    f = rows.get("flameshot")
    peer = lambda key, what="total": f"{f[key][what]:.0f}" if f and f[key].get(what) else "-"
    own = lambda key, what="total": f"{v[key][what]:.0f}" if v[key].get(what) else "-"
    print("| idle | varnel | goal | flameshot |")
    print("| --- | --- | --- | --- |")
    print(f"| settings shown, PSS MiB | {own('shown')} | <= 200 | {peer('shown')} (config window) |")
    print(f"| settings hidden, PSS MiB | {own('hidden')} | <= 150 | {peer('hidden')} (daemon) |")
    print(f"| settings shown, resident, shared pages once, MiB | {own('shown', 'unique')} | | {peer('shown', 'unique')} |")
    print(f"| settings hidden, resident, shared pages once, MiB | {own('hidden', 'unique')} | | "
          f"{peer('hidden', 'unique')} |")
    print(f"| CPU over {args.cpu_seconds:.0f} s, settings hidden, % of a core | {v['cpu']['total']:.3f} | < 0.1 | "
          + (f"{f['cpu']['total']:.3f} |" if f else "- |"))
    print()
    print("varnel shown: ", describe(v["shown"]))
    print("varnel hidden:", describe(v["hidden"]))
    print("varnel idle CPU, % of a core:", ", ".join(f"{n} {c:.3f}" for n, c in v["cpu"].items()))
    print("varnel hidden, after the CPU minute:", describe(v["hidden_after_cpu"]))
    if f:
        print("flameshot daemon:", describe(f["hidden"]))
        print("flameshot daemon + config:", describe(f["shown"]))
    goals = (v["shown"]["total"] <= 200 and v["hidden"]["total"] <= 150 and v["cpu"]["total"] < 0.1
             and series_goals)
    print("\ngoals", "met" if goals else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
