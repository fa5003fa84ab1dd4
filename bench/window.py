#!/usr/bin/env python3
"""The window's and the build's costs, measured side by side with GameHub on Xvfb.

Run by hand:  python3 bench/window.py [--baseline OLD_INSTALLER] [--seconds 10]
It builds a Release installer for bench/launcher.json in build-bench-window/, starts one
Xvfb, and prints a table of figures with ratios against the reference of each row:
GameHub for the window, a bare terminal (script -qc) for setup output, curl + bsdtar
for a 300 MB archive. --baseline adds an older installer binary to the window rows and the
work screen's. Wake-ups are the voluntary context switches of all the process's threads
(each time one of them went to sleep), over the same seconds as the CPU share.
"""
import argparse, http.server, os, random, resource, shutil, signal, subprocess, sys, tempfile, threading, time, zipfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench-window")
BIN = os.path.join(BUILD, "vessora-installer")


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DVESSORA_TESTS=OFF",
                    "-DVESSORA_MANIFEST=" + os.path.join(TOP, "bench", "launcher.json"), "-DVESSORA_VERSION=bench"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "vessora-installer"], check=True, stdout=subprocess.DEVNULL)


class Archives(http.server.BaseHTTPRequestHandler):
    zip_path = None

    def log_message(self, *a):
        pass

    def do_GET(self):
        if "/archive/" not in self.path:
            self.send_error(404)
            return
        size = os.path.getsize(Archives.zip_path)
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(Archives.zip_path, "rb") as f:
            shutil.copyfileobj(f, self.wfile, 1 << 20)


def cpu_seconds(pid):
    """Time on a CPU of all the process's threads, in nanoseconds' precision."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def switches(pid):
    """Voluntary context switches of all the process's threads so far."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_visible(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True)
        if r.returncode == 0 and r.stdout.strip():
            return time.time()
        time.sleep(0.005)
    raise RuntimeError(name + ": no window")


