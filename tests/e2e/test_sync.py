"""varnel_app end to end with a real WebDAV server: a queued capture reaches apache2 mod_dav (and nginx and rclone),
and one queued while the server is down survives a SIGKILL of the app and is sent by the next start."""
import hashlib
import io
import json
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest
from PIL import Image

from conftest import failed
from harness import HELPERS, program, wait_report, wait_until

sys.path.insert(0, str(HELPERS))
from apache_dav import ApacheDav, free_port  # noqa: E402
from dav_servers import SERVERS  # noqa: E402

PROBE = bytes([0x89, 0x50, 0x4E, 0x47])


@pytest.fixture
def apache(request):
    servers = []

    def make(port=None, kind="apache"):
        # Not under the desktop's private folder: the servers' workers must reach it.
        server = SERVERS[kind](Path(tempfile.mkdtemp(prefix="varnel-dav-")), "alice", "app pw", port)
        servers.append(server)
        return server.start()

    yield make
    keep_log = failed(request)
    for server in servers:
        server.stop()
        # The server's side of a failed exchange, quoted in the run's output as the program's trouble is.
        for log in server.folder.glob("error.log") if keep_log else []:
            for line in log.read_text(errors="replace").splitlines()[-20:]:
                print("server-trouble:", line)
        shutil.rmtree(server.folder, ignore_errors=True)


def write_config(desktop, url: str) -> Path:
    config = desktop.root / "config.json"
    config.write_text(json.dumps({"sync": {"enabled": True, "serverUrl": url, "username": "alice",
                                           "remoteDir": "Shots"}}))
    return config


def start_app(desktop, config: Path, push: bool):
    env = {"E2E": "1", "E2E_REPORT": str(desktop.root / "report.jsonl"), "E2E_CONFIG_PATH": str(config),
           "SYNC_DATA_DIR": str(desktop.root / "sync"), "SYNC_USERNAME": "alice", "SYNC_MEMORY_PASSWORD": "app pw"}
    if push:
        env["E2E_SYNC_PUSH"] = "1"
    return desktop.spawn([program("varnel_app")], env=env)


def uploaded(server: ApacheDav):
    files = list(server.root.glob("Shots/*/e2e-sync-probe.png"))
    return files and files[0].read_bytes() == PROBE and files[0]


def clipboard_png(desktop):
    try:
        return desktop.clipboard("image/png")
    except subprocess.CalledProcessError:
        return None


def log_text(desktop) -> str:
    logs = sorted((desktop.home / ".local/state/com.varnel.app").glob("app.log.*"))
    return "".join(p.read_text(errors="replace") for p in logs)


def outbox_index(desktop) -> list:
    path = desktop.root / "sync" / "outbox" / "index.json"
    return json.loads(path.read_text()) if path.exists() else None


@pytest.mark.parametrize("kind", ["apache", "nginx", "rclone"])
def test_probe_capture_reaches_the_server_and_the_history(desktop, apache, kind):
    server = apache(kind=kind)
    app = start_app(desktop, write_config(desktop, server.url), push=True)
    found = wait_until(lambda: uploaded(server), 30, what="the probe on the WebDAV server")
    assert found.parent.name in (time.strftime("%Y-%m-%d"), time.strftime("%Y-%m-%d", time.localtime(time.time() - 60)))
    wait_until(lambda: outbox_index(desktop) == [], 10, what="the outbox emptied")
    history_file = desktop.root / "sync" / "sync-history.json"
    wait_until(history_file.exists, 10, what="the history file")
    history = json.loads(history_file.read_text())
    assert [(h["status"], h["attempts"], h["finalOutcome"]) for h in history] == [("success", 1, True)]
    assert history[0]["remotePath"] == f"Shots/{found.parent.name}/e2e-sync-probe.png"
    assert (desktop.root / "sync").stat().st_mode & 0o777 == 0o700
    assert app.poll() is None


def test_queued_capture_survives_a_kill_and_is_sent_after_restart(desktop, apache):
    port = free_port()
    config = write_config(desktop, f"http://127.0.0.1:{port}/")
    app = start_app(desktop, config, push=True)
    # The server is down: the upload fails and waits in the outbox for its retry.
    wait_until(lambda: outbox_index(desktop), 30, what="the probe in the outbox")
    entry = outbox_index(desktop)[0]
    assert entry["remotePath"].endswith("/e2e-sync-probe.png") and entry["bytes"] == 4
    # The failed attempt is a warning in the log file.
    wait_until(lambda: "sync: task scheduled for retry" in log_text(desktop), 15, what="the retry warning logged")
    app.send_signal(signal.SIGKILL)
    app.wait(timeout=10)

    server = apache(port=port)
    start_app(desktop, config, push=False)
    wait_until(lambda: uploaded(server), 30, what="the resumed upload on the server")
    wait_until(lambda: outbox_index(desktop) == [], 10, what="the outbox emptied")


