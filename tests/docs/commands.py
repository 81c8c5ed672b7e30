#!/usr/bin/env python3
"""Runs the commands the documentation shows, and checks what they make.

Every code block (four spaces of indent after a blank line) in README.md and
docs/*.md is preceded by a mark, an HTML comment that markdown does not show:

    <!-- commands: run; makes FILE[:STREAMS]...; prints "TEXT" -->
    <!-- commands: not run: REASON -->

A block marked "run" is run by bash (errexit, pipefail) in a scratch folder
that holds the sample recording as cam/rec.264, cam/0800.264, cam/0900.264,
rec.264, card/cam/rec.264 and examples/sample.264, with the built programs on
PATH, the built GStreamer plugin on GST_PLUGIN_PATH and a time limit. "makes"
names files the block must leave behind, with the number of streams ffprobe
must find in each; "prints" a text its standard output must hold. Blocks
whose command needs a display, root, a package install or the whole build say
so in their "not run" reason. A block without a mark fails the test, so that
no command is added to the docs untried.

Usage: commands.py SOURCE_DIR BIN_DIR GST_PLUGIN_DIR
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TIME_LIMIT = 120  # seconds for one block; the sample is four seconds long

# Pages whose commands are not marked yet: they belong to other work in
# progress and are named here rather than left out silently.
UNMARKED = {
    "docs/gst-plugin.md",
    "docs/desktop.md", "docs/watch.md", "docs/fuzzing.md", "docs/timing.md",
    "docs/performance.md", "docs/vlc-plugin.md",
}

MARK = re.compile(r"^<!-- commands: (.*) -->$")


def blocks(text):
    """(line number, mark or None, command text) for each indented code block."""
    lines = text.split("\n")
    found = []
    in_fence = False
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            in_fence = not in_fence
        starts = (not in_fence and line.startswith("    ") and line.strip()
                  and (i == 0 or lines[i - 1].strip() == "" or MARK.match(lines[i - 1])))
        if not starts:
            i += 1
            continue
        mark_line = lines[i - 1] if i > 0 else ""
        if mark_line.strip() == "" and i > 1:
            mark_line = lines[i - 2] if MARK.match(lines[i - 2]) else ""
        mark = MARK.match(mark_line)
        start = i
        body = []
        while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
            body.append(lines[i][4:])
            i += 1
        while body and body[-1].strip() == "":
            body.pop()
        found.append((start + 1, mark.group(1) if mark else None, "\n".join(body)))
    return found


def parse_mark(mark):
    """("run", makes, prints) or ("not run", reason)."""
    if mark.startswith("not run: ") and len(mark) > len("not run: "):
        return ("not run", mark[len("not run: "):], None)
    parts = [p.strip() for p in mark.split(";")]
    if parts[0] != "run":
        raise ValueError(f"a mark is 'run; ...' or 'not run: REASON', not '{mark}'")
    makes, prints = [], []
    for part in parts[1:]:
        word, _, rest = part.partition(" ")
        if word == "makes":
            for item in rest.split():
                name, _, streams = item.partition(":")
                makes.append((name, int(streams) if streams else None))
        elif word == "prints":
            prints.extend(shlex.split(rest))
        else:
            raise ValueError(f"unknown check '{part}'")
    if not makes and not prints:
        raise ValueError("a block that is run names what it makes or prints")
    return ("run", makes, prints)


def scratch(source, root):
    sample = source / "examples" / "sample.264"
    for name in ("cam/rec.264", "cam/0800.264", "cam/0900.264", "rec.264",
                 "card/cam/rec.264", "examples/sample.264"):
        dest = root / name
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(sample, dest)


def streams(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", str(path)],
        capture_output=True, text=True, timeout=60, check=False)
    return len([l for l in out.stdout.split("\n") if l.strip()])


def main():
    source, bin_dir, gst_dir = (Path(a).resolve() for a in sys.argv[1:4])
    for tool in ("ffprobe", "bash", "timeout"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing")
            return 77
    # The programs by name, as the docs call them: hxremux, hxdemux, and
    # the batch script; build/release/ also names this build's programs.
    tools = Path(tempfile.mkdtemp(prefix="hxdocs-bin-"))
    for name in ("hxremux", "hxdemux"):
        os.symlink(bin_dir / name, tools / name)
    os.symlink(source / "scripts" / "hxremux-all", tools / "hxremux-all")

    pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    failures = []
    ran = skipped = 0
    for page in pages:
        rel = str(page.relative_to(source))
        for line, mark, command in blocks(page.read_text()):
            where = f"{rel}:{line}"
            if mark is None:
                if rel not in UNMARKED:
                    failures.append(f"{where}: a command block without a mark:\n{command}")
                continue
            try:
                kind, makes, prints = parse_mark(mark)
            except ValueError as e:
                failures.append(f"{where}: {e}")
                continue
            if kind == "not run":
                skipped += 1
                print(f"not run {where}: {makes}")
                continue
            ran += 1
            with tempfile.TemporaryDirectory(prefix="hxdocs-") as tmp:
                root = Path(tmp)
                scratch(source, root)
                # build/release/hxremux in the Quick start is this build's.
                (root / "build").mkdir()
                os.symlink(tools, root / "build" / "release")
                env = dict(os.environ, HOME=str(root), PATH=f"{tools}:{os.environ['PATH']}",
                           GST_PLUGIN_PATH=str(gst_dir),
                           GST_REGISTRY=str(root / "gst-registry.bin"))
                script = "set -euo pipefail\n" + command + "\n"
                try:
                    run = subprocess.run(["timeout", "-k", "5", str(TIME_LIMIT), "bash", "-c", script],
                                         cwd=root, env=env, capture_output=True, text=True,
                                         timeout=TIME_LIMIT + 30, stdin=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    failures.append(f"{where}: did not end")
                    continue
                if run.returncode != 0:
                    failures.append(f"{where}: status {run.returncode}\n{command}\n{run.stderr[-2000:]}")
                    continue
                for text in prints:
                    if text not in run.stdout:
                        failures.append(f"{where}: its output lacks '{text}':\n{run.stdout[-1000:]}")
                for name, count in makes:
                    path = root / name
                    if not path.is_file() or path.stat().st_size == 0:
                        failures.append(f"{where}: made no {name}")
                    elif count is not None and streams(path) != count:
                        failures.append(f"{where}: {name} has {streams(path)} streams, not {count}")
            print(f"ran {where}")
    shutil.rmtree(tools)
    for f in failures:
        print(f"FAIL {f}")
    if failures:
        return 1
    if ran == 0:
        print("FAIL: no command block is marked to run")
        return 1
    print(f"PASS: {ran} command blocks run and checked, {skipped} not run (reasons above)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
