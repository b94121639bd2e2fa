"""What the whole-process benchmarks share: private X servers and session buses, process trees and their
memory and CPU, closing a window the way a window manager does, and statistics with their spread."""
from __future__ import annotations

import contextlib
import ctypes
import os
import shutil
import signal
import statistics
import struct
import subprocess
import time
from pathlib import Path
from typing import Callable, Iterator

SOURCE = Path(__file__).resolve().parents[1]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def private_env(work: Path) -> dict:
    """The caller's environment without display, bus and XDG variables, with a HOME and XDG folders in `work`."""
    home = work / "home"
    runtime = work / "runtime"
    home.mkdir(parents=True, exist_ok=True)
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DISPLAY", "DBUS_", "XDG_", "E2E", "WAYLAND", "APPDATA", "SYNC_"))}
    env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), GDK_BACKEND="x11", NO_AT_BRIDGE="1", LANG="C.UTF-8")
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                      ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
        (home / sub).mkdir(parents=True, exist_ok=True)
        env[name] = str(home / sub)
    return env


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


@contextlib.contextmanager
def x_session(width: int, height: int, work: Path) -> Iterator[tuple[dict, str]]:
    """A private environment in `work` with its own Xvfb screen and session bus: (env, display); both end on exit."""
    env = private_env(work)
    xvfb, display = start_xvfb(width, height, env)
    env["DISPLAY"] = display
    try:
        bus, address = start_bus(env)
    except BaseException:
        stop(xvfb)
        raise
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    try:
        yield env, display
    finally:
        stop(bus)
        stop(xvfb)


def missing_tool(names: tuple[str, ...]) -> str | None:
    """The first of `names` not on PATH, if any."""
    return next((name for name in names if shutil.which(name) is None), None)


def runs_of(argv: list[str], env: dict) -> bool:
    return subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=60).returncode == 0


def usable_peers(candidates: dict[str, list[str]], env: dict) -> tuple[dict[str, list[str]], dict[str, str]]:
    """The candidates that are installed and run once, and why each of the others is left out."""
    tools, missing = {}, {}
    for name, argv in candidates.items():
        if shutil.which(argv[0]) is None:
            missing[name] = "not installed"
        elif not runs_of(argv, env):
            missing[name] = "failed"
        else:
            tools[name] = argv
    return tools, missing


def spawn(argv: list[str], env: dict, **kwargs) -> subprocess.Popen:
    """A process in a session of its own, so stop() ends it with everything it started."""
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    kwargs.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)


