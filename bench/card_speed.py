#!/usr/bin/env python3
"""hxremux converting from a memory card, against copying the same file.

    sudo python3 bench/card_speed.py [--mb 928] [--rates 40,90] [--runs 3] [--no-build]

A card in a USB reader delivers 40 to 90 MB/s, and a laptop converting an
hour's recording of several GB cannot keep it in its page cache. The
benchmark sets that up itself, as root, with what Linux has:

- a file system on a loop device: an ext4 image in the temporary directory,
  attached with `losetup`, the recording copied onto it;
- the block-I/O throttle on that loop device: cgroup v1's
  blkio.throttle.read_bps_device, or cgroup v2's io.max rbps;
- a memory cgroup of 512 MiB around each run (memory.limit_in_bytes, or
  memory.max), so that the page cache cannot keep the file;
- caches dropped before each run (/proc/sys/vm/drop_caches).

The floor is `dd if=REC of=OUT bs=4M conv=fsync`: one read, one flushed
write; hxremux flushes its output too before putting it in place. The
output goes to the local disk. The programs take turns, and the figures are
medians with the spread (fastest to slowest) beside them, and the median of
the ratios of the runs made side by side.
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
import run as bench  # noqa: E402  (the recordings and the release build)

MIB = 1024 * 1024
GROUP = "hxremux-card"


class Cgroups:
    """The blkio (or io) and memory groups each run goes into."""

    def __init__(self, device, memory_bytes):
        self.device = device  # "MAJOR:MINOR" of the loop device
        v1 = os.path.isdir("/sys/fs/cgroup/blkio") and os.path.isdir("/sys/fs/cgroup/memory")
        self.v1 = v1
        if v1:
            self.io = f"/sys/fs/cgroup/blkio/{GROUP}"
            self.mem = f"/sys/fs/cgroup/memory/{GROUP}"
        else:
            root = "/sys/fs/cgroup"
            with open(os.path.join(root, "cgroup.subtree_control"), "w") as f:
                f.write("+io +memory")
            self.io = self.mem = os.path.join(root, GROUP)
        for path in {self.io, self.mem}:
            os.makedirs(path, exist_ok=True)
        if v1:
            write(os.path.join(self.mem, "memory.limit_in_bytes"), str(memory_bytes))
        else:
            write(os.path.join(self.mem, "memory.max"), str(memory_bytes))

    def throttle(self, bytes_per_second):
        if self.v1:
            write(os.path.join(self.io, "blkio.throttle.read_bps_device"),
                  f"{self.device} {bytes_per_second}")
        else:
            write(os.path.join(self.io, "io.max"), f"{self.device} rbps={bytes_per_second}")

    def wrap(self, argv):
        """`argv` run inside the groups."""
        procs = " ".join(f"{p}/cgroup.procs" for p in sorted({self.io, self.mem}))
        script = f'for p in {procs}; do echo $$ >"$p"; done; exec "$@"'
        return ["sh", "-c", script, "sh"] + argv

    def remove(self):
        for path in {self.io, self.mem}:
            try:
                os.rmdir(path)
            except OSError:
                pass


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def drop_caches():
    subprocess.run(["sync"], check=True)
    write("/proc/sys/vm/drop_caches", "3")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mb", type=int, default=928, help="the recording's size (default 928)")
    parser.add_argument("--rates", default="40,90", help="read limits in MB/s (default 40,90)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program at each rate")
    parser.add_argument("--memory-mb", type=int, default=512, help="the memory cgroup's limit")
    parser.add_argument("--no-build", action="store_true", help="use build/release as it is")
    parser.add_argument("--hxremux", help="the hxremux to time (default build/release/hxremux)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("card_speed.py: run it as root (loop devices, cgroups, dropping caches)")
    if not args.no_build and not args.hxremux:
        subprocess.run(["cmake", "--workflow", "--preset", "release"], cwd=bench.ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    hxremux = os.path.abspath(args.hxremux or os.path.join(bench.BUILD, "hxremux"))

    work = tempfile.mkdtemp(prefix="hxremux-card.")
    mount = os.path.join(work, "card")
    os.mkdir(mount)
    loop = None
    groups = None
    try:
        _, rec, records = bench.real_recording(work, args.mb)
        size = os.path.getsize(os.path.join(work, rec))
        image = os.path.join(work, "card.img")
        with open(image, "wb") as f:
            f.truncate(size + size // 8 + 64 * MIB)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], check=True,
                              capture_output=True, text=True).stdout.strip()
        subprocess.run(["mount", loop, mount], check=True)
        shutil.copyfile(os.path.join(work, rec), os.path.join(mount, rec))
        os.unlink(os.path.join(work, rec))
        st = os.stat(loop)
        device = f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}"
        groups = Cgroups(device, args.memory_mb * MIB)
        source = os.path.join(mount, rec)
        commands = {
            "dd conv=fsync": ["dd", f"if={source}", f"of={work}/copy.out", "bs=4M", "conv=fsync",
                              "status=none"],
            "hxremux to MKV": [hxremux, "-q", "-y", "-o", f"{work}/out.mkv", source],
        }
        print(f"hxremux from a card: a recording of real H.264 (1280x720), {size / 1e6:.0f} MB, "
              f"{records} records, on ext4 on {loop} with reads limited; each run in a memory "
              f"cgroup of {args.memory_mb} MiB, caches dropped before it; output on the local "
              f"disk; {args.runs} runs of each, taking turns")
        print("| read limit | program | median s | spread s | MB/s | / dd (paired) | peak RSS MiB |")
        print("|---|---|---|---|---|---|---|")
        for rate in [int(r) for r in args.rates.split(",")]:
            groups.throttle(rate * 1000 * 1000)
            times = {name: [] for name in commands}
            peaks = {name: 0.0 for name in commands}
            for i in range(args.runs):
                order = list(commands) if i % 2 == 0 else list(reversed(commands))
                for name in order:
                    drop_caches()
                    start = time.monotonic()
                    child = subprocess.Popen(groups.wrap(commands[name]))
                    _, status, usage = os.wait4(child.pid, 0)
                    times[name].append(time.monotonic() - start)
                    if status != 0:
                        sys.exit(f"card_speed.py: {name} failed ({status})")
                    # The program's own peak resident memory (the shell
                    # execs it): the cgroup's own count holds page cache.
                    peaks[name] = max(peaks[name], usage.ru_maxrss / 1024)
            floor = times["dd conv=fsync"]
            for name, runs in times.items():
                median = statistics.median(runs)
                paired = statistics.median(t / f for t, f in zip(runs, floor))
                print(f"| {rate} MB/s | {name} | {median:.2f} | {min(runs):.2f}–{max(runs):.2f} "
                      f"| {size / 1e6 / median:.1f} | {paired:.3f} | {peaks[name]:.0f} |")
    finally:
        if groups:
            groups.remove()
        if loop:
            subprocess.run(["umount", mount], check=False)
            subprocess.run(["losetup", "-d", loop], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
