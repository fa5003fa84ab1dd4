#!/usr/bin/env python3
"""The installer's update of itself with an executable of 8 MB, from a release server on
127.0.0.1: `vessora-installer -update` (v1.0.0 to v2.0.0, the test build's pair, whose
manifest trusts the build's own minisign key) timed and its peak memory read with
/usr/bin/time -v, median of the rounds. Both are stripped of their debugging sections, as
a release is; the new one is then padded to 8 MB with bytes after its end (an ELF file
runs the same), or left as it is when larger.

usage: bench/update.py BUILD_DIR [rounds]     (BUILD_DIR: build-test, after its tests are built)
"""
import hashlib
import http.server
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

build = pathlib.Path(sys.argv[1]).resolve()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
upd = build / "update"
manifest = json.loads((upd / "launcher.json").read_text())
repo = manifest["repo"]
name = repo.split("/")[1]
asset = f"{name}-installer-v2.0.0-linux-x86_64"
files = {}
work = pathlib.Path(tempfile.mkdtemp(prefix="vessora-update-bench-"))
try:
    for v in ("1.0.0", "2.0.0"):
        subprocess.run(["strip", "-o", str(work / f"v{v}"), str(build / "tests" / f"vessora-installer-v{v}")], check=True)
    new = (work / "v2.0.0").read_bytes()
    if len(new) < 8 << 20:
        new += b"\0" * ((8 << 20) - len(new))
    sums = f"{hashlib.sha256(new).hexdigest()}  {asset}\n"
    (work / "SHA256SUMS").write_text(sums)
    subprocess.run(["minisign", "-S", "-s", str(upd / "key.sec"), "-m", str(work / "SHA256SUMS"),
                    "-t", f"vessora-release v2.0.0 {asset}"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    files = {asset: new, "SHA256SUMS": sums.encode(), "SHA256SUMS.minisig": (work / "SHA256SUMS.minisig").read_bytes()}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith(f"/repos/{repo}/releases"):
                body = json.dumps([{"tag_name": "v2.0.0", "html_url": "https://example.org/r"}]).encode()
            else:
                m = re.match(rf"^/{re.escape(repo)}/releases/download/v2\.0\.0/(.+)$", self.path)
                body = files.get(m.group(1)) if m else None
            if body is None:
                self.send_response(404)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{srv.server_address[1]}"
    times, rss = [], []
    for r in range(rounds):
        d = work / f"r{r}"
        (d / "bin").mkdir(parents=True)
        (d / "home").mkdir()
        exe = d / "bin" / "installer"
        shutil.copy(work / "v1.0.0", exe)
        env = dict(os.environ, HOME=str(d / "home"), XDG_CONFIG_HOME=str(d / "home/.config"),
                   XDG_CACHE_HOME=str(d / "home/.cache"), VESSORA_API_BASE=base, VESSORA_ARCHIVE_BASE=base)
        env.pop("DISPLAY", None)
        p = subprocess.run(["/usr/bin/time", "-v", str(exe), "-update"], env=env, capture_output=True, text=True)
        if p.returncode != 0 or exe.read_bytes() != new:
            sys.exit(f"the update failed:\n{p.stdout}\n{p.stderr}")
        wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):(\d+(?:\.\d+)?)", p.stderr)
        h, m, s = wall.groups()
        times.append(int(h or 0) * 3600 + int(m) * 60 + float(s))
        rss.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1)))
    print(f"update of a {len(new) / 1e6:.1f} MB executable, {rounds} rounds: median {statistics.median(times):.2f} s "
          f"(max {max(times):.2f} s), peak RSS {max(rss) / 1024:.1f} MB")
    srv.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)
