#!/usr/bin/python3
"""Copy-making benchmark: Lumora against vipsthumbnail and ImageMagick.

Makes the photos first (6000x4000 JPEGs at quality 95, ImageMagick's plasma
for a photo's fine texture; a few distinct pictures, copied to the number
asked for, as making each one takes ImageMagick seconds), then makes every
photo's copy to a 2048-pixel long edge at quality 85 with each tool, round
by round so the machine's load falls on all of them alike. Each tool runs
under a fresh Python process that reports the peak resident memory of the
largest of its children. Prints median wall time, peak memory, the ratios
to Lumora, and the goals.

With --ftp it also times an FTP export over bench/ftp's delay proxy (50 ms,
40 Mbit/s by default): lumora-export --size 2048 --quality 85 on the
originals, against sending the same copies made in advance (the goal: at
most 1.1 times as long, the making hidden behind the sending).

Usage: bench/images/run BUILD_DIR [--rounds N] [--photos N] [--ftp]
"""
import argparse
import glob
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
SIZE, QUALITY = 2048, 85
DISTINCT = 5


def fail(message):
    sys.exit("bench: " + message)


def measure(commands):
    """Runs the commands one after the other; prints wall seconds and the
    peak RSS (KiB) of the largest child."""
    start = time.monotonic()
    for c in commands:
        r = subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit("failed: %s: %s" % (" ".join(c[:3]), r.stderr.decode(errors="replace")[-500:]))
    wall = time.monotonic() - start
    print(json.dumps({"wall": wall, "rss_kib": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}))


def make_photos(folder, count):
    pictures = []
    for i in range(min(DISTINCT, count)):
        p = os.path.join(folder, "base-%d.jpg" % i)
        subprocess.run(["convert", "-size", "6000x4000", "-seed", str(i + 1), "plasma:fractal", "-quality", "95", p],
                       check=True)
        pictures.append(p)
    photos = []
    for i in range(count):
        p = os.path.join(folder, "photo-%03d.jpg" % i)
        shutil.copyfile(pictures[i % len(pictures)], p)
        photos.append(p)
    for p in pictures:
        os.remove(p)
    return photos


def commands(tool, build, photos, out):
    if tool == "lumora":
        exe = os.path.join(build, "bin", "bench_photo_copies")
        return [[exe, str(SIZE), str(QUALITY), out] + photos]
    if tool == "vipsthumbnail":
        # The same encoder settings as Lumora's copies.
        return [["vipsthumbnail", "--size", str(SIZE), "-o",
                 os.path.join(out, "%s.jpg[Q=85,optimize_coding,strip]")] + photos]
    return [["convert", p, "-resize", "%dx%d" % (SIZE, SIZE), "-quality", str(QUALITY),
             os.path.join(out, os.path.basename(p))] for p in photos]


def check(out, count):
    made = sorted(glob.glob(os.path.join(out, "*.jpg")))
    if len(made) != count:
        fail("%d copies made instead of %d in %s" % (len(made), count, out))
    w, h = subprocess.run(["vipsheader", "-f", "width", made[0]], capture_output=True, text=True).stdout.strip(), \
        subprocess.run(["vipsheader", "-f", "height", made[0]], capture_output=True, text=True).stdout.strip()
    if max(int(w), int(h)) != SIZE:
        fail("%s is %sx%s, not %d on its long edge" % (made[0], w, h, SIZE))


