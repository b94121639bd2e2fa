#!/usr/bin/env python3
"""The command-line program's whole-process capture, `varnel snip --rect <whole screen> --out f.png`, against
scrot, maim and `flameshot full`, timed by hyperfine side by side on one Xvfb screen per size and content.

usage: bench/cli_snip_vs_tools.py [--build DIR] [--before DIR] [--runs N] [--sizes 1920x1080,3840x2160]
                                  [--kinds desktop,photo] [--work DIR]

Content as in bench/capture_vs_tools.py ("desktop": a GTK application window with prose, code and a photo region;
"photo": a photo-like image over the whole screen). Needs hyperfine and ImageMagick; the peer tools are installed
only to be measured (`apt-get install scrot maim flameshot`); a missing one is reported and skipped. Goals: at
least 3x faster than the fastest peer at 1080p and 6x at 4K.

--before names a second build (another commit, built in a folder of its own) timed in the same run as
"varnel snip (before)", so a change is measured side by side. The file sizes are set against the same screen
written by libpng at its defaults (zlib level 6, every filter tried per row; through ImageMagick).
"""
from __future__ import annotations

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402
from capture_vs_tools import hyperfine, make_photo, same_pixels, show_scene  # noqa: E402

GOALS = {"1920x1080": 3.0, "3840x2160": 6.0}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bl.SOURCE / "build"))
    parser.add_argument("--before", help="a build of another commit, timed beside --build")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--kinds", default="desktop,photo")
    parser.add_argument("--work", help="the folder the files are written in (default: one under $TMPDIR); every "
                        "tool writes there; varnel flushes its file to the disk before it answers, which costs "
                        "nothing on tmpfs")
    args = parser.parse_args()
    varnel = Path(args.build) / "programs" / "varnel"
    before = Path(args.before) / "programs" / "varnel" if args.before else None
    for program in (varnel, before):
        if program is not None and not program.exists():
            print(f"missing {program}: build the target varnel", file=sys.stderr)
            return 1
    if tool := bl.missing_tool(("hyperfine", "convert", "import")):
        print(f"missing {tool}: run scripts/setup", file=sys.stderr)
        return 1

    work = Path(tempfile.mkdtemp(prefix="varnel-cli-bench-", dir=args.work))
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
                        ours = [str(varnel), "snip", "--rect", f"0,0,{width},{height}", "--out", str(work / "ours.png")]
                        reference = work / "reference.png"
                        subprocess.run(ours, env=env, check=True, stdout=subprocess.DEVNULL)
                        subprocess.run(["import", "-window", "root", str(reference)], env=env, check=True)
                        if not same_pixels(work / "ours.png", reference, env):
                            print(f"{size} {kind}: varnel's PNG does not hold the screen's pixels", file=sys.stderr)
                            return 1
                        sizes = {"varnel": (work / "ours.png").stat().st_size}
                        libpng = work / "libpng.png"
                        subprocess.run(["convert", str(reference), "-strip", "-define", "png:compression-level=6",
                                        "-define", "png:compression-filter=5", "-define",
                                        "png:compression-strategy=1", f"png24:{libpng}"], env=env, check=True)
                        sizes["libpng defaults"] = libpng.stat().st_size
                        candidates = {"varnel snip": ours}
                        if before is not None:
                            old = [str(before), "snip", "--rect", f"0,0,{width},{height}", "--out",
                                   str(work / "before.png")]
                            subprocess.run(old, env=env, check=True, stdout=subprocess.DEVNULL)
                            sizes["before"] = (work / "before.png").stat().st_size
                            if not same_pixels(work / "before.png", reference, env):
                                sizes["before"] = -sizes["before"]  # written, but not the screen's pixels
                            candidates["varnel snip (before)"] = old
                        candidates |= {
                            "scrot": ["scrot", "-o", str(work / "scrot.png")],
                            "maim": ["maim", str(work / "maim.png")],
                            "flameshot full": ["flameshot", "full", "-p", str(work / "flameshot.png")],
                        }
                        tools, missing = bl.usable_peers(candidates, env)
                        times = hyperfine(tools, env, args.runs, work / "hyperfine.json")
                        rows.append({"size": size, "kind": kind, "times": times, "missing": missing,
                                     "sizes": sizes})
                    finally:
                        bl.stop(scene)

        print(f"load average {bl.os.getloadavg()[0]:.1f} at the end; milliseconds as median ± half the "
              f"interquartile range (min-max)\n")
        print(f"Whole process, screen to PNG file (hyperfine, {args.runs} runs after 3 warm-ups)\n")
        names = list(dict.fromkeys(n for r in rows for n in list(r["times"]) + list(r["missing"])))
        print("| screen | " + " | ".join(names) + " | fastest peer / varnel | goal |")
        print("| --- | " + " | ".join("---" for _ in names) + " | --- | --- |")
        for r in rows:
            cells = [bl.spread(r["times"][n]) if n in r["times"] else r["missing"].get(n, "-") for n in names]
            ours_ms = statistics.median(r["times"]["varnel snip"])
            peers = [statistics.median(t) for n, t in r["times"].items() if not n.startswith("varnel snip")]
            ratio = f"{min(peers) / ours_ms:.1f}x" if peers else "no peer ran"
            goal = GOALS.get(r["size"])
            print(f"| {r['size']} {r['kind']} | " + " | ".join(cells) + f" | {ratio} | "
                  f"{f'{goal:.0f}x' if goal else '-'} |")

        print("\nPNG file sizes in MB (a negative size: that file does not hold the screen's pixels)\n")
        kinds = list(dict.fromkeys(k for r in rows for k in r["sizes"]))
        print("| screen | " + " | ".join(kinds) + " | varnel / libpng defaults |")
        print("| --- | " + " | ".join("---" for _ in kinds) + " | --- |")
        for r in rows:
            cells = [f"{r['sizes'][k] / 1e6:.2f}" if k in r["sizes"] else "-" for k in kinds]
            print(f"| {r['size']} {r['kind']} | " + " | ".join(cells) +
                  f" | {r['sizes']['varnel'] / r['sizes']['libpng defaults']:.2f} |")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
