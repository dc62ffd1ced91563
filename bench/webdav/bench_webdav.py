#!/usr/bin/python3
"""WebDAV export benchmark: the SharePoint tab's engine (bench_webdav) with 1
and 4 connections against `rclone copy` (webdav backend, 1 and 4 transfers),
to the Apache httpd of scripts/test-servers, on loopback and through a
simulated 50 ms, 40 Mbit/s link (bench/ftp's delay proxy). Tools take turns
round by round; every upload is checked byte for byte. Prints each tool's
median wall time and its ratio to rclone's with as many connections.

Needs `scripts/test-servers start` first (it reads build/test-servers.env).
Usage: bench/webdav/run BUILD_DIR [--rounds N] [--links loopback,proxy]
"""
import argparse
import filecmp
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WORKLOADS = {"100 x 150 KB": (100, 150_000), "50 x 1.4 MB": (50, 1_400_000)}
TOOLS = ["lumora-1", "rclone-1", "lumora-4", "rclone-4"]


def fail(message):
    sys.exit("bench: " + message)


def servers():
    env = {}
    path = os.path.join(ROOT, "build", "test-servers.env")
    if not os.path.exists(path):
        fail("no %s: run scripts/test-servers start first" % path)
    out = subprocess.run(["sh", "-c", '. "$0"; env', path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("LUMORA_DAV_") and "=" in line:
            k, v = line.split("=", 1)
            env[k] = v
    for k in ("LUMORA_DAV_HTTP_URL", "LUMORA_DAV_USER", "LUMORA_DAV_PASSWORD", "LUMORA_DAV_ROOT"):
        if k not in env:
            fail("%s is not in build/test-servers.env" % k)
    return env


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_photos(folder, count, size, seed):
    os.makedirs(folder)
    rng = random.Random(seed)
    for i in range(count):
        n = int(size * rng.uniform(0.9, 1.1))
        with open(os.path.join(folder, "IMG_%04d.jpg" % (i + 1)), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(n - 4))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--links", default="loopback,proxy")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one-way delay (default 25: 50 ms round trip)")
    parser.add_argument("--rate-mbit", type=float, default=40.0)
    opts = parser.parse_args()
    driver = os.path.join(os.path.abspath(opts.build), "bin", "bench_webdav")
    if not os.path.exists(driver):
        fail("%s is missing: configure with -DLUMORA_BUILD_BENCH=ON and build bench_webdav" % driver)
    if not shutil.which("rclone"):
        fail("rclone is missing: run scripts/setup")
    env = servers()
    base = env["LUMORA_DAV_HTTP_URL"]
    dav_port = int(base.rsplit(":", 1)[1])
    root = os.path.join(env["LUMORA_DAV_ROOT"], "basic")
    work = tempfile.mkdtemp(prefix="lumora-bench-webdav-")
    proxy = None
    try:
        proxy_port = free_port()
        proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "http_delay.py"), str(proxy_port), str(dav_port),
                                  "--delay-ms", str(opts.delay_ms), "--rate-mbit", str(opts.rate_mbit)],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if proxy.stdout.readline().strip() != b"ready":
            fail("the delay proxy did not start")
        ports = {"loopback": dav_port, "proxy": proxy_port}
        obscured = subprocess.run(["rclone", "obscure", "-"], input=env["LUMORA_DAV_PASSWORD"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        config = os.path.join(work, "rclone.conf")
        fd = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            for link, port in ports.items():
                f.write("[%s]\ntype = webdav\nurl = http://127.0.0.1:%d/basic\nvendor = other\nuser = %s\npass = %s\n\n"
                        % (link, port, env["LUMORA_DAV_USER"], obscured))
        sets = {}
        for i, (name, (count, size)) in enumerate(WORKLOADS.items()):
            sets[name] = os.path.join(work, "photos-%d" % i)
            make_photos(sets[name], count, size, i)
        times = {}
        run_no = 0
        for round_no in range(opts.rounds):
            for link in opts.links.split(","):
                for name, local in sets.items():
                    photos = sorted(os.listdir(local))
                    for tool in TOOLS:
                        run_no += 1
                        folder = "bench-%d-%d" % (os.getpid(), run_no)
                        kind, n = tool.split("-")
                        started = time.monotonic()
                        if kind == "lumora":
                            args = [driver, "http://127.0.0.1:%d/basic" % ports[link], env["LUMORA_DAV_USER"], folder, n]
                            args += [os.path.join(local, p) for p in photos]
                            r = subprocess.run(args, input=env["LUMORA_DAV_PASSWORD"] + "\n", capture_output=True, text=True)
                        else:
                            r = subprocess.run(["rclone", "--config", config, "copy", local, "%s:%s" % (link, folder),
                                                "--transfers", n, "--checkers", n, "-q"], capture_output=True, text=True)
                        wall = time.monotonic() - started
                        if r.returncode != 0:
                            fail("%s failed: %s" % (tool, (r.stdout + r.stderr)[-1000:]))
                        there = os.path.join(root, folder)
                        match, mismatch, errors = filecmp.cmpfiles(local, there, photos, shallow=False)
                        if mismatch or errors or len(os.listdir(there)) != len(photos):
                            fail("%s: photos did not arrive whole in %s" % (tool, there))
                        shutil.rmtree(there, ignore_errors=True)
                        times.setdefault((link, name, tool), []).append(wall)
            print("round %d of %d done" % (round_no + 1, opts.rounds), file=sys.stderr)
        print("%-9s %-13s %-9s %9s %9s" % ("link", "workload", "tool", "median s", "vs rclone"))
        for (link, name, tool), values in times.items():
            med = statistics.median(values)
            peer = statistics.median(times[(link, name, "rclone-" + tool.split("-")[1])])
            print("%-9s %-13s %-9s %9.2f %9.2f" % (link, name, tool, med, med / peer))
    finally:
        if proxy:
            proxy.kill()
            proxy.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
