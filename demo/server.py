#!/usr/bin/env python3
"""Local stand-in for the two web services the installer talks to, for the demo port.

Serves, on 127.0.0.1 at a free port:
  /<owner>/<name>/archive/<ref>.zip   a zip of a folder of demo/, built on the fly,
                                      with one top folder as the web host makes them
  /repos/<owner>/<name>/releases      a release list that announces a newer tag
  /<owner>/<name>/releases/download/<tag>/<file>
                                      with --releases DIR: DIR/<tag>/<file>, the files
                                      of a release (the installer's update of itself)
--port-dir serves another folder as the port (tests give the setup other behaviour).
Prints the port on its first line, then serves until its parent process ends or
--seconds have passed. --tls CERT KEY serves HTTPS instead.
"""
import argparse
import io
import json
import os
import ssl
import sys
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPOS = {
    "vessora-demo/demo-quest": os.path.join(HERE, "port"),
    "vessora-demo/demo-toolkit": os.path.join(HERE, "toolkit"),
}


def archive(folder, top):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo(top + "/"), b"")
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            rel = os.path.relpath(root, folder)
            for d in dirs:
                name = top + "/" + (d if rel == "." else rel + "/" + d) + "/"
                info = zipfile.ZipInfo(name)
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            for f in sorted(files):
                path = os.path.join(root, f)
                name = top + "/" + (f if rel == "." else rel + "/" + f)
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (0o100000 | (os.stat(path).st_mode & 0o777)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as fh:
                    z.writestr(info, fh.read())
    return buf.getvalue()


class Handler(BaseHTTPRequestHandler):
    tag = "v1.0.0"
    releases = None

    def log_message(self, fmt, *args):
        if os.environ.get("VESSORA_DEMO_SERVER_LOG"):
            sys.stderr.write("demo server: " + fmt % args + "\n")

    def send(self, code, body, ctype):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # VESSORA_DEMO_SERVER_RATE=bytes a second sends archives slowly, as a far server would.
        rate = float(os.environ.get("VESSORA_DEMO_SERVER_RATE") or 0)
        if rate <= 0 or ctype != "application/zip":
            self.wfile.write(body)
            return
        step = max(1, int(rate / 10))
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            time.sleep(step / rate)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/")
        if len(parts) == 4 and parts[2] == "archive" and parts[3].endswith(".zip"):
            repo = parts[0] + "/" + parts[1]
            ref = parts[3][: -len(".zip")]
            if repo in REPOS:
                return self.send(200, archive(REPOS[repo], parts[1] + "-" + (ref or "head")), "application/zip")
        if self.releases and len(parts) == 6 and parts[2:4] == ["releases", "download"] and \
                all(p not in ("", ".", "..") for p in parts[4:]):
            f = os.path.join(self.releases, parts[4], parts[5])
            if os.path.isfile(f):
                with open(f, "rb") as fh:
                    return self.send(200, fh.read(), "application/octet-stream")
        if len(parts) == 4 and parts[0] == "repos" and parts[3] == "releases":
            body = json.dumps([
                {"tag_name": self.tag + "-rc1", "html_url": "https://example.invalid/draft", "draft": True},
                {"tag_name": self.tag, "html_url": "https://example.invalid/" + parts[1] + "/releases/" + self.tag,
                 "draft": False},
            ]).encode()
            return self.send(200, body, "application/json")
        self.send(404, b"Not Found", "text/plain")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=3600, help="stop after this long")
    ap.add_argument("--tag", default="v1.0.0", help="the release the list announces")
    ap.add_argument("--port-dir", help="serve this folder as the demo port instead of demo/port")
    ap.add_argument("--releases", help="serve the files of releases from DIR/<tag>/<file>")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this certificate")
    a = ap.parse_args()
    if a.port_dir:
        REPOS["vessora-demo/demo-quest"] = os.path.abspath(a.port_dir)
    Handler.tag = a.tag
    Handler.releases = a.releases and os.path.abspath(a.releases)
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if a.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.tls[0], a.tls[1])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.daemon_threads = True
    print(srv.server_address[1], flush=True)
    parent = os.getppid()
    deadline = time.time() + a.seconds

    def watch():
        while time.time() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        srv.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
