#!/usr/bin/env python3
"""Benchmark: hxdemux and hxremux against the floor of loading a file and writing it out.

    python3 bench/run.py [--runs N] [--remux-runs N] [--three-tool-runs N] [--dir DIR]
                         [--typical-mb MB] [--tiny-mb MB] [--only demux|remux] [--no-build]

Builds the release preset (unless --no-build) and works in a temporary directory.

hxdemux: generates the synthetic "typical" and "tiny" recordings (make_bench_recording)
and times, side by side in turn, hxdemux, the reference copy (one block allocated as
hxdemux allocates its input, one write), the reference copy's load alone, and cat.

hxremux: needs real H.264 (it reads the picture size from the parameter sets), so it
is timed on a "typical" recording of the same size built from 20 s of libx264 video
repeated with rising timestamps (make_real_recording.py). In turn: hxremux to MKV
with the A-law copied, hxremux to MP4 with AAC, the reference copy, ffmpeg remuxing
the same streams from an MKV (made once by hxremux), and the three-tool path
(three_tool.sh: hxdemux, mkvmerge, ffmpeg), which is slow and timed in fewer rounds.

Every table gives medians after one warm-up round: wall time, CPU time (user + system,
steadier than wall time on a shared machine) and peak RSS (ru_maxrss, the largest of
the process tree). "paired" ratios are medians of the ratios of runs made side by side.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
BENCH = os.path.join(ROOT, "bench")
MIB = 2**20


def run_once(argv, cwd, stdout_path=None):
    """Runs a command; returns its wall time, CPU time and peak RSS in bytes."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=out)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if stdout_path:
        out.close()
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with status {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def clean(directory, keep):
    for name in os.listdir(directory):
        if name not in keep:
            os.unlink(os.path.join(directory, name))


class Timings:
    """Runs of several commands made side by side, round after round."""

    def __init__(self, names):
        self.wall = {name: [] for name in names}
        self.cpu = {name: [] for name in names}
        self.rss = {name: 0 for name in names}
        self.rounds = {name: [] for name in names}

    def add(self, name, round_number, wall, cpu, rss):
        self.wall[name].append(wall)
        self.cpu[name].append(cpu)
        self.rss[name] = max(self.rss[name], rss)
        self.rounds[name].append(round_number)

    def median(self, name, cpu=False):
        return statistics.median((self.cpu if cpu else self.wall)[name])

    def ratios(self, a, b, cpu=False):
        """a / b in each round in which both ran."""
        series = self.cpu if cpu else self.wall
        times_b = dict(zip(self.rounds[b], series[b]))
        return [t / times_b[r] for r, t in zip(self.rounds[a], series[a]) if r in times_b]

    def paired(self, a, b, cpu=False):
        """The median of a / b over the rounds in which both ran."""
        return statistics.median(self.ratios(a, b, cpu))

    def spread(self, a, b):
        """The widest over the narrowest of the paired wall-time ratios."""
        r = self.ratios(a, b)
        return max(r) / min(r)

    def own_spread(self, name):
        """The slowest over the fastest of a command's own wall times."""
        return max(self.wall[name]) / min(self.wall[name])


def bench_demux(args, work, hxdemux, reference, generate):
    rows = []
    for kind, mb in (("typical", args.typical_mb), ("tiny", args.tiny_mb)):
        rec = f"{kind}.264"
        records = int(subprocess.run([generate, kind, os.path.join(work, rec), str(mb * 1000 * 1000)],
                                     check=True, capture_output=True, text=True).stdout)
        size = os.path.getsize(os.path.join(work, rec))
        commands = {
            "hxdemux": ([hxdemux, rec], None),
            "reference copy": ([reference, rec, "copy.out"], None),
            "load only": ([reference, rec], None),
            "cat": (["cat", rec], os.path.join(work, "cat.out")),
        }
        t = Timings(commands)
        for i in range(args.runs + 1):  # the first round warms the cache and is not counted
            for name, (argv, stdout_path) in commands.items():
                wall, cpu, peak = run_once(argv, work, stdout_path)
                clean(work, {rec})
                if i > 0:
                    t.add(name, i, wall, cpu, peak)
        for name in commands:
            median = t.median(name)
            rows.append((kind, f"{size / 1e6:.0f} MB", name, median,
                         median / t.median("reference copy"), t.paired(name, "reference copy"),
                         size / 1e6 / median, records / median, t.rss[name] / MIB))
        os.unlink(os.path.join(work, rec))

    print(f"hxdemux: median of {args.runs} runs each, after one warm-up round; '/ reference' "
          "divides the medians, 'paired' is the median of the ratios of runs made side by side")
    print("| recording | size | program | wall s | / reference | paired | MB/s | records/s | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for kind, size, name, wall, ratio, paired, mbs, rps, peak in rows:
        print(f"| {kind} | {size} | {name} | {wall:.3f} | {ratio:.2f} | {paired:.2f} | {mbs:.0f} "
              f"| {rps / 1e6:.2f} M | {peak:.0f} |")
    print()


def real_recording(work, megabytes):
    """A recording of real H.264 (20 s of 720p libx264 repeated on a rising
    clock) of about `megabytes`; its name and its number of records."""
    clip, rec = "clip.h264", f"real-{megabytes}.264"
    if not os.path.exists(os.path.join(work, clip)):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc=size=1280x720:rate=25", "-vf", "noise=alls=12:allf=t",
                        "-t", "20", "-c:v", "libx264", "-preset", "ultrafast",
                        "-x264-params", "keyint=50:min-keyint=50:scenecut=0",
                        "-b:v", "1800k", "-maxrate", "1800k", "-bufsize", "3600k", "-f", "h264",
                        clip], cwd=work, check=True)
    records = int(subprocess.run([sys.executable, os.path.join(BENCH, "make_real_recording.py"),
                                  clip, rec, str(megabytes * 1000 * 1000)],
                                 cwd=work, check=True, capture_output=True, text=True).stdout)
    return clip, rec, records


