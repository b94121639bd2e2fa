"""The end-to-end harness: a private X server per test, isolated home folders, and the helpers tests use.

Every process the harness starts is recorded and stopped by its own id when the test ends, pass or fail.
"""
from __future__ import annotations

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

SOURCE_DIR = Path(os.environ.get("VARNEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("VARNEL_BUILD_DIR", SOURCE_DIR / "build")).resolve()
HELPERS = Path(__file__).resolve().parent / "helpers"
ARTIFACTS = BUILD_DIR / "e2e-artifacts"
PYTHON = "/usr/bin/python3"


def program(name: str) -> Path:
    """Path of a program built by CMake (varnel_app, varnel, or a test helper)."""
    for candidate in (BUILD_DIR / "programs" / name, BUILD_DIR / "tests" / name, BUILD_DIR / "bench" / name):
        if candidate.exists():
            return candidate
    raise FileNotFoundError(f"{name} is not built under {BUILD_DIR}")


def wait_until(predicate: Callable[[], object], timeout: float = 10.0, interval: float = 0.05, what: str = "condition"):
    """Polls until predicate returns something truthy and returns it; raises TimeoutError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


@dataclass
class Desktop:
    """One private X server with its own HOME, XDG folders and (optionally) session bus, window manager and
    compositor. Use as a context manager or call close()."""

    width: int = 1920
    height: int = 1080
    monitors: Iterable[tuple[int, int, int, int]] = ()  # extra RandR monitors: (x, y, w, h)
    window_manager: bool = False
    compositor: bool = False
    shadows: bool = False  # the compositor draws client-side shadows (xcompmgr -c), as a user's often does
    session_bus: bool = False
    shared_memory: bool = True  # the server offers MIT-SHM
    procs: list[subprocess.Popen] = field(default_factory=list)

    def __post_init__(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="varnel-e2e-"))
        self.home = self.root / "home"
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("E2E", "XDG_", "DBUS_", "DISPLAY",
                                                                             "WAYLAND", "APPDATA", "SYNC_"))}
        for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                          ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
            path = self.home / sub
            path.mkdir(parents=True, exist_ok=True)
            self.env[name] = str(path)
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700)
        self.env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(runtime), GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", LANG="C.UTF-8")
        try:
            self._start_x()
            if self.session_bus:
                self._start_bus()
            if self.window_manager:
                # The server's keyboard takes the keymap of the device that typed last, and the first key xdotool
                # types switches it to XTEST's: every client gets a MappingNotify, on which openbox drops and
                # grabs anew all its key bindings, and a chord such as alt+F4 typed meanwhile reaches the focused
                # window instead. Typed once before openbox starts, that switch is over before it grabs anything.
                self.run(["xdotool", "key", "shift"])
                self.spawn(["openbox", "--sm-disable"])
                wait_until(self._wm_running, 10, what="openbox")
            if self.compositor:
                self.spawn(["xcompmgr", "-c"] if self.shadows else ["xcompmgr"])
                wait_until(self._compositor_running, 10, what="xcompmgr")
        except BaseException:
            self.close()
            raise

    # processes

    def spawn(self, argv: list[str], env: dict[str, str] | None = None, **kwargs) -> subprocess.Popen:
        """Starts a process on this desktop; it is stopped when the desktop closes."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        log = None
        if "stderr" not in kwargs:
            # The project's own programs keep their standard error for critical_lines(); other programs are quiet.
            if BUILD_DIR in Path(argv[0]).resolve().parents:
                log = open(self.root / f"{Path(argv[0]).name}-{len(self.procs)}.stderr", "wb")
                kwargs["stderr"] = log
            else:
                kwargs["stderr"] = subprocess.DEVNULL
        try:
            proc = subprocess.Popen([str(a) for a in argv], env=full_env, start_new_session=True, **kwargs)
        finally:
            if log is not None:
                log.close()
        self.procs.append(proc)
        return proc

    def critical_lines(self) -> list[str]:
        """The GLib CRITICAL messages (Gdk-CRITICAL, Gtk-CRITICAL, ...) in the standard error files of this desktop's
        programs: files named *.stderr in its folder."""
        lines = []
        for path in sorted(self.root.glob("*.stderr")):
            text = path.read_text(encoding="utf-8", errors="replace")
            lines += [f"{path.name}: {line}" for line in text.splitlines() if re.search(r"-CRITICAL \*\*", line)]
        return lines

    def run(self, argv: list[str], env: dict[str, str] | None = None, timeout: float = 30,
            check: bool = True, **kwargs) -> subprocess.CompletedProcess:
        """Runs a command on this desktop to its end."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        kwargs.setdefault("capture_output", True)
        return subprocess.run([str(a) for a in argv], env=full_env, timeout=timeout, check=check, **kwargs)

    @staticmethod
    def stop(proc: subprocess.Popen, grace: float = 3.0) -> None:
        if proc.poll() is not None:
            return
        # Each process leads its own group, so its children go with it.
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                return
            try:
                proc.wait(timeout=wait)
                return
            except subprocess.TimeoutExpired:
                continue

    def stop_all(self) -> None:
        """Stops every process started on this desktop, the last started first."""
        for proc in reversed(self.procs):
            self.stop(proc)
        self.procs.clear()

    def close(self) -> None:
        self.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> "Desktop":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # X server, bus, window manager

    def _start_x(self) -> None:
        read_end, write_end = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                "-nolisten", "tcp", "-noreset", "+extension", "RANDR",
                "+extension" if self.shared_memory else "-extension", "MIT-SHM", "+extension", "XTEST"]
        proc = subprocess.Popen(args, pass_fds=(write_end,), start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report a display number")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display
        for i, (x, y, w, h) in enumerate(self.monitors):
            self.run(["xrandr", "--setmonitor", f"VARNEL-{i}", f"{w}/{w}x{h}/{h}+{x}+{y}", "none"])

    def _start_bus(self) -> None:
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                                pass_fds=(write_end,), env=self.env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not report an address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env.pop("NO_AT_BRIDGE", None)

    def _wm_running(self) -> bool:
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout.decode()
        return "window id" in out

    def _compositor_running(self) -> bool:
        """Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection, as GTK asks."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            return False
        try:
            return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, b"_NET_WM_CM_S0", 0)) != 0
        finally:
            x11.XCloseDisplay(dpy)

    # input, windows, clipboard, pixels

    def xdotool(self, *args: object) -> str:
        return self.run(["xdotool", *args]).stdout.decode()

    def wait_window(self, name: str, timeout: float = 15.0) -> int:
        """Waits for a mapped window whose title matches name; returns its id."""
        def find():
            out = self.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False).stdout.split()
            return int(out[0]) if out else 0
        return wait_until(find, timeout, 0.1, f"window {name!r}")

    def give_keyboard(self, name: str, timeout: float = 30.0) -> int:
        """Waits for a visible window whose title matches name and gives it the keyboard unless a window of that
        title holds it already, as a window manager does on a click; answers the window holding it.

        The app's overlays are not focusable in test mode: only the scroll HUD's prewarm, a second after the
        hotkey, focuses one, and only if it is visible by then, which a loaded machine does not promise."""
        def visible() -> list[int]:
            argv = ["xdotool", "search", "--onlyvisible", "--name", name]
            return [int(w) for w in self.run(argv, check=False).stdout.split()]
        windows = wait_until(visible, timeout, 0.1, f"a visible window {name!r}")
        focused = self.run(["xdotool", "getwindowfocus"], check=False).stdout.split()
        if focused and int(focused[0]) in windows:
            return int(focused[0])
        self.run(["xdotool", "windowfocus", "--sync", str(windows[0])], timeout=timeout)
        return windows[0]

    def clipboard(self, target: str = "UTF8_STRING", selection: str = "clipboard") -> bytes:
        """Reads the selection from another X client, as a user's paste would."""
        return self.run(["xclip", "-o", "-selection", selection, "-t", target], timeout=10).stdout

    def clipboard_targets(self) -> list[str]:
        out = self.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], check=False, timeout=10)
        return out.stdout.decode().split()

    def screen_rgb(self) -> bytes:
        """The whole screen as packed RGB bytes, row by row."""
        return self.run(["import", "-window", "root", "-depth", "8", "rgb:-"], timeout=30).stdout

    def pixel(self, x: int, y: int, rgb: bytes | None = None) -> tuple[int, int, int]:
        data = rgb if rgb is not None else self.screen_rgb()
        i = (y * self.width + x) * 3
        return data[i], data[i + 1], data[i + 2]

    def wait_pixel(self, x: int, y: int, rgb: tuple[int, int, int], timeout: float = 10.0) -> None:
        """Waits until the screen shows rgb at (x, y): a mapped window may not have drawn yet."""
        wait_until(lambda: self.pixel(x, y) == rgb, timeout, 0.1, f"pixel {rgb} at ({x}, {y})")

    def screenshot(self, path: Path) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run(["import", "-window", "root", str(path)], check=False, timeout=30)


def read_report(path: Path) -> list[dict]:
    """The JSON-lines test report: one object per line; a missing file is an empty report."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def wait_report(path: Path, event: str, timeout: float = 15.0, where: Callable[[dict], bool] = lambda e: True) -> dict:
    """Waits for the first report line with the given event name that matches where; returns it."""
    def find():
        for entry in read_report(path):
            if entry.get("event") == event and where(entry):
                return entry
        return None
    return wait_until(find, timeout, 0.05, f"report event {event!r}")


def web_processes(pid: int) -> list[int]:
    """The WebKit web processes below a process, the oldest first (the one every window shares starts with the
    first window; a window with a process of its own, such as the print window's, starts one later)."""
    parents: dict[int, int] = {}
    names: dict[int, str] = {}
    started: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        names[int(entry)] = text[text.index("(") + 1:text.rindex(")")]
        parents[int(entry)] = int(fields[1])
        started[int(entry)] = int(fields[19])

    def below(candidate: int) -> bool:
        while candidate in parents and candidate != pid:
            candidate = parents[candidate]
        return candidate == pid

    found = [p for p, name in names.items() if name.startswith("WebKitWebProces") and below(p)]
    return sorted(found, key=lambda p: started[p])
