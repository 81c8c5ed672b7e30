#!/usr/bin/env python3
"""Each folder under src/ sees only itself and the folders below it.

For one source of each folder's library, as the build compiles it (its
command in compile_commands.json), a header of every other folder is
included: it must compile where the folder is below on the data path, and
fail with the header not found where it is above or beside it.

    includes.py BUILD_DIR SOURCE_DIR
"""
import json
import shlex
import subprocess
import sys
from pathlib import Path

# The data path, each folder with the folders it may include.
BELOW = {
    "common": set(),
    "platform": set(),
    "recording": {"common"},
    "output": {"common", "platform"},
    "extract": {"recording", "output", "common", "platform"},
    "driver": {"extract", "recording", "output", "common", "platform"},
    "timing": {"recording", "common"},
    "walk": {"timing", "recording", "common"},
    "mux": {"walk", "timing", "recording", "common"},
    "remux": {"mux", "walk", "timing", "recording", "common", "platform"},
    "play": {"walk", "timing", "recording", "common"},
    "gst": {"play", "walk", "timing", "recording", "common"},
    "vlc": {"play", "walk", "timing", "recording", "common"},
}
# Folders built only where their dependencies are found.
OPTIONAL = {"play", "gst", "vlc"}
# Folders of headers only, with nothing compiled to take a command from:
# checked with the command of a folder that sees nothing but itself, its
# include root swapped for theirs.
HEADERS_ONLY = {"common": "platform"}
# A header of each folder that stands on its own (the VLC module, at the
# top, has none).
HEADER = {
    "common": "common/bytes.h",
    "platform": "platform/files.h",
    "recording": "recording/recording.h",
    "output": "output/output_set.h",
    "extract": "extract/extraction.h",
    "driver": "driver/run.h",
    "timing": "timing/timeline.h",
    "walk": "walk/sink.h",
    "play": "play/player.h",
    "gst": "gst/demux.h",
    "mux": "mux/muxer.h",
    "remux": "remux/options.h",
}


def main():
    build, source = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    commands = json.loads((build / "compile_commands.json").read_text())
    failures = []
    checked = 0
    for folder, below in BELOW.items():
        compiled = HEADERS_ONLY.get(folder, folder)
        entry = next((e for e in commands
                      if Path(e["file"]).resolve().parent == source / "src" / compiled), None)
        if entry is None:
            # The players' folders are built only where a player's
            # development files are found; every other folder always is.
            if folder in OPTIONAL:
                print(f"src/{folder} is not built here: not checked")
                continue
            failures.append(f"no source of src/{folder} in compile_commands.json")
            continue
        args = shlex.split(entry["command"])
        out = args.index("-o")
        del args[out:out + 2]
        compile_at = args.index("-c")
        del args[compile_at:compile_at + 2]
        if folder in HEADERS_ONLY:
            args = [a for a in args if not (a.startswith("-I") and "/include-roots/" in a)]
            args.append(f"-I{build.resolve() / 'include-roots' / folder}")
        for other, header in HEADER.items():
            if other == folder:
                continue
            run = subprocess.run(args + ["-fsyntax-only", "-x", "c++", "-"],
                                 input=f'#include "{header}"\n', text=True,
                                 capture_output=True, cwd=entry["directory"])
            checked += 1
            if other in below and run.returncode != 0:
                failures.append(f"src/{folder} cannot include {header}:\n{run.stderr}")
            if other not in below and (run.returncode == 0 or
                                       "No such file" not in run.stderr):
                failures.append(f"src/{folder} includes {header}, which is above it: "
                                f"status {run.returncode}\n{run.stderr}")
    for f in failures:
        print("FAIL:", f)
    print(f"{checked} includes checked across {len(BELOW)} folders")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
