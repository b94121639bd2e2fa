#!/usr/bin/env python3
"""What a kill -9 at a random moment of a write leaves on the disk, for the quick save and for an update's install.

Builds bench/leftovers_after_kill.cpp from the sources of a tree (this one by default, or a commit of it with
--commit), starts it as a child that writes without end, kills it at a random moment within two writes, and counts
the hidden files it left: right after the kill, and after what the next start clears. An install is also checked to
be one whole version after the next start.

    bench/leftovers_after_kill.py [--commit 0c98f01] [--rounds 30]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
SOURCES = ["kit/atomic_file.cpp", "kit/posix_io.cpp", "desktop/update_install.cpp"]


def tree_of(commit: str | None, into: Path) -> Path:
    if commit is None:
        return HERE
    root = into / "tree"
    for name in SOURCES + ["kit/atomic_file.h", "kit/posix_io.h", "kit/result.h", "desktop/update_install.h"]:
        text = subprocess.run(["git", "-C", str(HERE), "show", f"{commit}:{name}"], check=True,
                              capture_output=True).stdout
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(text)
    return root


def build(tree: Path, into: Path) -> Path:
    out = into / "writer"
    has_clear = b"clear_interrupted_installs" in (tree / "desktop/update_install.h").read_bytes()
    command = ["g++", "-std=c++20", "-O2", "-I", str(tree), str(HERE / "bench/leftovers_after_kill.cpp"),
               *[str(tree / s) for s in SOURCES], "-o", str(out), "-pthread"]
    if has_clear:
        command.insert(1, "-DHAVE_CLEAR_INTERRUPTED_INSTALLS")
    subprocess.run(command, check=True)
    return out


def hidden(folder: Path) -> list[Path]:
    return [p for p in folder.rglob(".*") if p.is_file()]


def write_seconds(writer: Path, mode: str, folder: Path) -> float:
    """The time of one write: a child's third write after its first."""
    child = subprocess.Popen([str(writer), mode, str(folder)], stdout=subprocess.PIPE)
    child.stdout.readline()
    child.stdout.readline()
    begin = time.monotonic()
    for _ in range(3):
        child.stdout.readline()
    elapsed = (time.monotonic() - begin) / 3
    child.send_signal(signal.SIGKILL)
    child.wait()
    return elapsed


def lay_out(prefix: Path) -> None:
    for name in ["bin/varnel_app", "bin/varnel", "lib/varnel/varnel_web_extension.so",
                 "share/applications/com.varnel.app.desktop"]:
        (prefix / name).parent.mkdir(parents=True, exist_ok=True)
        (prefix / name).write_bytes(b"0")


def whole_version(prefix: Path) -> bool:
    firsts = {(prefix / n).read_bytes()[:1] for n in ["bin/varnel_app", "bin/varnel", "lib/varnel/varnel_web_extension.so",
                                                       "share/applications/com.varnel.app.desktop"]}
    return len(firsts) == 1


def run(writer: Path, mode: str, rounds: int, folder: Path, per_write: float) -> dict:
    left, left_bytes, after_start, broken = 0, 0, 0, 0
    for _ in range(rounds):
        child = subprocess.Popen([str(writer), mode, str(folder)], stdout=subprocess.PIPE)
        child.stdout.readline()
        time.sleep(random.uniform(0, 2 * per_write))
        child.send_signal(signal.SIGKILL)
        child.wait()
        files = hidden(folder)
        left += 1 if files else 0
        left_bytes += sum(p.stat().st_size for p in files)
        # The next start: another quick save into the folder, or the updater's clear-up of the prefix.
        if mode == "quick":
            nxt = subprocess.Popen([str(writer), mode, str(folder)], stdout=subprocess.PIPE)
            nxt.stdout.readline()
            time.sleep(per_write * 1.5)
            nxt.send_signal(signal.SIGKILL)
            nxt.wait()
            # Only what the earlier kill left counts here: the next writer's own leftovers are its own round's.
            after_start += 1 if any(p in files for p in hidden(folder)) else 0
            for p in folder.iterdir():
                if p.is_file():
                    p.unlink()
        else:
            subprocess.run([str(writer), "clear", str(folder)], check=True)
            after_start += 1 if hidden(folder) else 0
            broken += 0 if whole_version(folder) else 1
            for p in hidden(folder):
                p.unlink()
    return {"rounds": rounds, "left": left, "MB": round(left_bytes / 1e6, 1), "after_next_start": after_start,
            "mixed_install": broken}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--commit")
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="varnel-leftovers-") as tmp:
        tmp = Path(tmp)
        writer = build(tree_of(args.commit, tmp), tmp)
        quick = tmp / "Desktop"
        quick.mkdir()
        per_save = write_seconds(writer, "quick", quick)
        for p in quick.iterdir():
            p.unlink()
        prefix = tmp / "prefix"
        lay_out(prefix)
        per_install = write_seconds(writer, "install", prefix)
        subprocess.run([str(writer), "clear", str(prefix)], check=True)
        for p in hidden(prefix):
            p.unlink()
        lay_out(prefix)
        print(f"tree: {args.commit or 'working tree'}; load: {os.getloadavg()[0]:.1f}; "
              f"quick save ~{per_save * 1000:.0f} ms, install ~{per_install * 1000:.0f} ms each")
        print("quick save  ", run(writer, "quick", args.rounds, quick, per_save))
        print("install     ", run(writer, "install", args.rounds, prefix, per_install))
    return 0


if __name__ == "__main__":
    sys.exit(main())
