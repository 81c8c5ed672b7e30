#!/usr/bin/env python3
"""The players opening a recording on a memory card, seeking in it, and playing it through.

    sudo python3 bench/open_speed.py [--mb 185,1000] [--rate 40] [--runs 3] [--plays 3]
                                     [--seeks 10,50,90] [--dir DIR] [--no-gst] [--no-vlc]
                                     [--no-build]

What a player's user waits for, in the card simulation of card_speed.py (an
ext4 image on a loop device, reads throttled, a memory cgroup of 512 MiB
around each run, caches dropped before it): the time from setting
`filesrc ! DEMUXER` to PAUSED until the first picture and sound have
reached their sinks, then the same after a flushing key-unit seek to 10 %,
50 % and 90 % of the duration the demuxer reports, each seek in a run of
its own (so that none profits from another's reads). hxvsdemux on the
recording against matroskademux on the recording's MKV (made by hxremux,
on the same card). "One second played" sets the same pipeline PLAYING with
its sinks on the clock, until the picture a second after the first has been
rendered.

VLC (bench/vlc_open, on libvlc) the same way: from play to the first picture
displayed (to memory, at the time VLC's clock shows it), from a seek to 10,
50 and 90 % of the length (libvlc_media_player_set_position, as VLC's slider
does) to the first picture displayed after VLC's buffering at the new place,
and from play to the picture displayed a second after the first. The
recording through the project's module, the MKV through VLC's own mkv
module: each run prints the demux module VLC chose, and a run through
another fails the benchmark. Beside them, the player's time passing 1 s
(what --stop-time waits for) and the wall time of `cvlc --play-and-exit
--stop-time=1` (dummy outputs). VLC refuses to run as root: it runs as the
user nobody (runuser), the module copied into a folder of its own named by
VLC_PLUGIN_PATH, as the module's tests do.

Then a whole play, `filesrc ! DEMUXER ! fakesink` for both streams (sync=false)
through gst-launch-1.0, the recording through hxvsdemux against its MKV
through matroskademux: wall and CPU time (user + system of the child), warm
(outside the memory cgroup, after a warm-up run) and from the card (cold, as
above), taking turns.

Prints medians, with the spread, and the durations the players told.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card_speed as card  # noqa: E402
import gst_speed  # noqa: E402
import run as bench  # noqa: E402

MIB = 1024 * 1024
# The demux module VLC must read each file through.
VLC_MODULES = {"recording": "hxdemux", "mkv": "mkv"}


def figures_of(out):
    """The "NAME [PERCENT] SECONDS" lines of gst_open and vlc_open."""
    figures = {}
    for line in out.splitlines():
        words = line.split()
        if words[0] in ("seek", "seek-any", "seek-buffered"):
            figures[words[0]] = float(words[2])
        elif words[0] == "duration":
            figures["duration"] = f"{words[1]} / {words[2]}"
        elif words[0] == "length":
            figures["duration"] = words[1]
        elif words[0] == "demux":
            figures["demux"] = words[1]
        else:
            figures[words[0]] = float(words[1])
    return figures


def timed(groups, argv):
    """One cold run of gst_open or vlc_open: what it printed."""
    card.drop_caches()
    run = subprocess.run(groups.wrap(argv), capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        sys.exit(f"open_speed.py: {' '.join(argv)} failed: {run.stderr.strip()}")
    return figures_of(run.stdout)


def cold_wall(groups, argv):
    """One cold run's wall time."""
    card.drop_caches()
    start = time.monotonic()
    subprocess.run(groups.wrap(argv), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    return time.monotonic() - start


def cell(runs):
    """A median with the spread."""
    if not runs:
        return "-"
    return f"{statistics.median(runs):.3f} ({min(runs):.3f}–{max(runs):.3f})"


def gst_rows(args, groups, gst_open, seeks, mb, demuxer, path):
    """The GStreamer row: the opening, the seeks, one second played."""
    cells = []
    durations = None
    for percent in [None] + seeks:
        runs = []
        for _ in range(args.runs):
            argv = [gst_open, demuxer, path] + ([str(percent)] if percent is not None else [])
            figures = timed(groups, argv)
            runs.append(figures["seek" if percent is not None else "open"])
            durations = figures.get("duration", durations)
        cells.append(cell(runs))
    cells.append(cell([timed(groups, [gst_open, "--play", demuxer, path])["second"]
                       for _ in range(args.runs)]))
    cells += ["-", "-"]
    return f"| {mb} MB | {demuxer} | " + " | ".join(cells) + f" | {durations or '-'} |"


def vlc_rows(args, groups, vlc, seeks, mb, kind, path):
    """The VLC row, and the seeks' figures beside it (to the first picture
    displayed at all after the seek, and to the end of the buffering)."""
    module = VLC_MODULES[kind]

    def run(extra):
        figures = timed(groups, vlc["as_user"] + [vlc["open"], path] + extra)
        if figures.get("demux") != module:
            sys.exit(f"open_speed.py: VLC read {path} through {figures.get('demux')}, "
                     f"not {module}")
        return figures

    opening = [run([]) for _ in range(args.runs)]
    cells = [cell([f["open"] for f in opening])]
    notes = [f"demux module chosen after {cell([f['demux-chosen'] for f in opening])}"]
    for percent in seeks:
        runs = [run([str(percent)]) for _ in range(args.runs)]
        cells.append(cell([f["seek"] for f in runs]))
        notes.append(f"{percent} %: any picture {cell([f['seek-any'] for f in runs])}, "
                     f"buffered {cell([f['seek-buffered'] for f in runs])}")
    cells.append(cell([f["second"] for f in opening]))
    cells.append(cell([f["time"] for f in opening]))
    cells.append(cell([cold_wall(groups, vlc["as_user"] + vlc["cvlc"] + [path])
                       for _ in range(args.runs)]))
    row = (f"| {mb} MB | VLC, {module} ({kind}) | " + " | ".join(cells)
           + f" | {opening[-1]['duration']} |")
    return row, f"{mb} MB, VLC {module}: " + "; ".join(notes)


def play_once(argv, groups=None):
    """A whole play: wall time and CPU time (user + system) of the child."""
    if groups:
        card.drop_caches()
        argv = groups.wrap(argv)
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"open_speed.py: {' '.join(argv)} failed ({status})")
    return wall, usage.ru_utime + usage.ru_stime


