#!/usr/bin/env python3
"""Recordings and a folder dropped on hxremux.exe, as Explorer starts it: the
only process of a console of its own, every argument a path. Under Wine on a
pseudo-terminal (which Wine makes the program's console), it converts each
recording to an MP4 beside it, prints one line per recording and a
summary, and waits for a key before it ends; dropped again, it skips what
it converted. Run from a console, names beyond ASCII show as they are.

    drop.py WINE HXREMUX.EXE SAMPLE"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time


def screen(raw):
    """What the console shows: a cursor moved forward is spaces; other
    escape sequences and carriage returns are taken out."""
    text = re.sub(rb'\x1b\[(\d*)C', lambda m: b' ' * int(m.group(1) or b'1'), raw)
    text = re.sub(rb'\x1b\[[0-9;?]*[A-Za-z]', b'', text).replace(b'\r', b'')
    return text.decode(errors='replace')


def on_console(args, key):
    """Runs hxremux.exe with ARGS on a console (a pseudo-terminal), presses
    a key when it asks for one (where KEY: the drop mode waits for one),
    and returns what the console showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvp(wine, [wine, exe] + args)

    raw, deadline, pressed = b'', time.time() + 120, False
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            raw += chunk
        if key and not pressed and 'Press any key' in screen(raw):
            ended_early = os.waitpid(pid, os.WNOHANG)[0] != 0
            if ended_early:
                sys.exit('FAIL: hxremux.exe ended before a key was pressed')
            os.write(fd, b'\r')
            pressed = True
        if (pressed or not key) and os.waitpid(pid, os.WNOHANG)[0] != 0:
            break
    else:
        os.kill(pid, 9)
        sys.exit(f'FAIL: no end within two minutes; the console showed:\n{screen(raw)}')
    if key and not pressed:
        sys.exit('FAIL: no key was asked for')
    shown = screen(raw)
    print(shown)
    return shown


def drop():
    """Drops the recordings on hxremux.exe, as Explorer does."""
    return on_console(['front.264', 'cams'], True)


def expect(shown, lines):
    for line in lines:
        if line not in shown:
            sys.exit(f'FAIL: the console did not show: {line}')


wine, exe, sample = sys.argv[1:4]
work = tempfile.mkdtemp()
try:
    shutil.copy(sample, os.path.join(work, 'front.264'))
    os.makedirs(os.path.join(work, 'cams', 'night'))
    shutil.copy(sample, os.path.join(work, 'cams', 'night', 'back.264'))
    expect(drop(), ('hxremux: front.264 -> front.mp4: converted',
                    'hxremux: cams\\night\\back.264 -> cams\\night\\back.mp4: converted',
                    'hxremux: 2 of 2 recordings converted, 0 damaged, 0 failed'))
    made = {}
    for name in ('front.mp4', os.path.join('cams', 'night', 'back.mp4')):
        path = os.path.join(work, name)
        if os.path.getsize(path) == 0:
            sys.exit(f'FAIL: {name} is empty')
        made[name] = (os.path.getmtime(path), open(path, 'rb').read())
    # Dropped again: nothing converted twice, nothing failed.
    expect(drop(), ('hxremux: front.264 -> front.mp4: already converted: skipped',
                    'hxremux: 0 of 2 recordings converted (2 already were), 0 damaged, 0 failed'))
    for name, before in made.items():
        path = os.path.join(work, name)
        if (os.path.getmtime(path), open(path, 'rb').read()) != before:
            sys.exit(f'FAIL: {name} was written again')
    # From a console (options on the line: no dropped files), names beyond
    # ASCII are shown as they are, in --each's lines and in messages.
    shutil.copy(sample, os.path.join(work, 'Küche.264'))
    expect(on_console(['--each', 'Küche.264'], False), ('hxremux: Küche.264 -> Küche.mkv: converted',))
    expect(on_console(['-q', 'Straße.264'], False), ('hxremux: Straße.264: No such file or directory',))
    print('PASS')
finally:
    shutil.rmtree(work, ignore_errors=True)
