#!/usr/bin/python3
"""SFTP export benchmark: lumora-export against sftp -b, lftp and rclone.

Uploads the same photos to the private sshd of scripts/test-servers with
every tool, on loopback and through the delay proxy (a simulated 50 ms,
40 Mbit/s link, bytes forwarded as they are), the tools interleaved round by
round so that the machine's load falls on all of them alike. After each
upload it checks that every photo arrived whole, and counts the logins that
sshd took. Prints each run, then each tool's median, its ratio to lftp's,
and the goals.

Usage: bench/ftp/bench_sftp.py [--build DIR] [--rounds N] [--links ...]
                               [--workloads ...] [--tools ...]
Needs scripts/test-servers running (as root: the photos that arrived are
read and removed in the test user's home) and build/test-servers.env.
"""
import argparse
import filecmp
import os
import random
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PY = "/usr/bin/python3"
RUN_LIMIT = 900

WORKLOADS = {"50 x 1.4 MB": (50, 1_400_000), "200 x 150 KB": (200, 150_000)}
TOOLS = ["lumora-1", "lumora-4", "sftp-b", "lftp", "rclone-1", "rclone-4"]
TOOL_NAMES = {
    "lumora-1": "Lumora, 1 at a time",
    "lumora-4": "Lumora, --parallel 4",
    "sftp-b": "sftp -b, one session",
    "lftp": "lftp sftp://, mput",
    "rclone-1": "rclone sftp, --transfers 1",
    "rclone-4": "rclone sftp, --transfers 4",
}


def fail(message):
    sys.exit("bench: " + message)


def load_env():
    if os.environ.get("LUMORA_SFTP_PORT"):
        return
    path = os.path.join(ROOT, "build", "test-servers.env")
    if not os.path.exists(path):
        fail("start scripts/test-servers first (no %s)" % path)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export ") and "=" in line:
                key, value = line[len("export "):].split("=", 1)
                os.environ[key] = shlex.split(value)[0] if value else ""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_photos(folder, count, size, seed):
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