def whole_plays(args, groups, files, mount):
    """The whole-play table: warm, then from the card, the demuxers taking
    turns."""
    print()
    print(f"Whole play, gst-launch-1.0 filesrc ! DEMUXER ! fakesink sync=false (both streams): "
          f"medians of {args.plays} runs (spread), seconds; warm: outside the memory cgroup, "
          f"after a warm-up run; card: cold, as above")
    print("| recording | demuxer | warm wall | warm CPU | card wall | card CPU "
          "| / matroskademux: warm wall, CPU; card wall, CPU |")
    print("|---|---|---|---|---|---|---|")
    for mb, rec, mkv in files:
        cases = {"hxvsdemux": gst_speed.pipeline("hxvsdemux", os.path.join(mount, rec)),
                 "matroskademux": gst_speed.pipeline("matroskademux", os.path.join(mount, mkv))}
        results = {name: {"warm": [], "card": []} for name in cases}
        for name, argv in cases.items():
            play_once(argv)  # the warm-up
        for i in range(args.plays):
            for name in (list(cases) if i % 2 == 0 else list(reversed(cases))):
                results[name]["warm"].append(play_once(cases[name]))
        for i in range(args.plays):
            for name in (list(cases) if i % 2 == 0 else list(reversed(cases))):
                results[name]["card"].append(play_once(cases[name], groups))
        med = {name: [statistics.median(run[k] for run in results[name][where])
                      for where in ("warm", "card") for k in (0, 1)]
               for name in cases}
        for name in cases:
            spread = [f"{statistics.median(run[k] for run in results[name][where]):.2f} "
                      f"({min(run[k] for run in results[name][where]):.2f}–"
                      f"{max(run[k] for run in results[name][where]):.2f})"
                      for where in ("warm", "card") for k in (0, 1)]
            ratios = ", ".join(f"{a / b:.2f}" for a, b in zip(med[name], med["matroskademux"]))
            print(f"| {mb} MB | {name} | " + " | ".join(spread) + f" | {ratios} |")


