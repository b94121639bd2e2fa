"""Helpers of the pins' end-to-end tests: the pins test host driven over standard input, images, a small HTTP
server and a window that records clicks."""
from __future__ import annotations

import http.server
import json
import subprocess
import struct
import threading
import zlib
from pathlib import Path

from harness import HELPERS, PYTHON, program, wait_until
from overlay_stage_support import data_url, encode_png


def solid_png(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    return encode_png(width, height, bytes(rgb) * (width * height))


def png_of_rows(width: int, height: int, color: int, row: bytes, rows: int | None = None) -> bytes:
    """A PNG whose header says width x height; its data holds `rows` copies of the filtered row `row` (all of them
    by default, a real image; fewer make a bomb whose header claims more than its data holds)."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    stream = zlib.compressobj(9)
    data = b"".join(stream.compress(row) for _ in range(height if rows is None else rows)) + stream.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def bomb_pngs() -> dict[str, bytes]:
    """Images beyond the limits (32768 px a side, 100 million pixels): one that only claims its size, two real."""
    return {
        "header_claims_30000x30000": png_of_rows(30000, 30000, 6, bytes(1 + 30000 * 4), rows=64),
        "real_10001x10000_grey": png_of_rows(10001, 10000, 0, bytes(1 + 10001)),
        "real_40000x8_rgb": png_of_rows(40000, 8, 2, bytes(1 + 40000 * 3)),
    }


def clipboard_holds(desktop, target: str, content: bytes) -> bool:
    """Whether the clipboard serves `content` as `target`: the new feeder, not the one it replaces, owns it."""
    out = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", target], check=False, timeout=10)
    return out.returncode == 0 and out.stdout == content


def put_clipboard_text(desktop, text: str) -> subprocess.Popen:
    path = desktop.root / f"clip-{len(desktop.procs)}.txt"
    path.write_text(text)
    feeder = desktop.spawn(["xclip", "-i", "-selection", "clipboard", str(path)])
    wait_until(lambda: clipboard_holds(desktop, "UTF8_STRING", text.encode()), 10, what="xclip to own the clipboard")
    return feeder


def put_clipboard_png(desktop, png: bytes) -> subprocess.Popen:
    path = desktop.root / f"clip-{len(desktop.procs)}.png"
    path.write_bytes(png)
    feeder = desktop.spawn(["xclip", "-i", "-selection", "clipboard", "-t", "image/png", str(path)])
    wait_until(lambda: clipboard_holds(desktop, "image/png", png), 10, what="xclip to own the clipboard")
    return feeder


class PinsHost:
    """The pins test host; call() sends one call and waits for its answer."""

    def __init__(self, desktop, env: dict | None = None):
        self.report = desktop.root / "pins-report.jsonl"
        full = {"E2E": "1", "E2E_REPORT": str(self.report)}
        full.update(env or {})
        self.proc = desktop.spawn([program("pins_host")], env=full, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines: list[dict] = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait("ready")

    def _read(self) -> None:
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self._lock:
                self.lines.append(line)

    def events(self, name: str) -> list[dict]:
        with self._lock:
            return [line for line in self.lines if line.get("event") == name]

    def wait(self, name: str, count: int = 1, timeout: float = 30, where=lambda e: True) -> dict:
        found = wait_until(lambda: [e for e in self.events(name) if where(e)][count - 1:], timeout, 0.05,
                           f"{name} #{count}")
        return found[0]

    def send(self, *calls: dict) -> None:
        """Sends the calls at once, one line each, without waiting for their answers: the host takes them in turn."""
        self.proc.stdin.write("".join(json.dumps(c) + "\n" for c in calls).encode())
        self.proc.stdin.flush()

    def call(self, name: str, timeout: float = 30, **args):
        before = len([e for e in self.events("answer") if e["call"] == name])
        self.proc.stdin.write((json.dumps({"call": name, **args}) + "\n").encode())
        self.proc.stdin.flush()
        return self.wait("answer", before + 1, timeout, lambda e: e["call"] == name)["value"]

    def snapshot_after(self, count: int) -> dict:
        """The snapshot the page drew once it has drawn at least count of them."""
        return self.wait("snapshot", count)


class ImageServer:
    """A local HTTP server: /image.png answers a PNG, /to-ftp redirects to an ftp URL."""

    def __init__(self, png: bytes):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                if self.path == "/image.png":
                    self.send_response(200)
                    self.send_header("Content-Type", "image/png")
                    self.send_header("Content-Length", str(len(png)))
                    self.end_headers()
                    self.wfile.write(png)
                elif self.path == "/to-ftp":
                    self.send_response(302)
                    self.send_header("Location", "ftp://127.0.0.1/image.png")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                else:
                    self.send_error(404)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def click_window(desktop, x: int, y: int, w: int, h: int) -> Path:
    """A window that writes a line "clicked" to the returned file for each button press."""
    out = desktop.root / "clicks.txt"
    out.touch()
    desktop.spawn([PYTHON, HELPERS / "click_window.py", "click-target", x, y, w, h, out])
    desktop.wait_window("click-target")
    return out


__all__ = ["PinsHost", "ImageServer", "solid_png", "put_clipboard_png", "click_window", "data_url", "encode_png",
           "Path"]
