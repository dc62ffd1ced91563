#!/usr/bin/python3
"""FTP export benchmark: lumora-export against lftp and rclone, side by side.

Starts one pyftpdlib server on 127.0.0.1 and a delay proxy in front of it,
then uploads the same photos with every tool, on loopback and through the
proxy (a simulated long link), interleaving the tools round by round so the
machine's load falls on all of them alike. After each upload it checks that
every photo arrived whole. Prints each tool's median wall time, its ratio to
lftp's, and how many control connections it opened, then the goals.

Usage: bench/ftp/run BUILD_DIR [--rounds N] [--links loopback,proxy] [...]
"""
import argparse
import filecmp
import os
import random
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
USER = "bench"
RUN_LIMIT = 900  # seconds one upload may take before the benchmark gives up

WORKLOADS = {
    # name: (photos, typical size, where it runs)
    "100 x 150 KB": (100, 150_000, ("loopback", "proxy")),
    "50 x 1.4 MB": (50, 1_400_000, ("loopback", "proxy")),
    "200 x 150 KB": (200, 150_000, ("loopback",)),
}
TOOLS = ["lumora-1", "lumora-4", "lftp", "rclone-4"]
TOOL_NAMES = {
    "lumora-1": "Lumora, 1 connection",
    "lumora-4": "Lumora, 4 connections",
    "lftp": "lftp, one session (mput)",
    "rclone-4": "rclone, --transfers 4",
}


def fail(message):
    sys.exit("bench: " + message)


def free_range(count, avoid=()):
    """COUNT consecutive ports on 127.0.0.1 that nobody uses now."""
    rng = random.Random()
    for _ in range(200):
        first = rng.randrange(20000, 60000 - count)
        if any(a <= first + count and first <= a + n for a, n in avoid):
            continue
        socks = []
        try:
            for p in range(first, first + count):
                s = socket.socket()
                socks.append(s)
                s.bind(("127.0.0.1", p))
            return first
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    fail("found no %d free ports in a row" % count)


def start(args, log, input_text=None):
    """Starts a helper process and waits for its "ready" line. What it says
    after that goes to LOG, so a full pipe can never stall it."""
    with open(log, "wb") as errors:
        proc = subprocess.Popen(args, stdin=subprocess.PIPE if input_text else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=errors)
    if input_text:
        proc.stdin.write(input_text.encode() + b"\n")
        proc.stdin.close()
    line = proc.stdout.readline()
    if line.strip() != b"ready":
        proc.kill()
        proc.wait()
        with open(log, errors="replace") as f:
            fail("%s did not start: %s" % (os.path.basename(args[1]), f.read()[-2000:]))
    return proc


def make_photos(folder, count, size, seed):
    """Random bytes behind a JPEG start marker, sizes within 10 % of SIZE."""
    os.makedirs(folder)
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        n = int(size * rng.uniform(0.9, 1.1))
        path = os.path.join(folder, "IMG_%04d.jpg" % (i + 1))
        with open(path, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(n - 4))
        paths.append(path)
    return paths


def has_children(pid):
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                if f.read().strip():
                    return True
    except OSError:
        pass
    return False


