"""apache2 with mod_dav and Basic authentication on a loopback port, for the sync tests.

Usage as a module: ApacheDav(folder, user, password, port=None).start() ... .stop(); as a script it serves until
killed: apache_dav.py <folder> <user> <password> [port].
"""
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

MODULES = ["mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic", "dav", "dav_fs"]


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def port_answers(port: int) -> bool:
    with socket.socket() as sock:
        return sock.connect_ex(("127.0.0.1", port)) == 0


class ApacheDav:
    def __init__(self, folder: Path, user: str, password: str, port: int | None = None):
        self.folder = Path(folder)
        self.user, self.password = user, password
        self.port = port or free_port()
        self.proc: subprocess.Popen | None = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}/"

    @property
    def root(self) -> Path:
        return self.folder / "dav"

    def start(self) -> "ApacheDav":
        self.folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.folder, 0o755)
        for sub in ("dav", "lock"):
            (self.folder / sub).mkdir(exist_ok=True)
            os.chmod(self.folder / sub, 0o777)  # apache serves as nobody when started by root
        htpasswd = self.folder / "htpasswd"
        subprocess.run(["htpasswd", "-bcB", str(htpasswd), self.user, self.password], check=True,
                       capture_output=True)
        os.chmod(htpasswd, 0o644)
        lines = [f"ServerName 127.0.0.1", f"Listen 127.0.0.1:{self.port}",
                 f"PidFile {self.folder}/httpd.pid", f"ErrorLog {self.folder}/error.log"]
        if os.getuid() == 0:
            lines += ["User nobody", "Group nogroup"]
        lines += [f"LoadModule {m}_module /usr/lib/apache2/modules/mod_{m}.so" for m in MODULES]
        lines += [f"DavLockDB {self.folder}/lock/DavLock", f"DocumentRoot {self.root}",
                  f"<Directory {self.root}>", "  AllowOverride None", "  Dav On", "  AuthType Basic", "  AuthName dav",
                  f"  AuthUserFile {htpasswd}", "  Require valid-user", "</Directory>"]
        (self.folder / "httpd.conf").write_text("\n".join(lines) + "\n")
        self.proc = subprocess.Popen(["apache2", "-f", str(self.folder / "httpd.conf"), "-DFOREGROUND"],
                                     start_new_session=True)
        deadline = time.monotonic() + 30
        while not port_answers(self.port):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("apache2 did not start: " + (self.folder / "error.log").read_text())
            time.sleep(0.05)
        return self

    def stop(self) -> None:
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=15)
        self.proc = None


if __name__ == "__main__":
    server = ApacheDav(Path(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else None)
    server.start()
    print(server.port, flush=True)
    try:
        server.proc.wait()
    finally:
        server.stop()
