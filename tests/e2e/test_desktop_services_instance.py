"""The single-instance channel between real processes: hand-over, the peer check across user ids, and take-over of
a socket left by a killed instance."""
import os
import signal
import stat
import struct
import subprocess
import time
from pathlib import Path

import pytest

from desktop_services_support import host, run_host, spawn_host
from harness import wait_until

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def frame(args: list[bytes], cwd: bytes) -> bytes:
    payload = struct.pack(">I", len(cwd)) + cwd + struct.pack(">I", len(args))
    for arg in args:
        payload += struct.pack(">I", len(arg)) + arg
    return b"VNL1" + struct.pack(">I", len(payload)) + payload


def test_second_launch_hands_arguments_and_working_directory_to_the_first(desktop, tmp_path):
    first = spawn_host(desktop, "instance", "first")
    ready = first.wait("ready")
    assert ready["startUrls"] == []
    socket_dir = Path(ready["socket"]).parent
    assert socket_dir == Path(desktop.env["XDG_RUNTIME_DIR"]) / "com.varnel.app"
    assert stat.S_IMODE(socket_dir.stat().st_mode) == 0o700

    work = tmp_path / "work dir"
    work.mkdir()
    code, out = run_host(desktop, "instance", "--cli", "pin", "/tmp/a b.png", "varnel://auth/callback?code=x%20y",
                         cwd=work)
    assert code == 0
    assert [e["event"] for e in out] == ["handed-over"]

    launch = first.wait("launch")
    assert launch["args"] == [str(host()), "instance", "--cli", "pin", "/tmp/a b.png",
                              "varnel://auth/callback?code=x%20y"]
    assert launch["cwd"] == str(work)
    # The deep link in that launch reaches the deep-link listener as the event payload.
    assert first.wait("deep-link")["payload"] == '["varnel://auth/callback?code=x%20y"]'

    # Later launches keep arriving, one after the other.
    for n in range(3):
        assert run_host(desktop, "instance", f"again-{n}")[0] == 0
    first.wait("launch", count=4)
    assert [e["args"][-1] for e in first.events("launch")[1:]] == ["again-0", "again-1", "again-2"]
    assert first.proc.poll() is None


def test_first_launch_reports_its_own_start_urls(desktop):
    first = spawn_host(desktop, "instance", "VARNEL://auth/callback?x=1", "https://not-ours.example/")
    assert first.wait("ready")["startUrls"] == ["VARNEL://auth/callback?x=1"]


@pytest.mark.skipif(os.geteuid() != 0, reason="switching to another user id needs root")
def test_a_launch_of_another_user_id_is_refused_by_the_peer_check(desktop):
    first = spawn_host(desktop, "instance", "first")
    ready = first.wait("ready")
    sock = Path(ready["socket"])
    # Open the way to the socket for everyone, so only the peer check stands between the other user and the instance.
    for folder in (desktop.root, sock.parent.parent, sock.parent):
        os.chmod(folder, 0o711)
    os.chmod(sock, 0o777)

    # The program as another user: it connects, sees an instance of another user and runs on its own.
    code, out = run_host(desktop, "instance", "from-nobody", prefix=NOBODY)
    assert code == 3
    assert out[0]["event"] == "standalone" and "user id 0" in out[0]["reason"]
    first.wait("peer-refused")

    # A client of another user that sends a well-formed message anyway gets no answer and reaches no handler.
    # The instance may close before the message is even out: any end without the acknowledgement is a refusal.
    script = ("import socket,sys\n"
              "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
              "try:\n  s.sendall(bytes.fromhex(sys.argv[2])); s.settimeout(5); print(repr(s.recv(1)))\n"
              "except OSError:\n  print('closed')\n")
    sent = desktop.run([*NOBODY, "/usr/bin/python3", "-c", script, str(sock),
                        frame([b"intruder", b"pin"], b"/").hex()], check=False)
    assert sent.stdout.decode().strip() in ("b''", "closed"), sent
    wait_until(lambda: len(first.events("peer-refused")) >= 2, what="second refusal")
    assert all(e["uid"] == 65534 for e in first.events("peer-refused"))

    # The same user still gets through afterwards.
    assert run_host(desktop, "instance", "same-user")[0] == 0
    launch = first.wait("launch")
    assert launch["args"][-1] == "same-user"
    assert len(first.events("launch")) == 1


