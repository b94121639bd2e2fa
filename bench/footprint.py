#!/usr/bin/env python3
"""Footprint at rest: proportional memory (PSS) of varnel_app and every process it starts, with its settings
window shown and after it is closed once, and its idle CPU; side by side in the same run with a Flameshot daemon
and its `flameshot config` window on the same kind of X server.

usage: bench/footprint.py [--build DIR] [--cpu-seconds 60] [--settle 8] [--size 1920x1080] [--no-peer]

Flameshot is measured only as a peer: `apt-get install flameshot`; when it is missing its rows are skipped.
Goals: settings hidden <= 150 MiB, settings shown <= 200 MiB, idle CPU with the settings hidden < 0.1% of a core.
"""
from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402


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


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--cpu-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=8)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--no-peer", action="store_true")
    args = parser.parse_args()
    app = Path(args.build) / "programs" / "varnel_app"
    if not app.exists():
        print(f"missing {app}: build varnel_app", file=sys.stderr)
        return 1
    width, height = map(int, args.size.split("x"))
    work = Path(tempfile.mkdtemp(prefix="varnel-footprint-"))
    rows = {}
    try:
        for name in ("varnel", "flameshot"):
            if name == "flameshot" and (args.no_peer or shutil.which("flameshot") is None):
                continue
            with bl.x_session(width, height, work / name) as (env, display):
                if name == "varnel":
                    rows[name] = measure_varnel(app, env, display, args.settle, args.cpu_seconds)
                else:
                    rows[name] = measure_flameshot(env, args.settle, args.cpu_seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)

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
    goals = v["shown"]["total"] <= 200 and v["hidden"]["total"] <= 150 and v["cpu"]["total"] < 0.1
    print("\ngoals", "met" if goals else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
