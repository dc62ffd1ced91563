#!/usr/bin/python3
"""FTP export benchmark: lumora-export against lftp and rclone, side by side.

Starts one pyftpdlib server on 127.0.0.1 and a delay proxy in front of it,
then uploads the same photos with every tool, on loopback and through the
proxy (a simulated long link), interleaving the tools round by round so the
machine's load falls on all of them alike. After each upload it checks that
every photo arrived whole. Prints each tool's median wall time, its ratio to
lftp's, its own CPU time, how many control connections it opened and how
many commands it sent per photo, then the goals.

The journal cases (--journal) time what the export journal buys and costs:
re-running a finished export (nothing should go up again), resuming a big
photo cut off half-way by SIGINT or SIGKILL, and a whole export with the
journal and the checked, renamed arrival against one with neither.

Usage: bench/ftp/run BUILD_DIR [--rounds N] [--links loopback,proxy] [...]
"""
import argparse
import filecmp
import os
import random
import resource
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
JOURNAL_CASES = ["rerun", "resume", "overhead"]
JOURNAL_PHOTOS = (200, 150_000)  # the re-run and overhead cases' export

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


def run_timed(args, env, output, kill_when=None):
    """Runs ARGS with its output in the file OUTPUT. Returns its wall time,
    the CPU time (user + system) it and the children it waited for used, and
    its exit status. KILL_WHEN, called every few milliseconds, may return a
    signal to send it once."""
    started = time.monotonic()
    with open(output, "wb") as out:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    signalled = None
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - started > RUN_LIMIT:
            proc.kill()
        elif kill_when and signalled is None:
            signalled = kill_when()
            if signalled:
                proc.send_signal(signalled)
        time.sleep(0.002)
    wall = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