def sync_env(desktop, config: Path) -> dict:
    return {"E2E_CONFIG_PATH": str(config), "SYNC_DATA_DIR": str(desktop.root / "sync"), "SYNC_USERNAME": "alice",
            "SYNC_MEMORY_PASSWORD": "app pw"}


def test_a_copy_seen_done_is_in_the_outbox_when_the_program_is_killed_at_once(desktop):
    from snip_session_support import SnipApp, crop_rgb, left_picture, window_ids

    # Nothing listens on the server's port: the upload waits in the outbox.
    config = write_config(desktop, f"http://127.0.0.1:{free_port()}/")
    # A noisy picture, slow to encode, copied as the frozen screen's pixels (the road of a copy without annotations).
    rect = [0, 0, desktop.width // 2, desktop.height]
    app = SnipApp(desktop, plan={"frozenCrops": [{"display": "own", "rect": rect}]}, env=sync_env(desktop, config))
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 15, what="the settings window mapped")
    screen = left_picture(desktop, 11)
    app.snip()
    app.wait("overlay-ready")
    # The overlay closing tells the user the copy is done: the program is killed the moment it is seen.
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, 0.005, "the overlay windows destroyed")
    app.proc.send_signal(signal.SIGKILL)
    app.proc.wait(timeout=10)

    entries = outbox_index(desktop)
    assert entries and len(entries) == 1, entries
    assert entries[0]["remotePath"].startswith("Shots/") and entries[0]["remotePath"].endswith(".png")
    blob = (desktop.root / "sync" / "outbox" / "blobs" / entries[0]["blob"]).read_bytes()
    assert entries[0]["bytes"] == len(blob)
    with Image.open(io.BytesIO(blob)) as image:
        assert image.size == (rect[2], rect[3])
        assert image.convert("RGB").tobytes() == crop_rgb(screen, desktop.width, *rect)


def test_copied_capture_reaches_the_server(desktop, apache):
    from snip_session_support import SnipApp, png_rgb, window_ids

    server = apache()
    config = write_config(desktop, server.url)
    app = SnipApp(desktop, plan={"copy": [100, 120, 200, 150]}, env=sync_env(desktop, config))
    wait_until(lambda: window_ids(desktop, "Varnel", visible=True), 15, what="the settings window mapped")
    app.snip()
    wait_until(lambda: not window_ids(desktop, "overlay", visible=False), 15, what="the overlay windows destroyed")
    files = wait_until(lambda: list(server.root.glob("Shots/*/*.png")), 30, what="the capture on the WebDAV server")
    assert len(files) == 1 and files[0].name.startswith("Screenshot-")
    width, height, rgb = png_rgb(files[0].read_bytes())
    assert (width, height) == (200, 150)
    pasted = wait_until(lambda: clipboard_png(desktop), 15, what="the copied PNG")
    assert (width, height, rgb) == png_rgb(pasted)
    # One PNG made once: the upload is the very bytes a paste gets.
    assert files[0].read_bytes() == pasted
    wait_until(lambda: outbox_index(desktop) == [], 10, what="the outbox emptied")


# Root reads any file whatever its mode bits; without these capabilities the app meets them as a user's does.
AS_A_USER = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
             "--bounding-set=-dac_override,-dac_read_search"]


def blob_name(remote_path: str) -> str:
    return hashlib.sha256(remote_path.encode()).hexdigest()[:24] + ".bin"


def lay_out_outbox(desktop, uploads: dict[str, bytes]) -> Path:
    """An outbox as an earlier run left it, with `uploads` (remote path -> bytes) queued in that order."""
    outbox = desktop.root / "sync" / "outbox"
    (outbox / "blobs").mkdir(parents=True)
    entries = []
    for path, data in uploads.items():
        (outbox / "blobs" / blob_name(path)).write_bytes(data)
        entries.append({"remotePath": path, "blob": blob_name(path), "bytes": len(data), "attempts": 0})
    (outbox / "index.json").write_text(json.dumps(entries, indent=2))
    return outbox


def on_server(server, path: str):
    file = server.root / path
    return file.exists() and file.read_bytes()


