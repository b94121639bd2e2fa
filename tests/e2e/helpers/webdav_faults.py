#!/usr/bin/env python3
"""A small WebDAV-like server with scripted faults, on a free loopback port.

Prints its port on the first line of stdout, then serves until killed. Every request is appended to the log file
(one JSON object per line: method, path, whether an Authorization header came). Paths choose the answer:
  /status/<code>/...    answers <code>
  /slow/<seconds>/...   waits, then answers 201
  /reset/...            closes the connection without an answer
  /redirect/...         answers 302 to /landing/... on the same server
  /stale/...            stored as below, but a connection is reset when its second request comes, as a server or
                        a box on the way does with a kept connection that idled past its time
  /hide/...             stored as below, but HEAD and GET answer 404 as if nothing were there, while PUT
                        honours "If-None-Match: *" (412): a server whose look and write disagree
anything else is stored: MKCOL makes a folder (405 when it exists), PUT writes the file under the root folder,
with faults at the rate given by --fault-rate (500 answers and connection resets) until POST /control/healthy.
HEAD and GET answer a stored file (404 when absent); PUT ignores "If-None-Match" there, as nginx and rclone do.
"""
import argparse
import json
import os
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
lock = threading.Lock()
state = {"healthy": False}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self, code, headers=None):
        self.send_response(code)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()

    def handle_any(self):
        path = urllib.parse.unquote(self.path.split("?")[0])
        with lock, open(args.log, "a") as log:
            log.write(json.dumps({"method": self.command, "path": path,
                                  "auth": "Authorization" in self.headers}) + "\n")
        parts = path.strip("/").split("/")
        self.served = getattr(self, "served", 0) + 1
        if parts[0] == "stale":
            if self.served > 1:
                return self.reset()
            parts = parts[1:]
        if parts[0] == "control":
            self.read_body()
            state["healthy"] = parts[1:] == ["healthy"]
            return self.answer(204)
        if parts[0] == "status":
            self.read_body()
            return self.answer(int(parts[1]))
        if parts[0] == "slow":
            time.sleep(float(parts[1]))
            self.read_body()
            return self.answer(404 if self.command == "HEAD" else 201)
        if parts[0] == "reset":
            return self.reset()
        if parts[0] == "redirect":
            self.read_body()
            return self.answer(302, {"Location": "/landing/" + "/".join(parts[1:])})
        if not state["healthy"] and self.command in ("PUT", "MKCOL"):
            roll = random.random()
            if roll < args.fault_rate / 2:
                return self.reset()
            if roll < args.fault_rate:
                self.read_body()
                return self.answer(500)
        hidden = parts[0] == "hide"
        if hidden:
            parts = parts[1:]
        target = os.path.join(args.root, *[p for p in parts if p not in ("", ".", "..")])
        if self.command in ("HEAD", "GET"):
            if hidden or not os.path.isfile(target):
                return self.answer(404)
            with open(target, "rb") as source:
                body = source.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command == "GET":
                self.wfile.write(body)
            return None
        if self.command == "MKCOL":
            if os.path.isdir(target):
                return self.answer(405)
            os.makedirs(target, exist_ok=True)
            return self.answer(201)
        if self.command == "PUT":
            body = self.read_body()
            if len(body) < int(self.headers.get("Content-Length") or 0):
                # The client went away mid-body: like apache and nginx, nothing is stored.
                self.close_connection = True
                return None
            if not os.path.isdir(os.path.dirname(target)):
                return self.answer(409)
            if hidden and self.headers.get("If-None-Match") == "*" and os.path.exists(target):
                return self.answer(412)
            temp = target + ".part"
            with open(temp, "wb") as out:
                out.write(body)
            os.replace(temp, target)
            return self.answer(201)
        self.read_body()
        return self.answer(207 if self.command == "PROPFIND" else 200)

    do_HEAD = do_GET = do_PUT = do_MKCOL = do_PROPFIND = do_POST = do_DELETE = handle_any


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--fault-rate", type=float, default=0.0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