def bench_remux(args, work, hxremux, hxdemux, reference, megabytes, three_tools):
    clip, rec, records = real_recording(work, megabytes)
    size = os.path.getsize(os.path.join(work, rec))
    run_once([hxremux, "-q", "-y", "-o", "in.mkv", rec], work)
    keep = {clip, rec, "in.mkv"}

    commands = {
        "hxremux to MKV, A-law copied": [hxremux, "-q", "-y", "-o", "out.mkv", rec],
        "hxremux to MP4, AAC": [hxremux, "-q", "-y", "-o", "out.mp4", rec],
        "reference copy": [reference, rec, "copy.out"],
        "dd conv=fsync": ["dd", f"if={rec}", "of=dd.out", "bs=4M", "conv=fsync", "status=none"],
        "ffmpeg -c copy from in.mkv": ["ffmpeg", "-v", "error", "-y", "-i", "in.mkv",
                                       "-c", "copy", "out.mkv"],
    }
    three = "three tools (hxdemux, mkvmerge, ffmpeg AAC)"
    if three_tools:
        commands[three] = [os.path.join(BENCH, "three_tool.sh"), hxdemux, rec, "out.mkv"]
    mkv, ref, ffm = "hxremux to MKV, A-law copied", "reference copy", "ffmpeg -c copy from in.mkv"
    mp4 = "hxremux to MP4, AAC"
    t = Timings(commands)
    rounds = max(args.remux_runs, args.three_tool_runs)
    for i in range(rounds + 1):  # the first round warms the cache and is not counted
        for name, argv in commands.items():
            if name == three and i > args.three_tool_runs:
                continue
            if name != three and i > args.remux_runs:
                continue
            wall, cpu, peak = run_once(argv, work)
            clean(work, keep)
            # No run starts while the disk still writes what the one
            # before left in the page cache (ffmpeg and the reference copy
            # leave their output to be written after they exit; hxremux
            # flushes its own before it ends).
            os.sync()
            if i > 0:
                t.add(name, i, wall, cpu, peak)
            print(f"  round {i} {name}: {wall:.2f} s wall, {cpu:.2f} s CPU", file=sys.stderr)

    print(f"hxremux: recording of real H.264 (1280x720, 25 pictures a second), {size / 1e6:.0f} MB, "
          f"{records} records; median of {args.remux_runs} runs "
          f"({args.three_tool_runs} for the three tools) after one warm-up round")
    print("| program | runs | wall s | spread | CPU s | / reference (wall) | MB/s | peak RSS MiB |")
    print("|---|---|---|---|---|---|---|---|")
    for name in commands:
        wall = t.median(name)
        print(f"| {name} | {len(t.wall[name])} | {wall:.3f} | {t.own_spread(name):.2f} "
              f"| {t.median(name, cpu=True):.3f} | {wall / t.median(ref):.2f} "
              f"| {size / 1e6 / wall:.0f} | {t.rss[name] / MIB:.0f} |")
    print()
    dd = "dd conv=fsync"
    targets = [
        ("MKV-copy / reference copy", "<= 1.2", t.paired(mkv, ref), t.spread(mkv, ref),
         t.paired(mkv, ref) <= 1.2),
        ("MKV-copy / dd conv=fsync (the flushed floor)", "<= 1.2", t.paired(mkv, dd),
         t.spread(mkv, dd), t.paired(mkv, dd) <= 1.2),
        ("MKV-copy / ffmpeg -c copy", "<= 0.7", t.paired(mkv, ffm), t.spread(mkv, ffm),
         t.paired(mkv, ffm) <= 0.7),
    ]
    if three_tools:
        targets.append(("three tools / MKV-copy", ">= 10", t.paired(three, mkv),
                        t.spread(three, mkv), t.paired(three, mkv) >= 10))
    print("| target | wanted | paired wall (median) | spread of the paired ratios | met |")
    print("|---|---|---|---|---|")
    for name, wanted, wall, spread, met in targets:
        print(f"| {name} | {wanted} | {wall:.2f} | {spread:.2f} | {'yes' if met else '**no**'} |")
    print(f"| ffmpeg's own spread | | | {t.own_spread(ffm):.2f} | |")
    peak = max(t.rss[mkv], t.rss[mp4]) / MIB
    print(f"| hxremux peak RSS (MKV; MP4 with AAC) | <= 48 MiB | {t.rss[mkv] / MIB:.0f}; "
          f"{t.rss[mp4] / MIB:.0f} MiB | | {'yes' if peak <= 48 else '**no**'} |")
    print()
    os.remove(os.path.join(work, rec))


