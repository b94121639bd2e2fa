#!/usr/bin/env python3
"""Whole-process capture of the screen to a PNG file, our capture program against scrot, maim and
`flameshot full`, timed by hyperfine side by side on one Xvfb screen per size and content; then, on the same
screen, the in-process benchmark of freeze_displays against its floor (bench_capture), and the first capture of a
fresh process (cold buffers and encoder), each as a median with its spread.

usage: bench/capture_vs_tools.py [--build DIR] [--runs N] [--cold-runs N] [--sizes 1920x1080,3840x2160]
                                 [--kinds desktop,photo]

Content (bench/desktop_scene.py, drawn by GTK): "desktop" is an application window with anti-aliased prose, a code
panel, toolbar icons and a photo region; "photo" is a photo-like image over the whole screen.
Needs hyperfine and ImageMagick (scripts/setup installs them). The peer tools are not part of the project's
setup; install them for a comparison with `apt-get install scrot maim flameshot`. A tool that is missing is
reported and skipped.
"""
from __future__ import annotations

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402

SCENE = Path(__file__).resolve().parent / "desktop_scene.py"
SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter with the GTK bindings


def make_photo(width: int, height: int, folder: Path) -> Path:
    """A photo-like image: two fractal plasmas blended, with film grain; made once per size with ImageMagick."""
    path = folder / f"photo-{width}x{height}.png"
    if not path.exists():
        subprocess.run(["convert", "-size", f"{width}x{height}", "-seed", "7", "plasma:fractal", "-blur", "0x1",
                        "(", "-size", f"{width}x{height}", "-seed", "3", "plasma:green-blue", "-blur", "0x4", ")",
                        "-compose", "overlay", "-composite", "-attenuate", "0.3", "+noise", "Gaussian",
                        "-depth", "8", str(path)], check=True)
    return path


def show_scene(kind: str, photo: Path, env: dict) -> subprocess.Popen:
    scene = bl.spawn([SYSTEM_PYTHON, str(SCENE), kind, str(photo)], env, stdout=subprocess.PIPE, text=True)
    if scene.stdout.readline().strip() != "ready":
        raise RuntimeError("the desktop scene did not start")
    return scene


def hyperfine(tools: dict[str, list[str]], env: dict, runs: int, out: Path) -> dict[str, list[float] | str]:
    """Wall times in ms of each command, from one hyperfine run with warm-ups (commands run without a shell)."""
    argv = ["hyperfine", "-N", "--warmup", "3", "--runs", str(runs), "--export-json", str(out), "--style", "none"]
    for name, command in tools.items():
        argv += ["-n", name, " ".join(command)]
    result = subprocess.run(argv, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"hyperfine failed: {result.stderr.strip()}")
    data = json.loads(out.read_text())
    return {r["command"]: [t * 1000 for t in r["times"]] for r in data["results"]}


def same_pixels(a: Path, b: Path, env: dict) -> bool:
    rgb = lambda p: subprocess.run(["convert", str(p), "-depth", "8", "rgb:-"], env=env, check=True,
                                   capture_output=True).stdout
    return rgb(a) == rgb(b)


def in_process(bench: Path, env: dict, repetitions: int) -> dict[str, list[float]]:
    """ms per repetition of each warm benchmark."""
    out = json.loads(subprocess.run(
        [str(bench), "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
         "--benchmark_filter=BM_FreezeDisplays/|BM_FloorGrabAndConvert|BM_GrabOnly|BM_EncodeDataUrl"],
        env=env, check=True, capture_output=True).stdout)
    samples: dict[str, list[float]] = {}
    for b in out["benchmarks"]:
        if b.get("run_type") == "iteration":
            samples.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"])
    return samples


def cold(bench: Path, env: dict, runs: int) -> list[float]:
    """ms of the first freeze_displays of a fresh process, one process per sample."""
    times = []
    for _ in range(runs):
        out = json.loads(subprocess.run([str(bench), "--benchmark_format=json", "--benchmark_filter=Cold"],
                                        env=env, check=True, capture_output=True).stdout)
        times += [b["real_time"] for b in out["benchmarks"] if b.get("run_type") == "iteration"]
    return times