def cpu_share(pid, seconds, wakes=None):
    """Per cent of a core over the seconds; wakes, a list, gets the wake-ups a second."""
    c0, s0, t0 = cpu_seconds(pid), switches(pid), time.time()
    time.sleep(seconds)
    c1, s1, t1 = cpu_seconds(pid), switches(pid), time.time()
    if wakes is not None:
        wakes.append((s1 - s0) / (t1 - t0))
    return (c1 - c0) / (t1 - t0) * 100


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class Installer:
    def __init__(self, binary, work, setup="exit 0", build=False):
        self.work = work
        self.home = os.path.join(work, "home")
        self.root = os.path.join(work, "root")
        game = os.path.join(work, "game")
        os.makedirs(game, exist_ok=True)
        open(os.path.join(game, "bench.exe"), "w").close()
        cfg = os.path.join(work, "cfg", "vessora-launcher")
        os.makedirs(cfg, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        with open(os.path.join(cfg, "port.json"), "w") as f:
            f.write('{"root": "%s", "game": "%s"}' % (self.root, game))
        self.t0file = os.path.join(work, "t0")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(work, "cfg"), TMPDIR=work,
                   VESSORA_BENCH_SETUP=setup, BENCH_T0=self.t0file, VESSORA_SCALE="1")
        self.start = time.time()
        self.p = subprocess.Popen([binary] + (["-build"] if build else []), env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def log(self):
        d = os.path.join(self.root, "logs")
        names = sorted(os.listdir(d)) if os.path.isdir(d) else []
        if not names:
            return ""
        with open(os.path.join(d, names[-1]), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_log(self, text, timeout=300):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.log():
                return time.time()
            time.sleep(0.02)
        raise RuntimeError("the build log never said " + repr(text))


def window_rows(label, cmd_or_binary, name, seconds, work, gamehub=False):
    if gamehub:
        home = os.path.join(work, "gh-home")
        os.makedirs(home, exist_ok=True)
        t0 = time.time()
        p = subprocess.Popen(["dbus-run-session", "--", cmd_or_binary], env=dict(os.environ, HOME=home),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown = wait_visible(name)
        time.sleep(3)
        # the launcher runs under dbus-run-session: measure its own process
        pid = int(subprocess.run(["pgrep", "-n", "-f", cmd_or_binary], capture_output=True, text=True).stdout.split()[0])
    else:
        inst = Installer(cmd_or_binary, work)
        p, t0 = inst.p, inst.start
        shown = wait_visible(name)
        time.sleep(3)
        pid = p.pid
    wakes = []
    share = cpu_share(pid, seconds, wakes)
    rss = status_kb(pid, "VmRSS") / 1024
    threads = status_kb(pid, "Threads")
    stop(p)
    subprocess.run(["pkill", "-f", "gamehub"], capture_output=True)
    return {"label": label, "start": (shown - t0) * 1000, "cpu": share, "wakes": wakes[0], "rss": rss,
            "threads": threads}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", help="an older installer binary for the window rows, built from bench/launcher.json")
    ap.add_argument("--baseline-title", default="Bench Port", help="the baseline's window title")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--window-only", action="store_true", help="the window and work screen rows only")
    a = ap.parse_args()
    if not os.path.exists("/usr/games/gamehub"):
        sys.exit("GameHub is the window's reference: apt-get install gamehub")
    build()
    work = tempfile.mkdtemp(prefix="vessora-bench-")
    num = random.randint(200, 600)
    xvfb = subprocess.Popen(["Xvfb", f":{num}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = f":{num}"
    time.sleep(1)
    small = os.path.join(work, "small.zip")
    with zipfile.ZipFile(small, "w") as z:
        z.writestr("port-x/README", "bench\n")
    Archives.zip_path = small
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Archives)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    os.environ["VESSORA_ARCHIVE_BASE"] = f"http://127.0.0.1:{srv.server_address[1]}"
    emit = "exec python3 -u " + os.path.join(TOP, "bench", "emit.py")
    rows = []
    try:
        # The start screen, standing still.
        win = []
        win.append(window_rows("installer", BIN, "Bench Port", a.seconds, os.path.join(work, "w1")))
        if a.baseline:
            win.append(window_rows("installer (baseline)", a.baseline, a.baseline_title, a.seconds,
                                   os.path.join(work, "w0")))
        gh = window_rows("GameHub", "/usr/games/gamehub", "GameHub", a.seconds, os.path.join(work, "gh"), gamehub=True)
        for w in win:
            rows.append((f"CPU, start screen still ({w['label']})", f"{w['cpu']:.2f} % of a core",
                         f"GameHub {gh['cpu']:.2f} %", w["cpu"] / gh["cpu"] if gh["cpu"] else float("inf")))
            rows.append((f"wake-ups a second, start screen still ({w['label']})", f"{w['wakes']:.1f}",
                         f"GameHub {gh['wakes']:.1f}", w["wakes"] / gh["wakes"] if gh["wakes"] else float("inf")))
            rows.append((f"resident memory, start screen ({w['label']}, {w['threads']} threads)", f"{w['rss']:.1f} MB",
                         f"GameHub {gh['rss']:.1f} MB", w["rss"] / gh["rss"]))
            rows.append((f"start to a visible window ({w['label']})", f"{w['start']:.0f} ms",
                         f"GameHub {gh['start']:.0f} ms", w["start"] / gh["start"]))

        # The work screen while a setup prints 200 lines a second.
        for label, binary, tag in [("", BIN, "b1")] + ([(" (baseline)", a.baseline, "b0")] if a.baseline else []):
            inst = Installer(binary, os.path.join(work, tag), emit + " lines200", build=True)
            wait_visible("Bench Port")
            inst.wait_log("line 200 of")
            wakes = []
            share = cpu_share(inst.p.pid, a.seconds, wakes)
            rows.append((f"CPU, work screen, 200 lines a second{label}", f"{share:.2f} % of a core", "goal 3 %",
                         share / 3))
            rows.append((f"wake-ups a second, that work screen{label}", f"{wakes[0]:.1f}", "", float("nan")))
            # The same with the output shown: "Show details" sits at (36+80, 518+20) in design units.
            geo = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Bench Port", "getwindowgeometry"],
                                 capture_output=True, text=True).stdout
            x, y = [int(v) for v in geo.split("Position: ")[1].split()[0].split(",")]
            subprocess.run(["xdotool", "mousemove", str(x + 116), str(y + 538), "click", "1", "mousemove",
                            str(x + 450), str(y + 30)], check=True)
            time.sleep(1)
            share = cpu_share(inst.p.pid, a.seconds)
            stop(inst.p)
            rows.append((f"CPU, work screen with its output shown, 200 lines a second{label}",
                         f"{share:.2f} % of a core", "goal 3 %", share / 3))

        if a.window_only:
            print_rows(rows)
            return
        # A 20 MB line, then a cursor move of 999999999 columns.
        inst = Installer(BIN, os.path.join(work, "b2"), emit + " huge", build=True)
        inst.wait_log("== exit code")
        peak = status_kb(inst.p.pid, "VmHWM") / 1024
        stop(inst.p)
        rows.append(("peak memory, a 20 MB line and ESC[999999999C", f"{peak:.1f} MB", "goal 60 MB", peak / 60))

        # 100 MB of ordinary lines, against the same through a bare terminal; the two
        # alternate three times and the medians are compared, as this machine is noisy.
        ours, bares, peak = [], [], 0
        for i in range(3):
            inst = Installer(BIN, os.path.join(work, f"b3-{i}"), emit + " bulk", build=True)
            end = inst.wait_log("== exit code")
            ours.append(end - float(open(inst.t0file).read()))
            peak = max(peak, status_kb(inst.p.pid, "VmHWM") / 1024)
            stop(inst.p)
            t0file = os.path.join(work, "t0-script")
            env = dict(os.environ, BENCH_T0=t0file)
            subprocess.run(["script", "-qc", "python3 -u " + os.path.join(TOP, "bench", "emit.py") + " bulk", "/dev/null"],
                           env=env, stdout=subprocess.DEVNULL, check=True)
            bares.append(time.time() - float(open(t0file).read()))
        took, bare = sorted(ours)[1], sorted(bares)[1]
        rows.append(("time, 100 MB of setup output (median of 3)", f"{took:.2f} s", f"script -qc {bare:.2f} s", took / bare))
        rows.append(("peak memory, that build", f"{peak:.1f} MB", "goal 40 MB", peak / 40))

        # A 300 MB archive: download and unpack, against curl + bsdtar.
        big = os.path.join(work, "big.zip")
        with zipfile.ZipFile(big, "w", zipfile.ZIP_STORED) as z:
            for i in range(300):
                z.writestr(f"port-x/data/file{i:03d}.bin", os.urandom(1 << 20))
        Archives.zip_path = big
        inst = Installer(BIN, os.path.join(work, "b4"), "exit 0", build=True)
        end = inst.wait_log("\n> ", timeout=600)
        took = end - inst.start
        inst.wait_log("== exit code")
        peak = status_kb(inst.p.pid, "VmHWM") / 1024
        stop(inst.p)
        out = os.path.join(work, "bsdtar-out")
        os.makedirs(out)
        t0 = time.time()
        subprocess.run(f"curl -sf {os.environ['VESSORA_ARCHIVE_BASE']}/bench/port/archive/x.zip -o {work}/c.zip && "
                       f"bsdtar -xf {work}/c.zip -C {out}", shell=True, check=True)
        ref = time.time() - t0
        ref_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        rows.append(("time, a 300 MB archive (start to unpacked)", f"{took:.2f} s", f"curl + bsdtar {ref:.2f} s", took / ref))
        rows.append(("peak memory, that download and unpacking", f"{peak:.1f} MB", "goal 40 MB", peak / 40))
        rows.append(("", "", f"(largest child of this script: {ref_peak:.1f} MB)", float("nan")))
    finally:
        srv.shutdown()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)
    print_rows(rows)


def print_rows(rows):
    print(f"{'figure':<62} {'measured':>18}  {'reference':<28} ratio")
    for name, got, ref, ratio in rows:
        print(f"{name:<62} {got:>18}  {ref:<28} {ratio:.3f}")


if __name__ == "__main__":
    main()