def stop(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        except ProcessLookupError:
            pass
    else:
        # The leader is gone; anything it left in its session goes too.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def wait_until(predicate: Callable[[], object], timeout: float, what: str, interval: float = 0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def _stat(pid: int) -> tuple[str, int, int] | None:
    """(command name, parent pid, user + system CPU ticks) of a live process."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return comm, int(fields[1]), int(fields[11]) + int(fields[12])


def tree(root: int) -> dict[int, str]:
    """pid -> command name of root and all its live descendants."""
    children: dict[int, list[int]] = {}
    names: dict[int, str] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (s := _stat(int(entry))) is not None:
            names[int(entry)] = s[0]
            children.setdefault(s[1], []).append(int(entry))
    found, queue = {}, [root]
    while queue:
        pid = queue.pop()
        if pid in names:
            found[pid] = names[pid]
        queue.extend(children.get(pid, []))
    return found


def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def private_kib(pid: int) -> int:
    """Private_Clean + Private_Dirty KiB of pid: the pages no other process maps, which go when it ends."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def rss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def own_kib(pid: int) -> int:
    """Anonymous plus shared-memory resident KiB of pid (RssAnon + RssShmem): what the process itself holds, which
    unlike PSS does not move when other processes on the machine map the same libraries."""
    total = 0
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith(("RssAnon:", "RssShmem:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def per_command_mib(roots: list[int], kib_of) -> dict[str, float]:
    """kib_of(pid) in MiB of every process below the roots, summed per command name."""
    out: dict[str, float] = {}
    for root in roots:
        for pid, name in tree(root).items():
            out[name] = out.get(name, 0.0) + kib_of(pid) / 1024
    return out


def own_memory(roots: list[int]) -> dict[str, float]:
    """own_kib in MiB of every process below the roots, summed per command name."""
    return per_command_mib(roots, own_kib)


def memory(roots: list[int]) -> dict[str, float]:
    """PSS in MiB of every process below the roots, summed per command name, plus "total"."""
    out = per_command_mib(roots, pss_kib)
    out["total"] = sum(out.values())
    return out


def _resident_ranges(pid: int) -> list[tuple[int, int]]:
    """[start, end) of the mappings of pid that have resident pages."""
    ranges, current = [], None
    try:
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as f:
            for line in f:
                head = line.split(maxsplit=1)[0]
                if "-" in head and not head.endswith(":"):
                    start, end = (int(x, 16) for x in head.split("-"))
                    current = (start, end)
                elif head == "Rss:" and current is not None and int(line.split()[1]) > 0:
                    ranges.append(current)
    except OSError:
        pass
    return ranges


def group_unique_mib(roots: list[int]) -> float | None:
    """Resident memory of all processes below the roots with every physical page counted once, in MiB: what the
    group holds with nobody else on the machine sharing its libraries (PSS on a quiet machine is at most this).
    None without the right to read page frame numbers (root)."""
    page = os.sysconf("SC_PAGE_SIZE")
    frames: set[int] = set()
    for root in roots:
        for pid in tree(root):
            try:
                with open(f"/proc/{pid}/pagemap", "rb") as f:
                    for start, end in _resident_ranges(pid):
                        f.seek(start // page * 8)
                        data = f.read((end - start) // page * 8)
                        for (entry,) in struct.iter_unpack("<Q", data):
                            if entry >> 63:
                                frames.add(entry & ((1 << 55) - 1))
            except OSError:
                continue
    if frames == {0}:
        return None
    frames.discard(0)
    return len(frames) * page / (1 << 20)


def cpu_ns(roots: list[int]) -> dict[int, tuple[str, int, int]]:
    """pid -> (command name, nanoseconds on a CPU summed over its live threads, CPU ticks of the whole process).
    The scheduler's own accounting is exact where /proc/pid/stat counts in 10 ms ticks, but it forgets threads
    that end; the ticks count them."""
    out = {}
    names = {}
    for root in roots:
        names.update(tree(root))
    for pid, name in names.items():
        total = 0
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat", encoding="utf-8") as f:
                    total += int(f.read().split()[0])
        except OSError:
            continue
        if (s := _stat(pid)) is not None:
            out[pid] = (name, total, s[2])
    return out


def idle_cpu(roots: list[int], seconds: float) -> dict[str, float]:
    """Share of one core, in percent, that the process trees used over `seconds` of wall time, per command name
    and as "total". A process started meanwhile counts from zero; a thread that ended meanwhile is not counted."""
    before = cpu_ns(roots)
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ns(roots)
    elapsed = time.monotonic() - start
    out: dict[str, float] = {}
    for pid, (name, ns, ticks) in after.items():
        _, ns_before, ticks_before = before.get(pid, (name, 0, 0))
        used = max(ns - ns_before, (ticks - ticks_before) * 1e9 / CLOCK_TICKS)
        out[name] = out.get(name, 0.0) + 100.0 * used / 1e9 / elapsed
    out["total"] = sum(out.values())
    return out


def find_windows(env: dict, name: str, visible_only: bool = True) -> list[int]:
    argv = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", name]
    out = subprocess.run(argv, env=env, capture_output=True, text=True).stdout.split()
    return [int(w) for w in out]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display: str, window: int) -> None:
    """Asks a window to close with WM_DELETE_WINDOW, as a window manager's close button does (the program decides
    what closing means; xdotool's windowclose would destroy the X window under it instead)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def percentile(values: list[float], p: float) -> float:
    """The nearest-rank p-th percentile; NaN for no values."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = max(0, min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1))))
    return ordered[k]


def spread(samples: list[float]) -> str:
    """"median ± half the interquartile range (min-max)", in the samples' unit."""
    if not samples:
        return "-"
    if len(samples) < 4:
        return f"{statistics.median(samples):.1f} ({min(samples):.1f}-{max(samples):.1f})"
    q1, _, q3 = statistics.quantiles(samples, n=4)
    return f"{statistics.median(samples):.1f} ± {(q3 - q1) / 2:.1f} ({min(samples):.1f}-{max(samples):.1f})"


class XWatch:
    """One X connection that presses keys through XTest and reports, with the monotonic time it read them, the
    top-level windows being mapped, unmapped or destroyed and changes of the CLIPBOARD selection's owner. Events
    are read as they arrive (no polling interval), so a time is late by the read only."""

    MAP_NOTIFY, UNMAP_NOTIFY, DESTROY_NOTIFY = 19, 18, 17

    class _Any(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]

    class _Event(ctypes.Union):
        pass

    _Event._fields_ = [("any", _Any), ("pad", ctypes.c_long * 24)]

    def __init__(self, display: str):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xfixes = ctypes.CDLL("libXfixes.so.3")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                     ctypes.POINTER(ctypes.c_int)]
        self.xfixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                           ctypes.c_ulong]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        x.XSelectInput(self.dpy, self.root, 1 << 19)  # SubstructureNotifyMask
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        self.xfixes.XFixesQueryExtension(self.dpy, ctypes.byref(event_base), ctypes.byref(error_base))
        self.selection_notify = event_base.value  # XFixesSelectionNotify is the extension's first event
        self.clipboard = x.XInternAtom(self.dpy, b"CLIPBOARD", 0)
        self.xfixes.XFixesSelectSelectionInput(self.dpy, self.root, self.clipboard, 1)  # SetSelectionOwnerMask
        x.XSync(self.dpy, 0)
        self.fd = x.XConnectionNumber(self.dpy)

    def close(self) -> None:
        self.x11.XCloseDisplay(self.dpy)

    def name(self, window: int) -> str:
        out = ctypes.c_char_p()
        if self.x11.XFetchName(self.dpy, window, ctypes.byref(out)) and out.value is not None:
            text = out.value.decode(errors="replace")
            self.x11.XFree(out)
            return text
        return ""

    def drain(self) -> None:
        """Forgets every event that has arrived so far."""
        self.x11.XSync(self.dpy, 0)
        event = self._Event()
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, ctypes.byref(event))

    def key(self, keysym: str) -> float:
        """Presses and releases a key; returns the monotonic time just before the press was sent."""
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(keysym.encode()))
        start = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)
        return start

    def drag(self, x0: int, y0: int, x1: int, y1: int, steps: int = 10) -> None:
        t = self.xtst
        t.XTestFakeMotionEvent(self.dpy, -1, x0, y0, 0)
        t.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XFlush(self.dpy)
        for i in range(1, steps + 1):
            time.sleep(0.02)
            t.XTestFakeMotionEvent(self.dpy, -1, x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps, 0)
            self.x11.XFlush(self.dpy)
        t.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XFlush(self.dpy)

    def wait(self, want: Callable[[int, int], bool], timeout: float) -> tuple[float, int, int]:
        """The first event (type, window) for which want() holds, as (monotonic time read, type, window).
        Types: MAP_NOTIFY, UNMAP_NOTIFY, DESTROY_NOTIFY and selection_notify (window: the new owner)."""
        import select
        deadline = time.monotonic() + timeout
        event = self._Event()
        while True:
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, ctypes.byref(event))
                at = time.monotonic()
                kind = event.any.type
                if kind == self.selection_notify:
                    # XFixesSelectionNotifyEvent: ..., window, subtype, owner
                    longs = ctypes.cast(ctypes.byref(event), ctypes.POINTER(ctypes.c_ulong))
                    window = longs[6]
                else:
                    window = event.any.window
                if want(kind, window):
                    return at, kind, window
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no such X event")
            select.select([self.fd], [], [], left)