class Events:
    """What the server wrote to its events file during one run."""

    def __init__(self, lines):
        self.logins = 0
        self.commands = {}
        self.received = 0
        self.uploads = {}
        for line in lines:
            parts = line.split()
            if parts[:1] == ["login"]:
                self.logins += 1
            elif parts[:1] == ["cmd"] and len(parts) == 2:
                self.commands[parts[1]] = self.commands.get(parts[1], 0) + 1
            elif parts[:1] == ["recv"] and len(parts) == 4:
                self.received += int(parts[2])
                self.uploads[parts[1]] = self.uploads.get(parts[1], 0) + 1

    def command_count(self):
        return sum(self.commands.values())

    def stores(self):
        return self.uploads.get("STOR", 0) + self.uploads.get("APPE", 0)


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
        self.runs = 0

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

    def mark(self):
        return os.path.getsize(self.events)

    def events_since(self, mark):
        # The server answers the last transfer only once it has logged it;
        # a QUIT may still be on its way, which counts for nothing here.
        with open(self.events) as f:
            f.seek(mark)
            return Events(f.read().splitlines())

    def fresh_state(self):
        """A settings folder and a journal of its own: an earlier run's
        settings (they persist, --in-place among them) and its journal
        never reach the next one."""
        self.runs += 1
        state = os.path.join(self.work, "state", "run%d" % self.runs)
        os.makedirs(state, mode=0o700)
        return {"XDG_CONFIG_HOME": os.path.join(state, "config"),
                "XDG_STATE_HOME": os.path.join(state, "state"),
                "LUMORA_JOURNAL": os.path.join(state, "journal.sqlite")}

    # --- the tools -------------------------------------------------------

    def run_lumora(self, connections, port, folder, photos, state=None, flags=(), kill_when=None, status=(0,)):
        """One lumora-export run. STATE: the settings and journal places to
        use (default: fresh ones). Returns wall time, CPU time, exit status
        and what it printed."""
        args = [self.exe, "--tab", "ftp", "--server", "127.0.0.1:%d" % port, "--folder", folder,
                "--user", USER, "--original"] + list(flags)
        env = dict(self.env)
        env.update(state or self.fresh_state())
        # The proxy listens on loopback but stands for a far server: Lumora
        # must not treat it as nearby (a NOOP before each transfer).
        env["LUMORA_FTP_NEARBY"] = "0" if port == self.proxy_port else "1"
        if self.lumora_parallel():
            args += ["--parallel", str(connections)]
        if "--password-file" in self.lumora_help:
            args += ["--password-file", self.password_file]
        elif "LUMORA_PASSWORD" in self.lumora_help:
            env["LUMORA_PASSWORD"] = self.password
        else:
            args += ["--password", self.password]  # a throw-away password for this run
        args += photos
        output = os.path.join(self.work, "lumora.out")
        wall, cpu, code = run_timed(args, env, output, kill_when)
        with open(output, "rb") as f:
            out = f.read().decode("utf-8", "replace")
        if code not in status:
            raise RuntimeError("lumora-export exited with %d:\n%s" % (code, out[-2000:]))
        return wall, cpu, code, out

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
        output = os.path.join(self.work, "tool.out")
        wall, cpu, code = run_timed(args, self.env, output)
        if code != 0:
            with open(output, "rb") as f:
                raise RuntimeError("%s exited with %d:\n%s" % (args[0], code,
                                                              f.read().decode("utf-8", "replace")[-2000:]))
        return wall, cpu

    def run_tool(self, tool, port, folder, local, photos):
        if tool == "lumora-1":
            return self.run_lumora(1, port, folder, photos)[:2]
        if tool == "lumora-4":
            return self.run_lumora(4, port, folder, photos)[:2]
        if tool == "lftp":
            return self.run_lftp(port, folder, local)
        if tool == "rclone-4":
            return self.run_rclone(4, port, folder, local)
        raise ValueError(tool)

    def check(self, folder, photos, keep=False):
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
        if not keep:
            shutil.rmtree(remote)

    def identities(self, folder):
        """Each remote file's inode and change time: a photo sent again is a
        new file (renamed into place) or one written anew. Not the
        modification time: MFMT gives a photo sent again its old one."""
        remote = os.path.join(self.root, folder)
        out = {}
        for name in os.listdir(remote):
            st = os.stat(os.path.join(remote, name))
            out[name] = (st.st_ino, st.st_ctime_ns, st.st_size)
        return out


def median_or_none(values):
    return statistics.median(values) if values else None


