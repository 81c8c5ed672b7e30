#!/usr/bin/env python3
"""Benchmark: the GStreamer plugin's demuxer against GStreamer's own Matroska demuxer.

    python3 bench/gst_speed.py [--runs N] [--mb MB] [--dir DIR] [--no-build]

Builds the release preset's plugin and hxremux (unless --no-build), makes the "typical"
recording of real H.264 that run.py times hxremux on (make_real_recording.py, 185 MB by
default) and, from it, an MKV of the same streams with hxremux. Then times, side by side
in turn,

    gst-launch-1.0 filesrc ! hxvsdemux    ! fakesink (both streams)
    gst-launch-1.0 filesrc ! matroskademux ! fakesink (both streams)
    cat REC | gst-launch-1.0 fdsrc ! hxvsdemux ! fakesink (push mode, from a pipe)

and prints medians after one warm-up round: wall time, CPU time (user + system) and peak
RSS of each, and the ratios. GStreamer loads the plugin from build/release/src/gst with a
registry of its own.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import BUILD, MIB, ROOT, real_recording, run_once  # noqa: E402


def pipeline(demuxer, path):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", demuxer, "name=d",
            "d.video_0", "!", "queue", "!", "fakesink", "sync=false", "d.audio_0", "!", "queue",
            "!", "fakesink", "sync=false"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="timed rounds (default 5)")
    parser.add_argument("--mb", type=int, default=185, help="the recording's size in MB")
    parser.add_argument("--dir", help="where to make the temporary directory")
    parser.add_argument("--no-build", action="store_true", help="use build/release as it is")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build", "release"), "--target",
                        "hxgst", "hxremux"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    hxremux = os.environ.get("HXREMUX", os.path.join(BUILD, "hxremux"))

    work = tempfile.mkdtemp(prefix="hxdemux-gst-bench-", dir=args.dir)
    os.environ["GST_PLUGIN_PATH"] = os.path.join(BUILD, "src", "gst")
    os.environ["GST_REGISTRY"] = os.path.join(work, "registry.bin")
    try:
        _, rec, records = real_recording(work, args.mb)
        run_once([hxremux, "-q", "-y", "-o", "in.mkv", rec], work)
        size = os.path.getsize(os.path.join(work, rec))
        print(f"recording of real H.264 (1280x720, 25 pictures a second): {size / 1e6:.0f} MB, "
              f"{records} records; the same streams in MKV: "
              f"{os.path.getsize(os.path.join(work, 'in.mkv')) / 1e6:.0f} MB")
        piped = " ".join(["cat", rec, "|"] + pipeline("hxvsdemux", rec)).replace(
            f"filesrc location={rec}", "fdsrc")
        cases = {"hxvsdemux (recording)": pipeline("hxvsdemux", rec),
                 "matroskademux (MKV)": pipeline("matroskademux", "in.mkv"),
                 "hxvsdemux from a pipe (push mode)": ["sh", "-c", piped]}
        results = {name: [] for name in cases}
        for round_number in range(args.runs + 1):
            for name, argv in cases.items():
                wall, cpu, rss = run_once(argv, work)
                if round_number > 0:  # the first round warms the caches and the registry
                    results[name].append((wall, cpu, rss))
        print(f"medians of {args.runs} rounds:")
        print("| pipeline | wall s | CPU s | peak RSS MiB |")
        print("|---|---|---|---|")
        med = {}
        for name, runs in results.items():
            med[name] = tuple(statistics.median(r[i] for r in runs) for i in range(3))
            peak = max(r[2] for r in runs)
            print(f"| {name} | {med[name][0]:.2f} | {med[name][1]:.2f} | {peak / MIB:.0f} |")
        ours, theirs = med["hxvsdemux (recording)"], med["matroskademux (MKV)"]
        print(f"hxvsdemux / matroskademux: wall {ours[0] / theirs[0]:.2f}x, "
              f"CPU {ours[1] / theirs[1]:.2f}x (target <= 1.5x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
