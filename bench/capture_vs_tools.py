#!/usr/bin/env python3
"""Whole-process capture of the screen to a PNG file, our capture program against scrot, maim and
`flameshot full`, side by side on one Xvfb screen per size and kind of content; then the in-process benchmark of
freeze_displays against its floor (bench_capture) on the same screen.

usage: bench/capture_vs_tools.py [--build DIR] [--runs N] [--sizes 1920x1080,3840x2160] [--kinds text,photo]

The peer tools are not part of the project's setup; install them for a comparison with
`apt-get install scrot maim flameshot`. A tool that is missing is reported and skipped.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def start_xvfb(width: int, height: int, env: dict) -> tuple[subprocess.Popen, str]:
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp", "-noreset", "+extension", "MIT-SHM", "+extension", "RANDR"],
                            pass_fds=(write_end,), start_new_session=True, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    return proc, f":{number}"


def start_bus(env: dict) -> tuple[subprocess.Popen, str]:
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                            pass_fds=(write_end,), start_new_session=True, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    return proc, address


def stop(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def make_content(kind: str, width: int, height: int, folder: Path) -> Path:
    """A text-heavy page (source code in columns with a few coloured bars) or a photo-like image (fractal
    plasma), made once with ImageMagick."""
    path = folder / f"{kind}-{width}x{height}.png"
    if path.exists():
        return path
    if kind == "photo":
        subprocess.run(["convert", "-size", f"{width}x{height}", "-seed", "7", "plasma:fractal", "-blur", "0x0.6",
                        "-depth", "8", str(path)], check=True)
        return path
    lines = []
    for source in sorted((SOURCE / "native").glob("*.cpp")) + sorted((SOURCE / "src").glob("*.cpp")):
        lines += source.read_text(errors="replace").expandtabs(2).splitlines()
    column_chars, columns = 110, max(1, width // 800)
    rows = height // 15
    text = []
    for r in range(rows):
        parts = [lines[(c * rows + r) % len(lines)][:column_chars].ljust(column_chars) for c in range(columns)]
        text.append("  ".join(parts))
    # ImageMagick reads % and \ in annotation text as escapes.
    annotation = "\n".join(text).replace("\\", "\\\\").replace("%", "%%")
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#fbfbf8",
                    "-fill", "#2b5797", "-draw", f"rectangle 0,0 {width},28",
                    "-fill", "#e8e8e8", "-draw", f"rectangle 0,28 180,{height}",
                    "-font", "DejaVu-Sans-Mono", "-pointsize", "12", "-fill", "#1d1d1d",
                    "-annotate", "+190+44", annotation, "-depth", "8", str(path)], check=True)
    return path


def timed(tools: dict[str, list[str]], env: dict, runs: int) -> dict[str, float | str]:
    """Median wall time in ms of each command over `runs` runs after two warm-ups, "failed" when one fails. The
    commands take turns, so that a burst of load elsewhere on the machine falls on all of them alike."""
    samples: dict[str, list[float]] = {name: [] for name in tools}
    failed: set[str] = set()
    for i in range(runs + 2):
        for name, argv in tools.items():
            if name in failed:
                continue
            start = time.perf_counter()
            result = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            elapsed = (time.perf_counter() - start) * 1000
            if result.returncode != 0:
                failed.add(name)
            elif i >= 2:
                samples[name].append(elapsed)
    return {name: "failed" if name in failed else statistics.median(samples[name]) for name in tools}


def same_pixels(a: Path, b: Path, env: dict) -> bool:
    rgb = lambda p: subprocess.run(["convert", str(p), "-depth", "8", "rgb:-"], env=env, check=True,
                                   capture_output=True).stdout
    return rgb(a) == rgb(b)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE / "build"))
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--kinds", default="text,photo")
    args = parser.parse_args()
    build = Path(args.build)
    ours = build / "tests" / "capture_to_png"
    bench = build / "bench" / "bench_capture"
    for needed in (ours, bench):
        if not needed.exists():
            print(f"missing {needed}: build the targets capture_to_png and bench_capture", file=sys.stderr)
            return 1

    work = Path(tempfile.mkdtemp(prefix="varnel-capture-bench-"))
    try:
        home = work / "home"
        runtime = work / "runtime"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        base_env = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "DBUS_", "XDG_"))}
        base_env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), XDG_CONFIG_HOME=str(home / ".config"))
        print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at start")
        rows = []
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            for kind in args.kinds.split(","):
                content = make_content(kind, width, height, work)
                env = dict(base_env)
                xvfb, display = start_xvfb(width, height, env)
                env["DISPLAY"] = display
                bus, address = start_bus(env)
                env["DBUS_SESSION_BUS_ADDRESS"] = address
                try:
                    # display answers 1 even when it has set the root window; the pixel check below is what counts.
                    subprocess.run(["display", "-window", "root", str(content)], env=env)
                    out = work / "ours.png"
                    subprocess.run([str(ours), str(out)], env=env, check=True)
                    if not same_pixels(out, content, env):
                        print(f"{size} {kind}: our PNG does not hold the screen's pixels", file=sys.stderr)
                        return 1
                    tools = {
                        "varnel (capture_to_png)": [str(ours), str(work / "ours.png")],
                        "scrot": ["scrot", "-o", str(work / "scrot.png")],
                        "maim": ["maim", str(work / "maim.png")],
                        "flameshot full": ["flameshot", "full", "-p", str(work / "flameshot.png")],
                    }
                    times: dict[str, float | str] = {}
                    runnable = {}
                    for name, argv in tools.items():
                        if shutil.which(argv[0]) is None:
                            times[name] = "not installed"
                        else:
                            runnable[name] = argv
                    times.update(timed(runnable, env, args.runs))
                    times = {name: times[name] for name in tools}
                    peers = [t for n, t in times.items() if not n.startswith("varnel") and isinstance(t, float)]
                    ours_ms = times["varnel (capture_to_png)"]
                    fastest = min(peers) if peers else None
                    in_process = json.loads(subprocess.run(
                        [str(bench), "--benchmark_format=json", "--benchmark_repetitions=5",
                         "--benchmark_report_aggregates_only=true",
                         "--benchmark_filter=BM_FreezeDisplays|BM_FloorGrabAndConvert|BM_GrabOnly|BM_EncodeDataUrl"],
                        env=env, check=True, capture_output=True).stdout)
                    medians = {b["run_name"].split("/")[0]: b["real_time"] for b in in_process["benchmarks"]
                               if b.get("aggregate_name") == "median"}
                    rows.append((size, kind, times, fastest, ours_ms, medians, os.path.getsize(out)))
                finally:
                    stop(bus)
                    stop(xvfb)

        print(f"load average {os.getloadavg()[0]:.1f} at the end; medians of {args.runs} runs, milliseconds\n")
        print("Whole process, screen to PNG file")
        for size, kind, times, fastest, ours_ms, _, png_size in rows:
            shown = ", ".join(f"{n} {t:.1f}" if isinstance(t, float) else f"{n} {t}" for n, t in times.items())
            ratio = f"{fastest / ours_ms:.1f}x faster than the fastest peer" if fastest and isinstance(ours_ms, float) \
                else "no peer ran"
            print(f"  {size} {kind:5}: {shown}  -> {ratio}  (our PNG {png_size / 1e6:.2f} MB)")
        print("\nIn process (bench_capture, median of 5 repetitions)")
        for size, kind, _, _, _, medians, _ in rows:
            freeze = medians.get("BM_FreezeDisplays")
            floor = medians.get("BM_FloorGrabAndConvert")
            print(f"  {size} {kind:5}: freeze_displays {freeze:.1f}, floor (grab + convert) {floor:.1f}, "
                  f"grab {medians.get('BM_GrabOnly', 0):.1f}, encode to data URL {medians.get('BM_EncodeDataUrl', 0):.1f}"
                  f"  -> freeze / floor {freeze / floor:.1f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