def journal_cases(bench, opts, cases, links, link_names, work, port_of):
    """The journal's cases. Returns {(link, case): {figure: [values]}}."""
    figures = {}

    def add(link, case, **values):
        for k, v in values.items():
            figures.setdefault((link, case), {}).setdefault(k, []).append(v)

    count, size = JOURNAL_PHOTOS
    local = os.path.join(work, "photos", "journal")
    photos = make_photos(local, count, size, seed=100)
    big = None
    if "resume" in cases:
        big_folder = os.path.join(work, "photos", "big")
        big = make_photos(big_folder, 1, opts.resume_mb * 1_000_000, seed=101)
    for link in links:
        port = port_of(link)
        name = link_names[link]
        for r in range(opts.rounds):
            tag = "%s-r%d" % (link, r + 1)
            if "rerun" in cases or "overhead" in cases:
                # The first export, journal and checks on (the default): the
                # overhead case's own figure and the re-run's starting point.
                folder = "journal-%s" % tag
                os.mkdir(os.path.join(bench.root, folder))
                state = bench.fresh_state()
                mark = bench.mark()
                wall, cpu, _, _ = bench.run_lumora(1, port, folder, photos, state=state)
                ev = bench.events_since(mark)
                bench.check(folder, photos, keep=True)
                add(link, "overhead", journal=wall, journal_cpu=cpu, journal_cmds=ev.command_count() / count)
                print("%-22s journal, %d photos, journal and checks   round %d: %7.2f s, %.1f commands/photo %s"
                      % (name, count, r + 1, wall, ev.command_count() / count, verbs(ev, count)), flush=True)
                if "rerun" in cases:
                    before = bench.identities(folder)
                    mark = bench.mark()
                    wall, cpu, _, out = bench.run_lumora(1, port, folder, photos, state=state)
                    ev = bench.events_since(mark)
                    after = bench.identities(folder)
                    touched = sum(1 for k in before if after.get(k) != before[k])
                    bench.check(folder, photos)
                    last = out.strip().splitlines()[-1] if out.strip() else ""
                    add(link, "rerun", wall=wall, cpu=cpu, stores=ev.stores(), bytes=ev.received, touched=touched,
                        commands=ev.command_count())
                    print("%-22s journal, re-run of the same export   round %d: %7.2f s, %d STOR/APPE, %d bytes, "
                          "%d files touched, %d commands; it said: %s"
                          % (name, r + 1, wall, ev.stores(), ev.received, touched, ev.command_count(), last),
                          flush=True)
                else:
                    shutil.rmtree(os.path.join(bench.root, folder))
            if "overhead" in cases:
                folder = "inplace-%s" % tag
                os.mkdir(os.path.join(bench.root, folder))
                state = bench.fresh_state()
                # A journal whose folder is a plain file is none at all: the
                # export goes on without one (and says so). Not /dev/null/x:
                # there lumora-export spins for ever.
                not_a_folder = os.path.join(bench.work, "not-a-folder")
                open(not_a_folder, "w").close()
                state["LUMORA_JOURNAL"] = os.path.join(not_a_folder, "journal.sqlite")
                mark = bench.mark()
                wall, cpu, _, out = bench.run_lumora(1, port, folder, photos, state=state, flags=["--in-place"])
                ev = bench.events_since(mark)
                if "journal cannot be kept" not in out:
                    fail("the run meant to go without a journal did not say it had none:\n" + out[-2000:])
                bench.check(folder, photos)
                add(link, "overhead", bare=wall, bare_cpu=cpu, bare_cmds=ev.command_count() / count)
                print("%-22s journal, %d photos, --in-place, none   round %d: %7.2f s, %.1f commands/photo %s"
                      % (name, count, r + 1, wall, ev.command_count() / count, verbs(ev, count)), flush=True)
            if "resume" in cases:
                for sig in (signal.SIGINT, signal.SIGKILL):
                    resume_case(bench, port, big, "resume-%s-%s" % (sig.name, tag), sig, name, r + 1,
                                lambda **v: add(link, "resume-" + sig.name, **v))
    return figures


def verbs(ev, count):
    return "(" + ", ".join("%s %.2g" % (k, v / count) for k, v in sorted(ev.commands.items())
                           if v >= count / 2) + ")"


def resume_case(bench, port, big, folder, sig, link_name, round_no, add):
    """Cuts a big photo off half-way with SIG, then exports it again to the
    same place: how much of it goes up the second time, and by what."""
    os.mkdir(os.path.join(bench.root, folder))
    state = bench.fresh_state()
    total = os.path.getsize(big[0])
    part = os.path.join(bench.root, folder, ".%s.lumora-part" % os.path.basename(big[0]))
    held_at_signal = []

    def half_way():
        try:
            held = os.path.getsize(part)
        except OSError:
            return None
        if held < total // 2:
            return None
        held_at_signal.append(held)
        return sig

    wall1, _, code1, out1 = bench.run_lumora(1, port, folder, big, state=state, kill_when=half_way,
                                             status=(0, 1, 130, -signal.SIGKILL))
    if not held_at_signal:
        fail("%s: the photo went up before the benchmark could cut it off (exit %d)" % (folder, code1))
    # The server closes the cut data connection when it notices: wait till
    # the part file stops growing.
    held = -1
    for _ in range(200):
        now = os.path.getsize(part) if os.path.exists(part) else -1
        if now == held:
            break
        held = now
        time.sleep(0.05)
    mark = bench.mark()
    wall2, _, code2, out2 = bench.run_lumora(1, port, folder, big, state=state)
    ev = bench.events_since(mark)
    bench.check(folder, big, keep=True)
    mark = bench.mark()
    wall3, _, _, _ = bench.run_lumora(1, port, folder, big, state=state)
    ev3 = bench.events_since(mark)
    bench.check(folder, big)
    how = "/".join("%s %d" % kv for kv in sorted(ev.uploads.items()))
    add(held=held / total, sent=ev.received / total, wall=wall2, how=how, again=ev3.received)
    print("%-22s resume after %-7s round %d: the server held %.1f %% (at the signal %.1f %%), exit %d; "
          "the second run sent %.1f %% (%s) in %.2f s; a third sent %d bytes"
          % (link_name, sig.name, round_no, 100 * held / total, 100 * held_at_signal[0] / total, code1,
             100 * ev.received / total, how, wall2, ev3.received), flush=True)