class Bench:
    def __init__(self, opts, work):
        self.opts = opts
        self.work = work
        self.exe = os.path.join(opts.build, "bin", "lumora-export")
        self.password = secrets.token_hex(12)
        self.root = os.path.join(work, "server")
        os.makedirs(self.root)
        self.events = os.path.join(work, "events")
        open(self.events, "w").close()
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        self.password_file = self.private_file("password", self.password + "\n")
        self.lumora_help = self.read_help()
        self.rclone_config = None

    def private_file(self, name, text):
        path = os.path.join(self.work, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return path

    def read_help(self):
        if not os.access(self.exe, os.X_OK):
            fail("%s is not built (cmake --build BUILD_DIR --target lumora-export Lumora)" % self.exe)
        done = subprocess.run([self.exe, "--help"], env=self.env, capture_output=True, text=True)
        return done.stdout

    def lumora_parallel(self):
        return "--parallel" in self.lumora_help

    def start_servers(self):
        count = 64
        self.port = free_range(1)
        passive = free_range(count, [(self.port, 1)])
        self.proxy_port = free_range(1, [(self.port, 1), (passive, count)])
        proxy_passive = free_range(count, [(self.port, 1), (passive, count), (self.proxy_port, 1)])
        self.server = start([PY, os.path.join(HERE, "ftp_server.py"), "--root", self.root, "--port", str(self.port),
                             "--passive", "%d:%d" % (passive, count), "--user", USER, "--events", self.events],
                            os.path.join(self.work, "server.log"), input_text=self.password)
        self.proxy = start([PY, os.path.join(HERE, "delay_proxy.py"),
                            "--control", "%d:%d" % (self.proxy_port, self.port),
                            "--passive", "%d:%d:%d" % (proxy_passive, passive, count),
                            "--delay-ms", str(self.opts.delay_ms), "--rate-mbit", str(self.opts.rate_mbit)],
                           os.path.join(self.work, "proxy.log"))

    def stop_servers(self):
        for proc in (getattr(self, "proxy", None), getattr(self, "server", None)):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def logins(self):
        with open(self.events) as f:
            return sum(1 for _ in f)

    # --- the tools -------------------------------------------------------

    def run_lumora(self, connections, port, folder, photos):
        args = [self.exe, "--tab", "ftp", "--server", "127.0.0.1:%d" % port, "--folder", folder,
                "--user", USER, "--original"]
        env = dict(self.env)
        # The proxy listens on loopback but stands for a far server: Lumora
        # must not treat it as nearby (a NOOP before each transfer).
        env["LUMORA_FTP_NEARBY"] = "0" if port == self.proxy_port else "1"
        if self.lumora_parallel():
            # Always given: the setting persists, and an earlier run left its own.
            args += ["--parallel", str(connections)]
        if "--password-file" in self.lumora_help:
            args += ["--password-file", self.password_file]
        elif "LUMORA_PASSWORD" in self.lumora_help:
            env["LUMORA_PASSWORD"] = self.password
        else:
            args += ["--password", self.password]  # a throw-away password for this run
        args += photos
        started = time.monotonic()
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        # How long curl ran, apart from the program starting and ending.
        first = last = None
        while proc.poll() is None:
            if has_children(proc.pid):
                now = time.monotonic()
                first = first or now
                last = now
            if time.monotonic() - started > RUN_LIMIT:
                proc.kill()
            time.sleep(0.005)
        out = proc.communicate()[0].decode("utf-8", "replace")
        wall = time.monotonic() - started
        if proc.returncode != 0:
            raise RuntimeError("lumora-export exited with %d:\n%s" % (proc.returncode, out[-2000:]))
        return wall, (last - first) if first is not None else None

    def run_lftp(self, port, folder, local):
        script = self.private_file("lftp-script", "\n".join([
            "set cmd:fail-exit yes",
            "set ftp:ssl-allow no",  # the server has no TLS; trying costs a round trip
            "set net:max-retries 1",
            "set net:timeout 30",
            "open -u %s,%s -p %d 127.0.0.1" % (USER, self.password, port),
            "cd %s" % folder,
            "lcd %s" % local,
            "mput *.jpg",
            "bye",
        ]) + "\n")
        return self.timed(["lftp", "-f", script])

    def run_rclone(self, transfers, port, folder, local):
        if self.rclone_config is None:
            obscured = subprocess.run(["rclone", "obscure", "-"], input=self.password, capture_output=True,
                                      text=True, check=True).stdout.strip()
            self.rclone_config = self.private_file("rclone.conf", "".join(
                "[port%d]\ntype = ftp\nhost = 127.0.0.1\nport = %d\nuser = %s\npass = %s\n\n"
                % (p, p, USER, obscured) for p in (self.port, self.proxy_port)))
        return self.timed(["rclone", "--config", self.rclone_config, "copy", local, "port%d:%s" % (port, folder),
                           "--transfers", str(transfers), "-q"])

    def timed(self, args):
        started = time.monotonic()
        done = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_LIMIT)
        wall = time.monotonic() - started
        if done.returncode != 0:
            raise RuntimeError("%s exited with %d:\n%s" % (args[0], done.returncode,
                                                          done.stderr.decode("utf-8", "replace")[-2000:]))
        return wall, None

    def run_tool(self, tool, port, folder, local, photos):
        if tool == "lumora-1":
            return self.run_lumora(1, port, folder, photos)
        if tool == "lumora-4":
            return self.run_lumora(4, port, folder, photos)
        if tool == "lftp":
            return self.run_lftp(port, folder, local)
        if tool == "rclone-4":
            return self.run_rclone(4, port, folder, local)
        raise ValueError(tool)

    def check(self, folder, photos):
        """Every photo arrived with its size and bytes, and nothing else."""
        remote = os.path.join(self.root, folder)
        got = sorted(os.listdir(remote)) if os.path.isdir(remote) else []
        want = sorted(os.path.basename(p) for p in photos)
        if got != want:
            missing = sorted(set(want) - set(got))
            extra = sorted(set(got) - set(want))
            raise RuntimeError("%s: missing %s, unexpected %s" % (folder, missing[:5], extra[:5]))
        for p in photos:
            r = os.path.join(remote, os.path.basename(p))
            if os.path.getsize(r) != os.path.getsize(p):
                raise RuntimeError("%s: %s arrived with %d of %d bytes" % (
                    folder, os.path.basename(p), os.path.getsize(r), os.path.getsize(p)))
            if not filecmp.cmp(r, p, shallow=False):
                raise RuntimeError("%s: %s arrived with other bytes" % (folder, os.path.basename(p)))
        shutil.rmtree(remote)


def median_or_none(values):
    return statistics.median(values) if values else None


