"""Shared pieces of the desktop-services tests: the host program, its JSON-lines output, and a small PNG reader."""
from __future__ import annotations

import json
import os
import struct
import subprocess
import threading
import zlib
from pathlib import Path

from harness import program, wait_until


def host() -> Path:
    return program("desktop_services_host")


class Lines:
    """Collects the JSON lines a spawned host prints, on a thread of its own."""

    def __init__(self, proc: subprocess.Popen):
        self.proc = proc
        self.lines: list[dict] = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        for raw in self.proc.stdout:
            try:
                entry = json.loads(raw)
            except ValueError:
                continue
            with self._lock:
                self.lines.append(entry)

    def events(self, name: str) -> list[dict]:
        with self._lock:
            return [e for e in self.lines if e.get("event") == name]

    def wait(self, name: str, timeout: float = 15.0, count: int = 1) -> dict:
        wait_until(lambda: len(self.events(name)) >= count, timeout, 0.05, f"host event {name!r}")
        return self.events(name)[count - 1]


def spawn_host(desktop, *args, cwd: Path | None = None, env: dict | None = None) -> Lines:
    proc = desktop.spawn([host(), *args], env=env, stdout=subprocess.PIPE, cwd=cwd)
    return Lines(proc)


def run_host(desktop, *args, cwd: Path | None = None, env: dict | None = None, prefix: list | None = None,
             timeout: float = 30) -> tuple[int, list[dict]]:
    done = desktop.run([*(prefix or []), host(), *args], env=env, cwd=cwd, check=False, timeout=timeout)
    out = [json.loads(line) for line in done.stdout.decode().splitlines() if line.startswith("{")]
    return done.returncode, out


def gradient_pixel(x: int, y: int, w: int, h: int) -> tuple[int, int, int, int]:
    """The host's test image: red runs with x, green with y, blue 0x40, opaque."""
    return (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), 0x40, 0xFF)


def decode_png(data: bytes) -> tuple[int, int, list[tuple[int, ...]]]:
    """Width, height and RGBA pixels of an 8-bit, non-interlaced RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    width = height = color = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and color in (2, 6) and interlace == 0, (depth, color, interlace)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows: list[bytearray] = []
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            corner = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    pixels = []
    for line in rows:
        for x in range(width):
            px = tuple(line[x * channels:(x + 1) * channels])
            pixels.append(px if channels == 4 else px + (0xFF,))
    return width, height, pixels


def clipboard_servers(display: str, home: Path | None = None) -> list[int]:
    """Process ids of the host's clipboard servers (it names them test-clipboard-server) on this display (and with
    this HOME when given: a server of an earlier test whose X server had the same number may still be on its way
    out)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if home is not None and f"HOME={home}".encode() not in environ:
            continue
        if cmdline.startswith(b"test-clipboard-server\0") and f"DISPLAY={display}".encode() in environ:
            found.append(int(entry.name))
    return found


def kill_quietly(pid: int) -> None:
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
