#!/usr/bin/env python3
"""The players opening a recording on a memory card, and seeking in it.

    sudo python3 bench/open_speed.py [--mb 185,1000] [--rate 40] [--runs 3] [--no-build]

What a player's user waits for, in the card simulation of card_speed.py (an
ext4 image on a loop device, reads throttled, a memory cgroup of 512 MiB
around each run, caches dropped before it): the time from setting
`filesrc ! DEMUXER` to PAUSED until the first picture and sound have
reached their sinks, then the same after a flushing key-unit seek to 10 %,
50 % and 90 % of the duration the demuxer reports, each seek in a run of
its own (so that none profits from another's reads). hxvsdemux on the
recording against matroskademux on the recording's MKV (made by hxremux,
on the same card). Prints medians, with the spread, and the durations the
demuxer told at the opening and after the seeks.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card_speed as card  # noqa: E402
import run as bench  # noqa: E402

MIB = 1024 * 1024


def timed(groups, gst_open, demuxer, path, percent):
    """One cold run: the opening's time and, where asked, the seek's."""
    card.drop_caches()
    argv = [gst_open, demuxer, path] + ([str(percent)] if percent is not None else [])
    out = subprocess.run(groups.wrap(argv), check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        words = line.split()
        if words[0] == "open":
            figures["open"] = float(words[1])
        elif words[0] == "seek":
            figures["seek"] = float(words[2])
        elif words[0] == "duration":
            figures["duration"] = (int(words[1]), int(words[2]))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mb", default="185,1000", help="recordings' sizes in MB")
    parser.add_argument("--rate", type=int, default=40, help="the card's read limit in MB/s")
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement")
    parser.add_argument("--seeks", default="10,50,90", help="seeks' places in %% (none: '')")
    parser.add_argument("--memory-mb", type=int, default=512, help="the memory cgroup's limit")
    parser.add_argument("--no-build", action="store_true", help="use build/release as it is")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("open_speed.py: run it as root (loop devices, cgroups, dropping caches)")
    if not args.no_build:
        subprocess.run(["cmake", "--workflow", "--preset", "release"], cwd=bench.ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    hxremux = os.path.join(bench.BUILD, "hxremux")
    gst_open = os.path.join(bench.BUILD, "bench", "gst_open")
    work = tempfile.mkdtemp(prefix="hxremux-open.")
    os.environ["GST_PLUGIN_PATH"] = os.path.join(bench.BUILD, "src", "gst")
    os.environ["GST_REGISTRY"] = os.path.join(work, "registry.bin")
    mount = os.path.join(work, "card")
    os.mkdir(mount)
    loop = None
    groups = None
    try:
        files = []
        for mb in [int(m) for m in args.mb.split(",")]:
            _, rec, _ = bench.real_recording(work, mb)
            mkv = rec.rsplit(".", 1)[0] + ".mkv"
            subprocess.run([hxremux, "-q", "-y", "-o", os.path.join(work, mkv),
                            os.path.join(work, rec)], check=True)
            files.append((mb, rec, mkv))
        total = sum(os.path.getsize(os.path.join(work, f)) for _, r, m in files for f in (r, m))
        image = os.path.join(work, "card.img")
        with open(image, "wb") as f:
            f.truncate(total + total // 8 + 64 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], check=True,
                              capture_output=True, text=True).stdout.strip()
        subprocess.run(["mount", loop, mount], check=True)
        for _, rec, mkv in files:
            for name in (rec, mkv):
                shutil.copyfile(os.path.join(work, name), os.path.join(mount, name))
                os.unlink(os.path.join(work, name))
        st = os.stat(loop)
        groups = card.Cgroups(f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}",
                              args.memory_mb * MIB)
        groups.throttle(args.rate * 1000 * 1000)
        print(f"Players from a card: real H.264 (1280x720) with A-law, on ext4 on {loop}, reads "
              f"limited to {args.rate} MB/s, a memory cgroup of {args.memory_mb} MiB, caches "
              f"dropped before each run; medians of {args.runs} runs (spread), seconds")
        seeks = [int(p) for p in args.seeks.split(",") if p]
        print("| recording | demuxer | first picture | "
              + "".join(f"after a seek to {p} % | " for p in seeks)
              + "duration at opening / after, ms |")
        print("|---|---|---|" + "---|" * len(seeks) + "---|")
        for mb, rec, mkv in files:
            for demuxer, name in (("hxvsdemux", rec), ("matroskademux", mkv)):
                path = os.path.join(mount, name)
                cells = []
                durations = None
                for percent in [None] + seeks:
                    runs = []
                    for _ in range(args.runs):
                        figures = timed(groups, gst_open, demuxer, path, percent)
                        runs.append(figures["seek" if percent is not None else "open"])
                        durations = figures.get("duration", durations)
                    cells.append(f"{statistics.median(runs):.3f} "
                                 f"({min(runs):.3f}–{max(runs):.3f})")
                told = f"{durations[0]} / {durations[1]}" if durations else "-"
                print(f"| {mb} MB | {demuxer} | " + " | ".join(cells) + f" | {told} |")
    finally:
        if groups:
            groups.remove()
        if loop:
            subprocess.run(["umount", mount], check=False)
            subprocess.run(["losetup", "-d", loop], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
