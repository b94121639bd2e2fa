"""nginx (dav and dav-ext modules) and `rclone serve webdav` on a loopback port, beside apache_dav.ApacheDav and
with its interface: Server(folder, user, password, port=None).start() ... .stop(), .url, .root."""
import os
import subprocess
import time

from apache_dav import ApacheDav, port_answers


class _Server(ApacheDav):
    name = ""

    def command(self) -> list[str]:
        raise NotImplementedError

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.folder, 0o755)
        self.root.mkdir(exist_ok=True)
        os.chmod(self.root, 0o777)  # nginx's workers run as nobody when started by root
        self.proc = subprocess.Popen(self.command(), start_new_session=True, stdout=subprocess.DEVNULL,
                                     stderr=open(self.folder / "error.log", "ab"))
        deadline = time.monotonic() + 30
        while not port_answers(self.port):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} did not start: " + (self.folder / "error.log").read_text())
            time.sleep(0.05)
        return self


class NginxDav(_Server):
    name = "nginx"

    def command(self) -> list[str]:
        temp = self.folder / "temp"
        temp.mkdir(exist_ok=True)
        os.chmod(temp, 0o777)
        htpasswd = self.folder / "htpasswd"
        subprocess.run(["htpasswd", "-bcm", str(htpasswd), self.user, self.password], check=True,
                       capture_output=True)
        os.chmod(htpasswd, 0o644)
        lines = ["load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;", "daemon off;",
                 "worker_processes 1;", f"pid {self.folder}/nginx.pid;", f"error_log {self.folder}/error.log;"]
        if os.getuid() == 0:
            lines.append("user nobody nogroup;")
        lines += ["events { worker_connections 64; }", "http {", "  access_log off;", "  client_max_body_size 0;"]
        lines += [f"  {kind}_temp_path {temp}/{kind};" for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")]
        lines += ["  server {", f"    listen 127.0.0.1:{self.port};", f"    root {self.root};", "    auth_basic dav;",
                  f"    auth_basic_user_file {htpasswd};", "    dav_methods PUT DELETE MKCOL COPY MOVE;",
                  "    dav_ext_methods PROPFIND OPTIONS;", "    dav_access user:rw group:rw all:r;", "  }", "}"]
        (self.folder / "nginx.conf").write_text("\n".join(lines) + "\n")
        return ["nginx", "-e", str(self.folder / "error.log"), "-p", str(self.folder), "-c",
                str(self.folder / "nginx.conf")]


class RcloneDav(_Server):
    name = "rclone"

    def command(self) -> list[str]:
        return ["rclone", "serve", "webdav", "--config", str(self.folder / "rclone.conf"), "--addr",
                f"127.0.0.1:{self.port}", "--user", self.user, "--pass", self.password, str(self.root)]


SERVERS = {"apache": ApacheDav, "nginx": NginxDav, "rclone": RcloneDav}
