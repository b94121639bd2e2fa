#!/usr/bin/env python3
"""Start with a full outbox: how long varnel_app takes until its main loop answers, and its peak memory, when the
upload outbox holds 1, 10 and 40 queued uploads of 30 MiB each (sync off, as after a day offline).

Each run starts the program on a private Xvfb screen with the outbox in its own data folder; as soon as the
single-instance socket exists a second launch carrying an account callback is started, and the time until it was
handed over (exit code 0) is "answers". "window" is when the settings window is mapped; "peak" is the first
process's VmHWM once both happened. A launch the first instance did not take within its wait is reported as
refused, with the time it gave up. The blobs are freshly written, so they are read from the page cache.

usage: bench/outbox_start.py [--app NAME=PATH ...] [--counts 40,10,1] [--mib 30] [--runs 1]
  (default app: build/programs/varnel_app; give two --app to compare builds side by side in one run)
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402


def blob_name(remote_path: str) -> str:
    return hashlib.sha256(remote_path.encode()).hexdigest()[:24] + ".bin"


def fill_outbox(sync_dir: Path, count: int, mib: int) -> None:
    """An outbox of `count` uploads of `mib` MiB of random bytes, in the program's own index format."""
    blobs = sync_dir / "outbox" / "blobs"
    blobs.mkdir(parents=True, exist_ok=True)
    entries = []
    for i in range(count):
        path = f"Varnel/2026-12-15/Screenshot-{i:03d}.png"
        blob = blobs / blob_name(path)
        if not blob.exists() or blob.stat().st_size != mib << 20:
            with open(blob, "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(1 << 20))
        entries.append({"remotePath": path, "blob": blob.name, "bytes": mib << 20, "attempts": 0})
    (sync_dir / "outbox" / "index.json").write_text(json.dumps(entries, indent=2))


def peak_mib(pid: int) -> float:
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def one_start(app: Path, count: int, mib: int) -> dict:
    with tempfile.TemporaryDirectory(prefix="varnel-outbox-bench-") as tmp:
        work = Path(tmp)
        with bl.x_session(1280, 800, work) as (env, _display):
            sync_dir = Path(env["XDG_DATA_HOME"]) / "varnel_app" / "sync"
            fill_outbox(sync_dir, count, mib)
            socket_dir = Path(env["XDG_RUNTIME_DIR"]) / "com.varnel.app"
            start = time.monotonic()
            first = bl.spawn([str(app)], env)
            try:
                bl.wait_until(lambda: socket_dir.is_dir() and any(socket_dir.iterdir()), 60, "the instance socket",
                              interval=0.005)
                second = bl.spawn([str(app), "varnel://auth/callback?code=bench"], env)
                window = answered = None
                refused = None
                deadline = start + 120
                while (window is None or (answered is None and refused is None)) and time.monotonic() < deadline:
                    now = time.monotonic()
                    if window is None and bl.find_windows(env, "^Varnel$"):
                        window = now - start
                    if answered is None and refused is None and second.poll() is not None:
                        if second.returncode == 0:
                            answered = now - start
                        else:
                            refused = now - start
                    time.sleep(0.01)
                time.sleep(1)
                peak = peak_mib(first.pid)
                bl.stop(second)
            finally:
                bl.stop(first)
            return {"window": window, "answered": answered, "refused": refused, "peak": peak}


def fmt(seconds: float | None) -> str:
    return "-" if seconds is None else f"{seconds:.2f} s"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", action="append", default=[], help="NAME=PATH of a varnel_app to measure")
    parser.add_argument("--counts", default="40,10,1")
    parser.add_argument("--mib", type=int, default=30)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    apps = [a.split("=", 1) for a in args.app] or [["build", str(bl.SOURCE / "build" / "programs" / "varnel_app")]]
    missing = bl.missing_tool(("Xvfb", "dbus-daemon", "xdotool"))
    if missing:
        print(f"outbox_start: {missing} is not installed", file=sys.stderr)
        return 2
    print(f"| program | queued | answers (hand-over) | window up | peak RSS |")
    print(f"|---|---|---|---|---|")
    for count in [int(c) for c in args.counts.split(",")]:
        for name, path in apps:
            for _ in range(args.runs):
                r = one_start(Path(path), count, args.mib)
                answers = fmt(r["answered"]) if r["refused"] is None else f"refused after {r['refused']:.2f} s"
                print(f"| {name} | {count} x {args.mib} MiB | {answers} | {fmt(r['window'])} | {r['peak']:.0f} MiB |",
                      flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