def vlc_setup(work):
    """How vlc_open and cvlc run: as nobody where we are root, the module in
    a folder of its own; None where there is no vlc_open."""
    vlc_open = os.path.join(bench.BUILD, "bench", "vlc_open")
    if not os.path.exists(vlc_open) or not shutil.which("cvlc"):
        return None
    # Readable by VLC's user: the work directory (the card is mounted in it).
    os.chmod(work, 0o755)
    plugins = os.path.join(work, "plugins")
    home = os.path.join(work, "home")
    os.mkdir(plugins)
    os.mkdir(home)
    os.chmod(home, 0o777)
    shutil.copy(os.path.join(bench.BUILD, "src", "vlc", "libhxdemux_plugin.so"), plugins)
    return {"open": vlc_open,
            "as_user": ["runuser", "-u", "nobody", "--", "env", f"HOME={home}",
                        f"VLC_PLUGIN_PATH={plugins}", "DBUS_SESSION_BUS_ADDRESS=disabled:"],
            "cvlc": ["cvlc", "-q", "-I", "dummy", "--no-media-library", "--play-and-exit",
                     "--stop-time=1", "--vout=vdummy", "--aout=adummy"]}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mb", default="185,1000", help="recordings' sizes in MB")
    parser.add_argument("--rate", type=int, default=40, help="the card's read limit in MB/s")
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement")
    parser.add_argument("--plays", type=int, default=3, help="runs of each whole play (0: none)")
    parser.add_argument("--seeks", default="10,50,90", help="seeks' places in %% (none: '')")
    parser.add_argument("--memory-mb", type=int, default=512, help="the memory cgroup's limit")
    parser.add_argument("--dir", help="keep the recordings and their MKVs there, made where "
                        "missing, to time the same files again (default: made anew)")
    parser.add_argument("--no-gst", action="store_true", help="no GStreamer opening and seeks")
    parser.add_argument("--no-vlc", action="store_true", help="no VLC rows")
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
        vlc = None if args.no_vlc else vlc_setup(work)
        if not args.no_vlc and vlc is None:
            print("open_speed.py: no bench/vlc_open (libvlc) or no cvlc: no VLC rows",
                  file=sys.stderr)
        files = []
        kept = os.path.abspath(args.dir) if args.dir else work
        os.makedirs(kept, exist_ok=True)
        for mb in [int(m) for m in args.mb.split(",")]:
            rec = f"real-{mb}.264"
            if not args.dir or not os.path.exists(os.path.join(kept, rec)):
                _, rec, _ = bench.real_recording(kept, mb)
            mkv = rec.rsplit(".", 1)[0] + ".mkv"
            if not args.dir or not os.path.exists(os.path.join(kept, mkv)):
                subprocess.run([hxremux, "-q", "-y", "-o", os.path.join(kept, mkv),
                                os.path.join(kept, rec)], check=True)
            files.append((mb, rec, mkv))
        total = sum(os.path.getsize(os.path.join(kept, f)) for _, r, m in files for f in (r, m))
        image = os.path.join(work, "card.img")
        with open(image, "wb") as f:
            f.truncate(total + total // 8 + 64 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], check=True,
                              capture_output=True, text=True).stdout.strip()
        subprocess.run(["mount", loop, mount], check=True)
        for _, rec, mkv in files:
            for name in (rec, mkv):
                shutil.copyfile(os.path.join(kept, name), os.path.join(mount, name))
                if not args.dir:
                    os.unlink(os.path.join(kept, name))
        st = os.stat(loop)
        groups = card.Cgroups(f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}",
                              args.memory_mb * MIB)
        groups.throttle(args.rate * 1000 * 1000)
        # GStreamer's registry made before the first timed run.
        subprocess.run(["gst-inspect-1.0", "hxvsdemux"], check=True, stdout=subprocess.DEVNULL)
        print(f"Players from a card: real H.264 (1280x720) with A-law, on ext4 on {loop}, reads "
              f"limited to {args.rate} MB/s, a memory cgroup of {args.memory_mb} MiB, caches "
              f"dropped before each run; medians of {args.runs} runs (spread), seconds; "
              f"{time.strftime('%Y-%m-%d %H:%M')}, load {load()}")
        seeks = [int(p) for p in args.seeks.split(",") if p]
        print("| recording | player | first picture | "
              + "".join(f"after a seek to {p} % | " for p in seeks)
              + "one second played | player's time past 1 s | cvlc --stop-time=1 "
              "| duration told (ms) |")
        print("|---|---|---|" + "---|" * len(seeks) + "---|---|---|---|")
        notes = []
        for mb, rec, mkv in files:
            if not args.no_gst:
                for demuxer, name in (("hxvsdemux", rec), ("matroskademux", mkv)):
                    print(gst_rows(args, groups, gst_open, seeks, mb, demuxer,
                                   os.path.join(mount, name)), flush=True)
            if vlc:
                for kind, name in (("recording", rec), ("mkv", mkv)):
                    row, note = vlc_rows(args, groups, vlc, seeks, mb, kind,
                                         os.path.join(mount, name))
                    print(row, flush=True)
                    notes.append(note)
        if notes:
            print("VLC: from play to its choice of the demux module (its own start before it); "
                  "the seeks, to the first picture displayed after the call at all, and to the "
                  "end of VLC's buffering at the new place:")
            for note in notes:
                print(f"- {note}")
        print(f"load {load()}")
        if args.plays > 0:
            whole_plays(args, groups, files, mount)
            print(f"load {load()}")
    finally:
        if groups:
            groups.remove()
        if loop:
            subprocess.run(["umount", mount], check=False)
            subprocess.run(["losetup", "-d", loop], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