def test_socket_left_by_a_killed_instance_is_taken_over(desktop):
    first = spawn_host(desktop, "instance", "first")
    ready = first.wait("ready")
    os.kill(ready["pid"], signal.SIGKILL)
    first.proc.wait(timeout=5)
    sock = Path(ready["socket"])
    assert sock.is_socket(), "the killed instance leaves its socket behind"

    started = time.monotonic()
    second = spawn_host(desktop, "instance", "second")
    assert second.wait("ready")["socket"] == str(sock)
    assert time.monotonic() - started < 5

    assert run_host(desktop, "instance", "third")[0] == 0
    assert second.wait("launch")["args"][-1] == "third"


def test_oversized_message_is_cut_off_without_reaching_the_handler(desktop):
    first = spawn_host(desktop, "instance", "first")
    sock = first.wait("ready")["socket"]
    big = frame([b"x" * (1 << 20)], b"/")
    script = ("import socket,sys\n"
              "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
              "data=b'VNL1'+int(sys.argv[2]).to_bytes(4,'big')\n"
              "try:\n  s.sendall(data)\nexcept OSError:\n  pass\n"
              "try:\n  s.settimeout(5); print(repr(s.recv(1)))\nexcept OSError:\n  print('reset')\n")
    out = desktop.run(["/usr/bin/python3", "-c", script, sock, str(len(big) - 8)], check=False).stdout.decode()
    assert out.strip() in ("b''", "reset")
    assert run_host(desktop, "instance", "after")[0] == 0
    assert first.wait("launch")["args"][-1] == "after"
    assert len(first.events("launch")) == 1


def test_restarted_instance_is_the_instance_again(desktop):
    first = spawn_host(desktop, "instance", "first")
    ready = first.wait("ready")
    assert run_host(desktop, "instance", "please-restart")[0] == 0
    again = first.wait("ready", count=2)
    assert again["pid"] == ready["pid"] and again["socket"] == ready["socket"]
    assert run_host(desktop, "instance", "after-restart")[0] == 0
    assert first.wait("launch", count=2)["args"][-1] == "after-restart"


def listen_queue(sock: Path) -> int:
    """Connections waiting in the listen backlog of the instance socket, as the kernel counts them."""
    out = subprocess.run(["ss", "-xlnH"], capture_output=True, check=True).stdout.decode()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[4] == str(sock):
            return int(fields[2])
    return 0


def test_launches_during_a_busy_spell_all_reach_the_instance(desktop):
    first = spawn_host(desktop, "instance", "first")
    ready = first.wait("ready")
    sock = Path(ready["socket"])
    # The instance's main loop stands still (stopped), so nothing is accepted while launches come in. It goes on as
    # soon as more are waiting than it reads at a time: the spell stays shorter than a launch waits for its answer,
    # however slowly a loaded machine starts the launches, and the rest arrive while it works through the queue.
    os.kill(ready["pid"], signal.SIGSTOP)
    stopped = True
    launches = []
    try:
        for n in range(100):
            launches.append(desktop.spawn([host(), "instance", f"varnel://auth/callback?code=c{n}"],
                                          stdout=subprocess.PIPE))
            if stopped and n >= 16 and listen_queue(sock) >= 17:
                os.kill(ready["pid"], signal.SIGCONT)
                stopped = False
        if stopped:
            wait_until(lambda: listen_queue(sock) >= 17, 20, 0.02, "launches queued at the busy instance")
    finally:
        if stopped:
            os.kill(ready["pid"], signal.SIGCONT)
    codes = [p.wait(timeout=60) for p in launches]
    failed = [(n, p.stdout.read().decode()) for n, p in enumerate(launches) if codes[n] != 0]
    assert not failed, failed
    first.wait("deep-link", count=100, timeout=30)
    payloads = sorted(e["payload"] for e in first.events("deep-link"))
    assert payloads == sorted(f'["varnel://auth/callback?code=c{n}"]' for n in range(100))
    assert first.proc.poll() is None