def ftp_case(opts, build, work, photos):
    """--size 2048 on the originals against the copies made in advance,
    both through the delay proxy, interleaved round by round."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftp"))
    import bench_ftp  # its server, proxy and lumora-export runner
    ready = os.path.join(work, "ready")
    os.mkdir(ready)
    subprocess.run(commands("lumora", build, photos, ready)[0], check=True, stdout=subprocess.DEVNULL)
    made = []
    for i, p in enumerate(photos):  # the names the export would give them
        dest = os.path.join(ready, os.path.basename(p))
        os.rename(os.path.join(ready, "kept-%d.jpg" % i), dest)
        made.append(dest)
    ftp_opts = argparse.Namespace(build=build, delay_ms=opts.delay_ms, rate_mbit=opts.rate_mbit)
    ftp_work = os.path.join(work, "ftp")
    os.mkdir(ftp_work)
    bench = bench_ftp.Bench(ftp_opts, ftp_work)
    bench.start_servers()
    times = {"made while sending": [], "made in advance": []}
    try:
        time.sleep(1)
        for r in range(opts.rounds):
            for case in times:
                folder = "r%d-%s" % (r, case.split()[1])
                if case == "made while sending":
                    flags = ["--size", str(SIZE), "--quality", str(QUALITY)]
                    wall = bench.run_lumora(1, bench.proxy_port, folder, photos, flags=flags)[0]
                else:
                    wall = bench.run_lumora(1, bench.proxy_port, folder, made)[0]
                sent = sorted(os.listdir(os.path.join(bench.root, folder)))
                if len(sent) != len(photos):
                    fail("%s: %d of %d photos arrived" % (case, len(sent), len(photos)))
                times[case].append(wall)
                print("round %d FTP %-19s %7.2f s" % (r + 1, case, wall), flush=True)
    finally:
        bench.stop_servers()
    live, ahead = (statistics.median(times[c]) for c in times)
    mb = sum(os.path.getsize(p) for p in made) / 1e6
    print()
    print("FTP export of %d photos over %d ms / %g Mbit/s (%.0f MB of copies), 1 connection, median of %d rounds"
          % (len(photos), opts.delay_ms, opts.rate_mbit, mb, opts.rounds))
    print("  --size %d, copies made while sending: %7.2f s" % (SIZE, live))
    print("  the same copies made in advance:       %7.2f s" % ahead)
    print("goal: at most 1.1x the time of sending copies made in advance: %.2fx  %s"
          % (live / ahead, "met" if live / ahead <= 1.1 else "NOT met"))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        measure(json.loads(sys.argv[2]))
        return
    ap = argparse.ArgumentParser(description="Lumora's copy-making against vipsthumbnail and ImageMagick.")
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--photos", type=int, default=50)
    ap.add_argument("--ftp", action="store_true", help="also time an FTP export with --size over the delay proxy")
    ap.add_argument("--delay-ms", type=int, default=50)
    ap.add_argument("--rate-mbit", type=float, default=40)
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    if not os.access(os.path.join(build, "bin", "bench_photo_copies"), os.X_OK):
        fail("no %s/bin/bench_photo_copies: configure with -DLUMORA_BUILD_BENCH=ON and build it" % build)
    for tool in ("convert", "vipsthumbnail", "vipsheader"):
        if not shutil.which(tool):
            fail("%s is missing (scripts/setup installs it)" % tool)
    tools = ["lumora", "vipsthumbnail", "imagemagick"]
    results = {t: [] for t in tools}
    with tempfile.TemporaryDirectory(prefix="lumora-bench-images-") as work:
        t0 = time.monotonic()
        photos = make_photos(work, opts.photos)
        print("made %d photos of 6000x4000 (q95, %.1f MB each) in %.0f s" %
              (len(photos), os.path.getsize(photos[0]) / 1e6, time.monotonic() - t0), flush=True)
        for r in range(opts.rounds):
            for tool in tools:
                out = os.path.join(work, "out-" + tool)
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                p = subprocess.run([PY, os.path.abspath(__file__), "--measure",
                                    json.dumps(commands(tool, build, photos, out))], capture_output=True, text=True)
                if p.returncode != 0:
                    fail("%s: %s" % (tool, (p.stdout + p.stderr).strip()[-800:]))
                check(out, len(photos))
                m = json.loads(p.stdout.strip().splitlines()[-1])
                results[tool].append(m)
                print("round %d %-13s %7.2f s %6.0f MB" % (r + 1, tool, m["wall"], m["rss_kib"] / 1024), flush=True)
        if opts.ftp:
            ftp_case(opts, build, work, photos)
    med = {t: statistics.median(m["wall"] for m in results[t]) for t in tools}
    peak = {t: max(m["rss_kib"] for m in results[t]) / 1024 for t in tools}
    print()
    print("%d photos 6000x4000 q95 -> long edge %d q%d, median of %d rounds" % (opts.photos, SIZE, QUALITY, opts.rounds))
    print("%-14s %9s %9s %12s %10s" % ("tool", "wall s", "per photo", "vs Lumora", "peak MB"))
    for t in tools:
        print("%-14s %9.2f %8.0fms %11.2fx %10.0f" % (t, med[t], 1000 * med[t] / opts.photos, med[t] / med["lumora"], peak[t]))
    fast = med["imagemagick"] / med["lumora"]
    near = med["lumora"] / med["vipsthumbnail"]
    print()
    print("goal: >= 3x faster than ImageMagick:      %.2fx  %s" % (fast, "met" if fast >= 3 else "NOT met"))
    print("goal: within 1.3x of vipsthumbnail:       %.2fx  %s" % (near, "met" if near <= 1.3 else "NOT met"))
    print("goal: peak memory <= 300 MB:              %.0f MB  %s" % (peak["lumora"], "met" if peak["lumora"] <= 300 else "NOT met"))


if __name__ == "__main__":
    main()
