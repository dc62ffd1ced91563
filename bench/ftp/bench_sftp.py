#!/usr/bin/python3
"""SFTP upload benchmark of the FTP tab against the loopback test servers.

lumora-export uploads 20 photos of about 2 MB by SFTP, against one `sftp -b`
batch session with the same files. Prints wall times, their ratio, and the
CPU time of lumora-export's own process (its children excluded) while the
transfers run. FTP has a benchmark of its own: bench/ftp/run.

Usage: bench/ftp/bench_sftp.py [--build DIR] [--rounds N]
Needs scripts/test-servers running and build/test-servers.env (read here
when the variables are not in the environment).
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK = os.sysconf("SC_CLK_TCK")


def load_env():
    if os.environ.get("LUMORA_SFTP_PORT"):
        return
    path = os.path.join(ROOT, "build", "test-servers.env")
    if not os.path.exists(path):
        sys.exit("bench: start scripts/test-servers first (no %s)" % path)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export ") and "=" in line:
                key, value = line[len("export "):].split("=", 1)
                os.environ[key] = shlex.split(value)[0] if value else ""


def self_cpu(pid):
    """User + system seconds of the process itself, children excluded."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def has_children(pid):
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                if f.read().strip():
                    return True
    except OSError:
        pass
    return False


def run_app(args, env):
    """Wall time of the whole run, and own CPU seconds and wall seconds
    counted from the first transfer program to the end of the last."""
    start = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    first = cpu_first = None
    last = cpu_last = None
    while proc.poll() is None:
        try:
            cpu = self_cpu(proc.pid)
            busy = has_children(proc.pid)
        except OSError:
            break
        now = time.monotonic()
        if busy:
            if first is None:
                first, cpu_first = now, cpu
            last, cpu_last = now, cpu
        time.sleep(0.05)
    out = proc.communicate()[0].decode("utf-8", "replace")
    wall = time.monotonic() - start
    if proc.returncode != 0 or "Corvane succeeded" not in out:
        sys.exit("bench: lumora-export failed:\n" + out)
    span = (last - first) if first is not None and last > first else 0.0
    cpu = (cpu_last - cpu_first) if first is not None else 0.0
    return wall, cpu, span


def timed(cmd, env):
    start = time.monotonic()
    done = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("bench: %s failed:\n%s" % (cmd[0], done.stderr.decode("utf-8", "replace")))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "ci"))
    parser.add_argument("--rounds", type=int, default=1)
    opts = parser.parse_args()
    load_env()
    exe = os.path.join(opts.build, "bin", "lumora-export")
    if not os.access(exe, os.X_OK):
        sys.exit("bench: %s is not built" % exe)
    e = os.environ

    with tempfile.TemporaryDirectory(prefix="lumora-bench-") as work:
        env = dict(e, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        photos = []
        for i in range(20):
            p = os.path.join(work, "photo %02d.jpg" % i)
            with open(p, "wb") as f:
                f.write(os.urandom(2 * 1024 * 1024))
            photos.append(p)
        sftp_photos = photos

        for r in range(opts.rounds):
            tag = uuid.uuid4().hex[:8]
            # SFTP: the app's one session, then one `sftp -b` session.
            s_wall, s_cpu, s_span = run_app(
                [exe, "--tab", "ftp", "--sftp", "--server", e["LUMORA_SFTP_HOST"], "--port", e["LUMORA_SFTP_PORT"],
                 "--folder", "bench-app-" + tag, "--user", e["LUMORA_SFTP_USER"],
                 "--password", e["LUMORA_SFTP_PASSWORD"]] + sftp_photos, env)
            batch = os.path.join(work, "batch")
            with open(batch, "w") as f:
                f.write("-mkdir bench-batch-%s\ncd bench-batch-%s\n" % (tag, tag))
                for p in sftp_photos:
                    f.write("put \"%s\"\n" % p)
            askpass = os.path.join(work, "askpass")
            with open(askpass, "w") as f:
                f.write("#!/bin/sh\nprintf '%s\\n' \"$LUMORA_SFTP_PASSWORD\"\n")
            os.chmod(askpass, 0o700)
            b_env = dict(env, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=":0")
            b_wall = timed(["/usr/bin/setsid", "-w", "/usr/bin/sftp", "-oBatchMode=no",
                            "-oStrictHostKeyChecking=accept-new",
                            "-oUserKnownHostsFile=" + os.path.join(work, "known_hosts"),
                            "-oPort=" + e["LUMORA_SFTP_PORT"], "-b", batch,
                            "%s@%s" % (e["LUMORA_SFTP_USER"], e["LUMORA_SFTP_HOST"])], b_env)
            print("SFTP 20 x 2 MB: lumora-export %.2f s (transfers %.2f s), sftp -b %.2f s, "
                  "ratio %.3f (transfers only %.3f); "
                  "app's own CPU %.3f s over %.2f s of transfers = %.2f %% of one core"
                  % (s_wall, s_span, b_wall, s_wall / b_wall, s_span / b_wall, s_cpu, s_span,
                     100.0 * s_cpu / s_span if s_span else 0.0))


if __name__ == "__main__":
    main()