def bench_huge(work, hxremux, gib):
    """A recording of `gib` GiB converts to MKV and to MP4 with every picture
    (ffprobe's packet count against the scan's), in time and memory."""
    clip, rec, records = real_recording(work, int(gib * 1024 * 1024 * 1024 / 1e6))
    size = os.path.getsize(os.path.join(work, rec))
    info = subprocess.run([hxremux, "--info", rec], cwd=work, check=True, capture_output=True,
                          text=True).stdout
    import json
    pictures = json.loads(info)["recordings"][0]["video"]["pictures"]
    print(f"hxremux on {size / 2**30:.2f} GiB of real H.264 ({records} records, {pictures} pictures)")
    print("| output | wall s | MB/s | peak RSS MiB | video packets (ffprobe) | every picture |")
    print("|---|---|---|---|---|---|")
    for out in ("huge.mkv", "huge.mp4"):
        wall, _, peak = run_once([hxremux, "-q", "-y", "-o", out, rec], work)
        packets = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                  "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out],
                                 cwd=work, capture_output=True, text=True).stdout.strip()
        print(f"| {out} | {wall:.2f} | {size / 1e6 / wall:.0f} | {peak / MIB:.0f} | {packets} "
              f"| {'yes' if packets == str(pictures) else '**no**'} |")
        os.remove(os.path.join(work, out))
    os.remove(os.path.join(work, rec))
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5, help="rounds of the hxdemux tables")
    parser.add_argument("--remux-runs", type=int, default=5, help="rounds of the hxremux table")
    parser.add_argument("--three-tool-runs", type=int, default=2,
                        help="rounds of those in which the three-tool path runs too")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--typical-mb", type=int, default=1000)
    parser.add_argument("--tiny-mb", type=int, default=300)
    parser.add_argument("--only", choices=("demux", "remux"), default=None)
    parser.add_argument("--remux-mb", default="185,1000",
                        help="sizes of the hxremux recordings, MB, comma-separated")
    parser.add_argument("--huge-gib", type=float, default=0,
                        help="also convert a recording of this many GiB (4 for the full check)")
    parser.add_argument("--no-build", action="store_true", help="use build/release as it is")
    args = parser.parse_args()
    if args.runs < 1 or args.remux_runs < 1 or args.three_tool_runs < 1:
        sys.exit("--runs, --remux-runs and --three-tool-runs must be at least 1")

    if not args.no_build:
        subprocess.run(["cmake", "--workflow", "--preset", "release"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    hxdemux = os.path.join(BUILD, "hxdemux")
    hxremux = os.path.join(BUILD, "hxremux")
    reference = os.path.join(BUILD, "bench", "reference_copy")
    generate = os.path.join(BUILD, "bench", "make_bench_recording")

    work = tempfile.mkdtemp(prefix="hxdemux-bench-", dir=args.dir)
    try:
        if args.only != "remux":
            bench_demux(args, work, hxdemux, reference, generate)
        if args.only != "demux":
            sizes = [int(mb) for mb in args.remux_mb.split(",") if mb]
            for i, megabytes in enumerate(sizes):
                bench_remux(args, work, hxremux, hxdemux, reference, megabytes, i == len(sizes) - 1)
            if args.huge_gib > 0:
                bench_huge(work, hxremux, args.huge_gib)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