def test_a_blob_unreadable_at_start_is_retried_and_sent_once_readable(desktop, apache):
    server = apache()
    uploads = {"Shots/2025-01-02/locked.png": b"locked capture", "Shots/2025-01-02/open.png": b"open capture"}
    outbox = lay_out_outbox(desktop, uploads)
    locked = outbox / "blobs" / blob_name("Shots/2025-01-02/locked.png")
    locked.chmod(0)
    config = write_config(desktop, server.url)
    env = {"E2E": "1", "E2E_CONFIG_PATH": str(config), "SYNC_DATA_DIR": str(desktop.root / "sync"),
           "SYNC_USERNAME": "alice", "SYNC_MEMORY_PASSWORD": "app pw"}
    app = desktop.spawn([*AS_A_USER, str(program("varnel_app"))], env=env)
    # The readable one goes at once; the other stays queued in the outbox, its attempt retried.
    wait_until(lambda: on_server(server, "Shots/2025-01-02/open.png"), 30, what="the readable upload sent")
    wait_until(lambda: "sync: task scheduled for retry" in log_text(desktop), 15, what="the refused blob retried")
    assert [e["remotePath"] for e in outbox_index(desktop)] == ["Shots/2025-01-02/locked.png"]
    assert locked.exists() and not list(outbox.glob("*.bad*")), "nothing is set aside"
    assert "sync: outbox blob not readable now, its upload will retry" in log_text(desktop)
    locked.chmod(0o600)
    # The engine is not told: its next attempt on the retry schedule reads the blob. On a busy machine the change can
    # come after the third attempt (the next 30 s on), and a network error there puts the one after 120 s further.
    assert wait_until(lambda: on_server(server, "Shots/2025-01-02/locked.png"), 170,
                      what="the upload sent once its blob can be read") == b"locked capture"
    wait_until(lambda: outbox_index(desktop) == [], 10, what="the outbox emptied")
    assert app.poll() is None


def test_blobs_beside_a_zero_filled_index_are_kept_aside_across_starts(desktop, apache):
    server = apache()
    uploads = {f"Shots/2025-01-02/{n}.png": f"capture {n}".encode() for n in ("a", "b", "c")}
    outbox = lay_out_outbox(desktop, uploads)
    (outbox / "index.json").write_bytes(bytes(512))
    config = write_config(desktop, server.url)
    for start in range(2):
        app = start_app(desktop, config, push=False)
        # The engine opens before the set-up logs where its config lies.
        wait_until(lambda: log_text(desktop).count("config store path") > start, 30, what=f"start {start} set up")
        assert "sync: damaged outbox index kept aside" in log_text(desktop)
        assert (outbox / "index.json").read_text() == "[]"
        for path, data in uploads.items():
            assert (outbox / (blob_name(path) + ".bad")).read_bytes() == data, f"start {start}: {path}"
        assert (outbox / "index.json.bad").read_bytes() == bytes(512)
        assert not list((outbox / "blobs").iterdir())
        app.send_signal(signal.SIGKILL)
        app.wait(timeout=10)


def test_a_capture_on_a_second_display_is_sent_by_the_instance_holding_the_outbox(desktop_factory, apache):
    desktop = desktop_factory()
    second_display = desktop_factory()
    server = apache()
    config = write_config(desktop, server.url)
    env = {"E2E": "1", "E2E_CONFIG_PATH": str(config), "SYNC_DATA_DIR": str(desktop.root / "sync"),
           "SYNC_USERNAME": "alice", "SYNC_MEMORY_PASSWORD": "app pw"}
    holder_report = desktop.root / "holder.jsonl"
    holder = desktop.spawn([program("varnel_app")], env={**env, "E2E_REPORT": str(holder_report)})
    wait_report(holder_report, "ready", timeout=60)
    # Same user and data folder, another display: this instance is locked out of the outbox.
    other_report = desktop.root / "other.jsonl"
    other = desktop.spawn([program("varnel_app")], env={**env, "DISPLAY": second_display.display,
                                                         "E2E_REPORT": str(other_report), "E2E_SYNC_PUSH": "1"})
    found = wait_until(lambda: uploaded(server), 30, what="the second display's capture on the WebDAV server")
    history = json.loads(wait_until(lambda: (desktop.root / "sync" / "sync-history.json").exists()
                                    and (desktop.root / "sync" / "sync-history.json").read_text(), 10,
                                    what="the holder's history"))
    assert [(h["remotePath"], h["status"]) for h in history] == [
        (f"Shots/{found.parent.name}/e2e-sync-probe.png", "success")]
    wait_until(lambda: outbox_index(desktop) == [], 10, what="the outbox emptied")
    assert not list((desktop.root / "sync" / "outbox" / "handoff").iterdir())
    assert holder.poll() is None and other.poll() is None