class Bench:
    def __init__(self, opts, work):
        e = os.environ
        self.opts = opts
        self.work = work
        self.exe = os.path.join(opts.build, "bin", "lumora-export")
        if not os.access(self.exe, os.X_OK):
            fail("%s is not built" % self.exe)
        self.host, self.port = e["LUMORA_SFTP_HOST"], int(e["LUMORA_SFTP_PORT"])
        self.user, self.password = e["LUMORA_SFTP_USER"], e["LUMORA_SFTP_PASSWORD"]
        self.root = e["LUMORA_SFTP_ROOT"]
        self.log = e.get("LUMORA_SFTP_LOG", "")
        self.password_file = self.private("password", self.password + "\n")
        askpass = self.private("askpass", "#!/bin/sh\nexec cat %s\n" % shlex.quote(self.password_file))
        os.chmod(askpass, 0o700)
        self.env = dict(e, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(work, "home"))
        for name in ("SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY", "SSH_AUTH_SOCK"):
            self.env.pop(name, None)
        # sftp -b has no way to be given a password but a program that says it.
        self.askpass_env = dict(self.env, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=":0")
        os.makedirs(self.env["HOME"])
        self.known_hosts = os.path.join(work, "known_hosts")
        self.rclone_config = None
        self.runs = 0

    def private(self, name, text):
        path = os.path.join(self.work, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return path

    def start_proxy(self):
        self.proxy_port = free_port()
        with open(os.path.join(self.work, "proxy.log"), "wb") as errors:
            self.proxy = subprocess.Popen([PY, os.path.join(HERE, "delay_proxy.py"), "--raw",
                                           "--control", "%d:%d" % (self.proxy_port, self.port),
                                           "--delay-ms", str(self.opts.delay_ms),
                                           "--rate-mbit", str(self.opts.rate_mbit)],
                                          stdout=subprocess.PIPE, stderr=errors)
        if self.proxy.stdout.readline().strip() != b"ready":
            fail("the delay proxy did not start")

    def stop_proxy(self):
        if getattr(self, "proxy", None) and self.proxy.poll() is None:
            self.proxy.terminate()
            self.proxy.wait()

    def logins(self):
        if not self.log:
            return 0
        with open(self.log, "rb") as f:
            return f.read().count(b"Accepted password for %s " % self.user.encode())

    def timed(self, args, env=None):
        started = time.monotonic()
        out = os.path.join(self.work, "tool.out")
        with open(out, "wb") as o:
            proc = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL, stdout=o,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            try:
                code = proc.wait(RUN_LIMIT)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                code = proc.wait()
        wall = time.monotonic() - started
        if code != 0:
            with open(out, "rb") as f:
                raise RuntimeError("%s exited with %d:\n%s" % (args[0], code, f.read().decode("utf-8", "replace")[-2000:]))
        return wall

    def ssh_options(self):
        return ["-oStrictHostKeyChecking=accept-new", "-oUserKnownHostsFile=" + self.known_hosts]

    def run(self, tool, port, folder, local, photos):
        if tool.startswith("lumora"):
            self.runs += 1
            state = os.path.join(self.work, "state", "run%d" % self.runs)
            os.makedirs(state)
            env = dict(self.env, XDG_CONFIG_HOME=os.path.join(state, "config"),
                       XDG_STATE_HOME=os.path.join(state, "state"),
                       LUMORA_JOURNAL=os.path.join(state, "journal.sqlite"))
            return self.timed([self.exe, "--tab", "ftp", "--sftp", "--server", self.host, "--port", str(port),
                               "--folder", folder, "--user", self.user, "--password-file", self.password_file,
                               "--original", "--parallel", tool.split("-")[1]] + photos, env)
        if tool == "sftp-b":
            batch = self.private("batch", "-mkdir %s\ncd %s\nlcd %s\n" % (folder, folder, local) +
                                 "".join("put %s\n" % os.path.basename(p) for p in photos))
            return self.timed(["/usr/bin/sftp", "-oBatchMode=no"] + self.ssh_options() +
                              ["-P", str(port), "-b", batch, "%s@%s" % (self.user, self.host)], self.askpass_env)
        if tool == "lftp":
            script = self.private("lftp", "\n".join([
                "set cmd:fail-exit yes",
                "set net:max-retries 1",
                "set sftp:connect-program \"ssh -a -x %s\"" % " ".join(self.ssh_options()),
                "open --env-password -u %s -p %d sftp://%s" % (self.user, port, self.host),
                "mkdir -p %s" % folder, "cd %s" % folder, "lcd %s" % local, "mput *.jpg", "bye"]) + "\n")
            return self.timed(["lftp", "-f", script], dict(self.env, LFTP_PASSWORD=self.password))
        if tool.startswith("rclone"):
            if self.rclone_config is None:
                obscured = subprocess.run(["rclone", "obscure", "-"], input=self.password, capture_output=True,
                                          text=True, check=True).stdout.strip()
                self.rclone_config = self.private("rclone.conf", "".join(
                    "[port%d]\ntype = sftp\nhost = %s\nport = %d\nuser = %s\npass = %s\n\n"
                    % (p, self.host, p, self.user, obscured) for p in (self.port, self.proxy_port)))
            return self.timed(["rclone", "--config", self.rclone_config, "copy", local, "port%d:%s" % (port, folder),
                               "--transfers", tool.split("-")[1], "-q"])
        raise ValueError(tool)

    def check(self, folder, photos):
        remote = os.path.join(self.root, folder)
        got = sorted(os.listdir(remote)) if os.path.isdir(remote) else []
        want = sorted(os.path.basename(p) for p in photos)
        if got != want:
            raise RuntimeError("%s: missing %s, unexpected %s" % (folder, sorted(set(want) - set(got))[:5],
                                                                  sorted(set(got) - set(want))[:5]))
        for p in photos:
            if not filecmp.cmp(os.path.join(remote, os.path.basename(p)), p, shallow=False):
                raise RuntimeError("%s: %s arrived with other bytes" % (folder, os.path.basename(p)))
        shutil.rmtree(remote)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=2, help="uploads per tool and case (default 2)")
    parser.add_argument("--links", default="loopback,proxy")
    parser.add_argument("--workloads", default=",".join(WORKLOADS))
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--delay-ms", type=float, default=25.0, help="proxy's one-way delay (default 25)")
    parser.add_argument("--rate-mbit", type=float, default=40.0, help="proxy's rate per direction (default 40)")
    opts = parser.parse_args()
    links = [x for x in opts.links.split(",") if x]
    workloads = [x for x in opts.workloads.split(",") if x]
    tools = [x for x in opts.tools.split(",") if x]
    for chosen, known in ((links, ("loopback", "proxy")), (workloads, WORKLOADS), (tools, TOOLS)):
        for c in chosen:
            if c not in known:
                fail("unknown choice '%s' (choose from %s)" % (c, ", ".join(known)))
    load_env()
    link_names = {"loopback": "loopback", "proxy": "%g ms RTT, %g Mbit/s" % (2 * opts.delay_ms, opts.rate_mbit)}
    results = {}
    with tempfile.TemporaryDirectory(prefix="lumora-sftpbench-") as work:
        bench = Bench(opts, work)
        sets = {w: (os.path.join(work, "photos%d" % i),) for i, w in enumerate(workloads)}
        for w in workloads:
            count, size = WORKLOADS[w]
            sets[w] = (sets[w][0], make_photos(sets[w][0], count, size, seed=len(w)))
        bench.start_proxy()
        try:
            for link in links:
                port = bench.port if link == "loopback" else bench.proxy_port
                for w in workloads:
                    local, photos = sets[w]
                    for r in range(opts.rounds):
                        order = tools[r % len(tools):] + tools[:r % len(tools)]
                        for tool in order:
                            folder = "sftpbench-%s-%s-%s-r%d" % (link, w.split()[0], tool, r + 1)
                            before = bench.logins()
                            try:
                                wall = bench.run(tool, port, folder, local, photos)
                                bench.check(folder, photos)
                            except RuntimeError as e:
                                fail("%s, %s, %s: %s" % (link_names[link], w, TOOL_NAMES[tool], e))
                            logins = bench.logins() - before
                            results.setdefault((link, w, tool), []).append((wall, logins))
                            print("%-22s %-13s %-28s round %d: %7.2f s, %d logins"
                                  % (link_names[link], w, TOOL_NAMES[tool], r + 1, wall, logins), flush=True)
        finally:
            bench.stop_proxy()

    print()
    print("| link | photos | tool | median | per photo | vs lftp | vs sftp -b | logins |")
    print("|---|---|---|---|---|---|---|---|")
    medians = {}
    for link in links:
        for w in workloads:
            base = results.get((link, w, "lftp"))
            batch = results.get((link, w, "sftp-b"))
            for tool in tools:
                runs = results.get((link, w, tool))
                if not runs:
                    continue
                m = statistics.median(x[0] for x in runs)
                medians[(link, w, tool)] = m
                lm = statistics.median(x[0] for x in base) if base else None
                bm = statistics.median(x[0] for x in batch) if batch else None
                print("| %s | %s | %s | %.2f s | %.1f ms | %s | %s | %s |" % (
                    link_names[link], w, TOOL_NAMES[tool], m, 1000 * m / WORKLOADS[w][0],
                    "%.2f" % (m / lm) if lm else "-", "%.2f" % (m / bm) if bm else "-",
                    "/".join(sorted({str(x[1]) for x in runs}))))
    print()
    for w in workloads:
        for tool, peer, limit, text in (("lumora-1", "sftp-b", 1.0, "1 at a time no slower than sftp -b"),
                                        ("lumora-1", "lftp", 1.1, "1 at a time within 1.1x lftp"),
                                        ("lumora-4", "rclone-4", 1.0, "4 at once no slower than rclone --transfers 4")):
            a, b = medians.get(("proxy", w, tool)), medians.get(("proxy", w, peer))
            if a is not None and b is not None:
                print("goal, %s, %s: %s: %.2f (%s)" % (link_names["proxy"], w, text, a / b,
                                                      "met" if a / b <= limit else "MISSED"))


if __name__ == "__main__":
    main()