def main():
    # A stopped benchmark still stops its server and proxy.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build folder holding bin/lumora-export")
    parser.add_argument("--rounds", type=int, default=3, help="uploads per tool and case (default 3)")
    parser.add_argument("--links", default="loopback,proxy", help="loopback, proxy or both (default both)")
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help="which of: %s (default all; 'none' for none)" % ", ".join(WORKLOADS))
    parser.add_argument("--tools", default=",".join(TOOLS), help="which of: %s (default all)" % ", ".join(TOOLS))
    parser.add_argument("--journal", default=",".join(JOURNAL_CASES),
                        help="journal cases, which of: %s (default all; 'none' for none)" % ", ".join(JOURNAL_CASES))
    parser.add_argument("--resume-mb", type=int, default=200, help="the resume case's photo, in MB (default 200)")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="proxy's one-way delay (default 25)")
    parser.add_argument("--rate-mbit", type=float, default=40.0, help="proxy's rate per direction (default 40)")
    opts = parser.parse_args()

    def choices(text):
        return [x for x in text.split(",") if x and x != "none"]
    links = choices(opts.links)
    workloads = choices(opts.workloads)
    tools = choices(opts.tools)
    cases = choices(opts.journal)
    for name, known in ((links, ("loopback", "proxy")), (workloads, WORKLOADS), (tools, TOOLS),
                        (cases, JOURNAL_CASES)):
        for n in name:
            if n not in known:
                fail("unknown choice '%s' (choose from %s)" % (n, ", ".join(known)))
    for program in ("lftp", "rclone"):
        if workloads and any(t.startswith(program) for t in tools) and not shutil.which(program):
            fail("%s is not installed (scripts/setup installs it)" % program)

    link_names = {"loopback": "loopback",
                  "proxy": "%g ms RTT, %g Mbit/s" % (2 * opts.delay_ms, opts.rate_mbit)}
    journal = {}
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
        results = {}  # (link, workload, tool) -> [(wall, cpu, logins, commands per photo)]
        bench.start_servers()

        def port_of(link):
            return bench.port if link == "loopback" else bench.proxy_port
        try:
            for link in links:
                port = port_of(link)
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
                            mark = bench.mark()
                            try:
                                wall, cpu = bench.run_tool(tool, port, folder, local, photos)
                                bench.check(folder, photos)
                            except (RuntimeError, subprocess.TimeoutExpired) as e:
                                fail("%s, %s, %s: %s" % (link_names[link], w, TOOL_NAMES[tool], e))
                            ev = bench.events_since(mark)
                            per_photo = ev.command_count() / len(photos)
                            results.setdefault((link, w, tool), []).append((wall, cpu, ev.logins, per_photo))
                            print("%-22s %-13s %-26s round %d: %7.2f s, CPU %.2f s, %d logins, %.1f commands/photo %s"
                                  % (link_names[link], w, TOOL_NAMES[tool], r + 1, wall, cpu, ev.logins,
                                     per_photo, verbs(ev, len(photos))), flush=True)
            if cases:
                try:
                    journal = journal_cases(bench, opts, cases, links, link_names, work, port_of)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    fail("journal: %s" % e)
        finally:
            bench.stop_servers()

    medians = {}
    if results:
        print()
        print("| link | photos | tool | median | per photo | vs lftp | CPU (median) | logins | commands/photo |")
        print("|---|---|---|---|---|---|---|---|---|")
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
                print("| %s | %s | %s | %.2f s | %.1f ms | %s | %.2f s | %s | %.1f |" % (
                    link_names[link], w, TOOL_NAMES[tool], m, 1000 * m / WORKLOADS[w][0],
                    "%.2f" % (m / base) if base else "–", statistics.median(x[1] for x in runs),
                    "/".join(sorted({str(x[2]) for x in runs})), statistics.median(x[3] for x in runs)))

    if journal:
        print()
        print("| link | journal case | median | figures |")
        print("|---|---|---|---|")
    goal_lines = []
    for link in links:
        ln = link_names[link]
        f = journal.get((link, "overhead"))
        if f and f.get("journal") and f.get("bare"):
            a, b = statistics.median(f["journal"]), statistics.median(f["bare"])
            print("| %s | %d photos, journal and checks | %.2f s | %.1f ms/photo, CPU %.2f s, %.1f commands/photo |"
                  % (ln, JOURNAL_PHOTOS[0], a, 1000 * a / JOURNAL_PHOTOS[0], statistics.median(f["journal_cpu"]),
                     statistics.median(f["journal_cmds"])))
            print("| %s | %d photos, --in-place, no journal | %.2f s | %.1f ms/photo, CPU %.2f s, %.1f commands/photo |"
                  % (ln, JOURNAL_PHOTOS[0], b, 1000 * b / JOURNAL_PHOTOS[0], statistics.median(f["bare_cpu"]),
                     statistics.median(f["bare_cmds"])))
            if link == "proxy":
                goal_lines.append("goal, %s: journal and checks add at most 5 %%: %+.1f %% (%s)"
                                  % (ln, 100 * (a / b - 1), "met" if a / b <= 1.05 else "MISSED"))
        f = journal.get((link, "rerun"))
        if f:
            m = statistics.median(f["wall"])
            print("| %s | re-run of a finished export of %d | %.2f s | STOR/APPE %s, bytes %s, files touched %s, "
                  "%s commands, CPU %.2f s |"
                  % (ln, JOURNAL_PHOTOS[0], m, max(f["stores"]), max(f["bytes"]), max(f["touched"]),
                     max(f["commands"]), statistics.median(f["cpu"])))
            if link == "proxy":
                goal_lines.append("goal, %s: a re-run takes at most 3 s: %.2f s (%s)"
                                  % (ln, m, "met" if m <= 3 else "MISSED"))
                nothing = max(f["stores"]) == 0 and max(f["bytes"]) == 0 and max(f["touched"]) == 0
                goal_lines.append("goal, %s: a re-run sends nothing: %d STOR/APPE, %d bytes (%s)"
                                  % (ln, max(f["stores"]), max(f["bytes"]), "met" if nothing else "MISSED"))
        for sig in ("SIGINT", "SIGKILL"):
            f = journal.get((link, "resume-" + sig))
            if not f:
                continue
            m = statistics.median(f["sent"])
            print("| %s | %d MB photo cut off by %s, then again | %.2f s | server held %.1f %%, sent again %.1f %% "
                  "(worst %.1f %%) by %s; a third run sent %d bytes |"
                  % (ln, opts.resume_mb, sig, statistics.median(f["wall"]), 100 * statistics.median(f["held"]),
                     100 * m, 100 * max(f["sent"]), "/".join(sorted(set(f["how"]))), max(f["again"])))
            goal_lines.append("goal, %s: after %s at half, at most 55 %% sent again: %.1f %% (%s)"
                              % (ln, sig, 100 * max(f["sent"]), "met" if max(f["sent"]) <= 0.55 else "MISSED"))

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
    for line in goal_lines:
        print(line)


if __name__ == "__main__":
    main()