def main():
    # A stopped benchmark still stops its server and proxy.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build folder holding bin/lumora-export")
    parser.add_argument("--rounds", type=int, default=3, help="uploads per tool and case (default 3)")
    parser.add_argument("--links", default="loopback,proxy", help="loopback, proxy or both (default both)")
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help="which of: %s (default all)" % ", ".join(WORKLOADS))
    parser.add_argument("--tools", default=",".join(TOOLS), help="which of: %s (default all)" % ", ".join(TOOLS))
    parser.add_argument("--delay-ms", type=float, default=25.0, help="proxy's one-way delay (default 25)")
    parser.add_argument("--rate-mbit", type=float, default=40.0, help="proxy's rate per direction (default 40)")
    opts = parser.parse_args()
    links = [l for l in opts.links.split(",") if l]
    workloads = [w for w in opts.workloads.split(",") if w]
    tools = [t for t in opts.tools.split(",") if t]
    for name, known in ((links, ("loopback", "proxy")), (workloads, WORKLOADS), (tools, TOOLS)):
        for n in name:
            if n not in known:
                fail("unknown choice '%s' (choose from %s)" % (n, ", ".join(known)))
    for program in ("lftp", "rclone"):
        if any(t.startswith(program) for t in tools) and not shutil.which(program):
            fail("%s is not installed (scripts/setup installs it)" % program)

    link_names = {"loopback": "loopback",
                  "proxy": "%g ms RTT, %g Mbit/s" % (2 * opts.delay_ms, opts.rate_mbit)}
    with tempfile.TemporaryDirectory(prefix="lumora-ftpbench-") as work:
        bench = Bench(opts, work)
        if "lumora-4" in tools and not bench.lumora_parallel():
            print("note: this lumora-export has no --parallel; the 4-connection row is skipped")
            tools.remove("lumora-4")
        photo_sets = {}
        for i, w in enumerate(workloads):
            count, size, _ = WORKLOADS[w]
            local = os.path.join(work, "photos", "set%d" % i)
            photo_sets[w] = (local, make_photos(local, count, size, seed=i))
        results = {}  # (link, workload, tool) -> [(wall, curl span, logins)]
        bench.start_servers()
        try:
            for link in links:
                port = bench.port if link == "loopback" else bench.proxy_port
                for w in workloads:
                    if link not in WORKLOADS[w][2]:
                        continue
                    local, photos = photo_sets[w]
                    for r in range(opts.rounds):
                        # Another order each round: a load spike hits another tool.
                        order = tools[r % len(tools):] + tools[:r % len(tools)]
                        for tool in order:
                            folder = "%s-%s-%s-r%d" % (link, w.split()[0], tool, r + 1)
                            # The folder is there beforehand for every tool: rclone
                            # cannot list a missing one on pyftpdlib (501, not 550).
                            os.mkdir(os.path.join(bench.root, folder))
                            before = bench.logins()
                            try:
                                wall, span = bench.run_tool(tool, port, folder, local, photos)
                                bench.check(folder, photos)
                            except (RuntimeError, subprocess.TimeoutExpired) as e:
                                fail("%s, %s, %s: %s" % (link_names[link], w, TOOL_NAMES[tool], e))
                            logins = bench.logins() - before
                            results.setdefault((link, w, tool), []).append((wall, span, logins))
                            extra = "" if span is None else ", curl ran %.2f s" % span
                            print("%-22s %-13s %-26s round %d: %7.2f s%s, %d logins" % (
                                link_names[link], w, TOOL_NAMES[tool], r + 1, wall, extra, logins), flush=True)
        finally:
            bench.stop_servers()

    print()
    print("| link | photos | tool | median | per photo | vs lftp | curl ran (median) | logins |")
    print("|---|---|---|---|---|---|---|---|")
    medians = {}
    for link in links:
        for w in workloads:
            if link not in WORKLOADS[w][2]:
                continue
            base = median_or_none([x[0] for x in results.get((link, w, "lftp"), [])])
            for tool in tools:
                runs = results.get((link, w, tool))
                if not runs:
                    continue
                m = statistics.median(x[0] for x in runs)
                medians[(link, w, tool)] = m
                spans = [x[1] for x in runs if x[1] is not None]
                print("| %s | %s | %s | %.2f s | %.1f ms | %s | %s | %s |" % (
                    link_names[link], w, TOOL_NAMES[tool], m, 1000 * m / WORKLOADS[w][0],
                    "%.2f" % (m / base) if base else "–",
                    "%.2f s" % statistics.median(spans) if spans else "",
                    "/".join(sorted({str(x[2]) for x in runs}))))

    goals = []
    for w in ("100 x 150 KB", "50 x 1.4 MB"):
        goals.append(("proxy", w, "lumora-1", "lftp", 1.0, "1 connection no slower than lftp"))
        goals.append(("proxy", w, "lumora-4", "rclone-4", 1.0, "4 connections no slower than rclone --transfers 4"))
    goals.append(("loopback", "200 x 150 KB", "lumora-1", "lftp", 1.5, "within 1.5x lftp"))
    print()
    for link, w, tool, peer, limit, text in goals:
        a, b = medians.get((link, w, tool)), medians.get((link, w, peer))
        if a is None or b is None:
            continue
        print("goal, %s, %s: %s: %.2f (%s)" % (link_names[link], w, text, a / b,
                                             "met" if a / b <= limit else "MISSED"))


if __name__ == "__main__":
    main()
