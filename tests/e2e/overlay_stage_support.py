"""Helpers of the overlay page's end-to-end tests: a patterned test image whose every pixel is known, PNG
reading through ImageMagick, and the overlay stand-in host."""
from __future__ import annotations

import base64
import json
import struct
import subprocess
import zlib
from pathlib import Path

import harness


def pattern_pixel(x: int, y: int, seed: int = 0) -> tuple[int, int, int]:
    """The test image's colour at (x, y): every small rectangle of it is unique."""
    return (x + seed) & 255, (y + 3 * seed) & 255, (x * 7 + y * 13 + seed) & 255


def pattern_rgb(width: int, height: int, seed: int = 0) -> bytes:
    out = bytearray(width * height * 3)
    reds = bytes((x + seed) & 255 for x in range(width))
    for y in range(height):
        row = bytearray(width * 3)
        row[0::3] = reds
        row[1::3] = bytes([(y + 3 * seed) & 255]) * width
        row[2::3] = bytes((x * 7 + y * 13 + seed) & 255 for x in range(width))
        out[y * width * 3:(y + 1) * width * 3] = row
    return bytes(out)


def encode_png(width: int, height: int, rgb: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def data_url(png: bytes) -> str:
    return "data:image/png;base64," + base64.b64encode(png).decode()


def decode_png(png: bytes) -> tuple[int, int, bytes]:
    """(width, height, RGBA bytes) of a PNG, decoded by ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True, check=True,
                          timeout=60).stdout.decode().split()
    rgba = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=png, capture_output=True,
                          check=True, timeout=60).stdout
    return int(size[0]), int(size[1]), rgba


def frozen_screen(width: int, height: int, png: bytes, **fields) -> dict:
    screen = {
        "displayId": 1, "bounds": {"x": 0, "y": 0, "width": width, "height": height}, "scaleFactor": 1.0,
        "physical": {"width": width, "height": height}, "pngDataUrl": data_url(png), "language": "en",
        "windowRects": [], "lastRegion": None, "historyImages": [], "cursor": None, "ocrEnabled": True,
        "frameShot": False, "frameShotFrame": "macbook",
    }
    screen.update(fields)
    return screen


# Run before the page: reports every change of the page's test global through the host, so a test can
# wait for the page to have handled its input (mouse and key events do not arrive in one order). A button
# release also reports the state the page's own handlers of it left ("e2e-release-state"): the listener is
# added before the page's, and its report waits until the event's dispatch is over.
STATE_PROBE = r"""
(() => {
  let last = "";
  setInterval(() => {
    const ipc = window.__DESKTOP_IPC__;
    const state = window.__e2eState;
    if (!ipc || state === undefined) return;
    const text = JSON.stringify(state);
    if (text !== last) {
      last = text;
      ipc.invoke("snip_debug_event", { name: "e2e-state", detail: state });
    }
  }, 40);
  window.addEventListener("mouseup", () => setTimeout(() => {
    const ipc = window.__DESKTOP_IPC__;
    const state = window.__e2eState;
    if (ipc && state !== undefined) ipc.invoke("snip_debug_event", { name: "e2e-release-state", detail: state });
  }, 0));
})();
"""


class OverlayHost:
    """The overlay page in the stand-in host on a desktop; reads the commands the page sends."""

    def __init__(self, desk: harness.Desktop, screen: dict, workdir: Path, env: dict[str, str] | None = None):
        self.desk = desk
        workdir.mkdir(parents=True, exist_ok=True)
        self.frozen_path = workdir / "frozen.json"
        self.frozen_path.write_text(json.dumps(screen))
        self.out = workdir / "out"
        self.out.mkdir(exist_ok=True)
        self.log = workdir / "host.log"
        self.log_file = open(self.log, "wb")
        probe = workdir / "probe.js"
        probe.write_text(STATE_PROBE)
        env = {"OVERLAY_HOST_INIT_SCRIPT": str(probe), **(env or {})}
        self.proc = desk.spawn([harness.program("overlay_stage_host")], stdout=self.log_file,
                               env={"OVERLAY_HOST_FROZEN": str(self.frozen_path), "OVERLAY_HOST_OUT": str(self.out),
                                    **env})

    def commands(self) -> list[dict]:
        lines = self.log.read_text(encoding="utf-8", errors="replace").splitlines()
        return [json.loads(line) for line in lines if line.startswith("{")]

    def wait_command(self, name: str, timeout: float = 30.0, where=lambda c: True) -> dict:
        def find():
            for c in self.commands():
                if c["command"] == name and where(c):
                    return c
            return None
        return harness.wait_until(find, timeout, 0.05, f"command {name}")

    def states(self) -> list[dict]:
        return [c["args"]["detail"] for c in self.commands()
                if c["command"] == "snip_debug_event" and c["args"]["name"] == "e2e-state"]

    def release_states(self) -> list[dict]:
        """The page's state after each button release it handled, in order."""
        return [c["args"]["detail"] for c in self.commands()
                if c["command"] == "snip_debug_event" and c["args"]["name"] == "e2e-release-state"]

    def wait_state(self, predicate, timeout: float = 20.0, what: str = "page state") -> dict:
        """Waits until the page's latest test state satisfies predicate; returns it."""
        def latest():
            states = self.states()
            return states[-1] if states and predicate(states[-1]) else None
        return harness.wait_until(latest, timeout, 0.05, what)

    def count(self, name: str) -> int:
        return sum(1 for c in self.commands() if c["command"] == name)

    @staticmethod
    def payload(value: str) -> str:
        return Path(value[5:]).read_text() if value.startswith("file:") else value

    def close(self) -> None:
        self.desk.stop(self.proc)
        self.log_file.close()
