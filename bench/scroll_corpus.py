#!/usr/bin/env python3
"""The scrolling capture's full count on pages rendered by cairo and Pango in two looks (tests/corpus/scroll_pages.py):
pairs of views in differing looks placed, far views placed wrongly, and scripted captures through the engine's step
(wheel, looks alternating, a spinner over the text, Page Down, a fling and back) with the steps placed where a
placeable frame existed and the documents kept whole. Renders the full-size pages into the build folder once,
then runs the unit-test program's RenderedCorpus tests with the larger sample, on one core.

    VARNEL_BUILD_DIR=build python3 bench/scroll_corpus.py [--core N] [--unit PATH_TO_unit_scroll]
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", type=int, default=None, help="pin the run to this core (taskset)")
    parser.add_argument("--unit", default=None, help="the unit_scroll program to score (default: the build's)")
    args = parser.parse_args()
    build = Path(os.environ.get("VARNEL_BUILD_DIR", SOURCE / "build")).resolve()
    pages = build / "scroll-pages-full"
    if not (pages / "index.txt").exists():
        subprocess.run(["/usr/bin/python3", str(SOURCE / "tests/corpus/scroll_pages.py"), str(pages)], check=True)
    unit = args.unit or str(build / "tests" / "unit_scroll")
    command = [unit, "--gtest_filter=RenderedCorpus.*"]
    if args.core is not None:
        command = ["taskset", "-c", str(args.core)] + command
    env = dict(os.environ, VARNEL_SCROLL_PAGES=str(pages), VARNEL_SCROLL_FULL="1")
    run = subprocess.run(command, env=env, capture_output=True, text=True)
    table = [line for line in run.stdout.splitlines() if not line.startswith(("[", "/", "Note:")) and line.strip()]
    failures = [line for line in run.stdout.splitlines() if "Failure" in line or "placed at" in line]
    print("\n".join(table))
    print(f"\n{len(failures)} failure lines; exit {run.returncode}")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
