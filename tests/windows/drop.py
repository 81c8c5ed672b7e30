#!/usr/bin/env python3
"""Recordings and a folder dropped on hxremux.exe, as Explorer starts it: the
only process of a console of its own, every argument a path. Under Wine on a
pseudo-terminal (which Wine makes the program's console), it converts each
recording to an MKV beside it, prints one line per recording and a
summary, and waits for a key before it ends.

    drop.py WINE HXREMUX.EXE SAMPLE"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time

wine, exe, sample = sys.argv[1:4]
work = tempfile.mkdtemp()
try:
    shutil.copy(sample, os.path.join(work, 'front.264'))
    os.makedirs(os.path.join(work, 'cams', 'night'))
    shutil.copy(sample, os.path.join(work, 'cams', 'night', 'back.264'))
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvp(wine, [wine, exe, 'front.264', 'cams'])

    def screen(raw):
        """What the console shows: a cursor moved forward is spaces; other
        escape sequences and carriage returns are taken out."""
        text = re.sub(rb'\x1b\[(\d*)C', lambda m: b' ' * int(m.group(1) or b'1'), raw)
        text = re.sub(rb'\x1b\[[0-9;?]*[A-Za-z]', b'', text).replace(b'\r', b'')
        return text.decode(errors='replace')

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
        if not pressed and 'Press any key' in screen(raw):
            ended_early = os.waitpid(pid, os.WNOHANG)[0] != 0
            if ended_early:
                sys.exit('FAIL: hxremux.exe ended before a key was pressed')
            os.write(fd, b'\r')
            pressed = True
        if pressed and os.waitpid(pid, os.WNOHANG)[0] != 0:
            break
    else:
        os.kill(pid, 9)
        sys.exit(f'FAIL: no end within two minutes; the console showed:\n{screen(raw)}')
    shown = screen(raw)
    print(shown)
    for line in ('hxremux: front.264 -> front.mkv: converted',
                 'hxremux: cams\\night\\back.264 -> cams\\night\\back.mkv: converted',
                 'hxremux: 2 of 2 recordings converted, 0 damaged, 0 failed'):
        if line not in shown:
            sys.exit(f'FAIL: the console did not show: {line}')
    if not pressed:
        sys.exit('FAIL: no key was asked for')
    for made in ('front.mkv', os.path.join('cams', 'night', 'back.mkv')):
        if os.path.getsize(os.path.join(work, made)) == 0:
            sys.exit(f'FAIL: {made} is empty')
    print('PASS')
finally:
    shutil.rmtree(work, ignore_errors=True)