def bridge(bench: Path, env: dict, repetitions: int) -> dict[str, list[float]]:
    """ms per repetition of the page bridge carrying 1 KiB and the screen's PNG data URL to a page."""
    result = subprocess.run([str(bench), "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
                            env=env, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        return {}
    samples: dict[str, list[float]] = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = "/".join(b["run_name"].split("/")[:2])
            samples.setdefault(name, []).append(b["real_time"])
            samples.setdefault(name + " MB", [b.get("MB", 0.0)])
    return samples


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--cold-runs", type=int, default=11)
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--kinds", default="desktop,photo")
    args = parser.parse_args()
    build = Path(args.build)
    ours = build / "tests" / "capture_to_png"
    bench = build / "bench" / "bench_capture"
    bridge_bench = build / "bench" / "bench_bridge"
    for needed in (ours, bench, bridge_bench):
        if not needed.exists():
            print(f"missing {needed}: build the targets capture_to_png and bench_capture", file=sys.stderr)
            return 1
    if tool := bl.missing_tool(("hyperfine", "convert", "import")):
        print(f"missing {tool}: run scripts/setup", file=sys.stderr)
        return 1

    work = Path(tempfile.mkdtemp(prefix="varnel-capture-bench-"))
    rows = []
    try:
        print(f"machine: {bl.os.cpu_count()} cores, load average {bl.os.getloadavg()[0]:.1f} at start")
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            photo = make_photo(width, height, work)
            for kind in args.kinds.split(","):
                with bl.x_session(width, height, work / f"{kind}-{size}") as (env, _display):
                    scene = show_scene(kind, photo, env)
                    try:
                        out = work / "ours.png"
                        reference = work / "reference.png"
                        subprocess.run([str(ours), str(out)], env=env, check=True)
                        subprocess.run(["import", "-window", "root", str(reference)], env=env, check=True)
                        if not same_pixels(out, reference, env):
                            print(f"{size} {kind}: our PNG does not hold the screen's pixels", file=sys.stderr)
                            return 1
                        candidates = {
                            "varnel (capture_to_png)": [str(ours), str(work / "ours.png")],
                            "scrot": ["scrot", "-o", str(work / "scrot.png")],
                            "maim": ["maim", str(work / "maim.png")],
                            "flameshot full": ["flameshot", "full", "-p", str(work / "flameshot.png")],
                        }
                        tools, missing = bl.usable_peers(candidates, env)
                        times = hyperfine(tools, env, args.runs, work / "hyperfine.json")
                        rows.append({"size": size, "kind": kind, "times": times, "missing": missing,
                                     "png_mb": out.stat().st_size / 1e6,
                                     "warm": in_process(bench, env, args.repetitions),
                                     "cold": cold(bench, env, args.cold_runs),
                                     # Captured first thing, so the screen it sends is the scene.
                                     "bridge": bridge(bridge_bench, env, 5) if kind == "desktop" else {}})
                    finally:
                        bl.stop(scene)

        print(f"load average {bl.os.getloadavg()[0]:.1f} at the end; milliseconds as median ± half the "
              f"interquartile range (min-max)\n")
        print(f"Whole process, screen to PNG file (hyperfine, {args.runs} runs after 3 warm-ups)\n")
        names = list(dict.fromkeys(n for r in rows for n in list(r["times"]) + list(r["missing"])))
        print("| screen | " + " | ".join(names) + " | fastest peer / ours |")
        print("| --- | " + " | ".join("---" for _ in names) + " | --- |")
        for r in rows:
            cells = [bl.spread(r["times"][n]) if n in r["times"] else r["missing"].get(n, "-") for n in names]
            ours_ms = statistics.median(r["times"]["varnel (capture_to_png)"])
            peers = [statistics.median(t) for n, t in r["times"].items() if not n.startswith("varnel")]
            ratio = f"{min(peers) / ours_ms:.1f}x" if peers else "no peer ran"
            print(f"| {r['size']} {r['kind']} | " + " | ".join(cells) + f" | {ratio} |")
        print(f"\nIn process (bench_capture; warm: {args.repetitions} repetitions; cold: the first capture of "
              f"{args.cold_runs} fresh processes). Goals for freeze_displays: 10 ms at 1080p, 30 ms at 4K.\n")
        print("| screen | freeze_displays cold | freeze_displays warm | floor (grab + convert) | grab | "
              "encode to data URL | warm / floor | PNG MB |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- |")
        for r in rows:
            w = r["warm"]
            ratio = statistics.median(w["BM_FreezeDisplays"]) / statistics.median(w["BM_FloorGrabAndConvert"])
            print(f"| {r['size']} {r['kind']} | {bl.spread(r['cold'])} | {bl.spread(w['BM_FreezeDisplays'])} | "
                  f"{bl.spread(w['BM_FloorGrabAndConvert'])} | {bl.spread(w['BM_GrabOnly'])} | "
                  f"{bl.spread(w['BM_EncodeDataUrl'])} | {ratio:.1f} | {r['png_mb']:.2f} |")
        print("\nPage bridge (bench_bridge, 5 repetitions): a page command answered with 1 KiB and with the PNG data "
              "URL of the screen, invoke to the page holding it\n")
        print("| screen | 1 KiB | screen data URL | data URL MB | memcpy of the same bytes |")
        print("| --- | --- | --- | --- | --- |")
        for r in rows:
            b = r["bridge"]
            if not b:
                continue
            print(f"| {r['size']} {r['kind']} | {bl.spread(b.get('BM_BridgeRoundTrip/1024', []))} | "
                  f"{bl.spread(b.get('BM_BridgeRoundTrip/0', []))} | "
                  f"{b.get('BM_BridgeRoundTrip/0 MB', [0])[0]:.1f} | {bl.spread(b.get('BM_MemcpyFloor/0', []))} |")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
