#!/usr/bin/env python3
"""hxremux's memory does not grow with the recording: two recordings made on
the fly from the sample's records repeated on a rising clock, of 40 MB and
of 400 MB, convert to MKV (A-law copied) and to MP4 (AAC) with the same
peak resident memory, give or take a few MiB, and every picture is in the
output. Each picture carries 40 KB of filler (a NAL unit decoders skip), so
that the recordings have the bytes per second of a camera (8 Mbit/s), not
of the tiny sample. The recordings are deleted at the end.

    memory.py HXREMUX SAMPLE"""
import os
import struct
import subprocess
import sys
import tempfile

hxremux, sample = sys.argv[1], sys.argv[2]
ALLOWED_GROWTH_MIB = 8

data = open(sample, 'rb').read()
records, at = [], 16
while at + 16 <= len(data):
    tag, length, stamp = data[at:at + 4], *struct.unpack_from('<iI', data, at + 4)
    if tag not in (b'HXVF', b'HXAF') or at + 16 + length > len(data):
        break
    records.append((tag, stamp, data[at + 16:at + 16 + length]))
    at += 16 + length
span = max(r[1] for r in records) - min(r[1] for r in records) + 40


def is_slice(tag, payload):
    return tag == b'HXVF' and len(payload) > 4 and payload[4] & 0x1F in (1, 5)


pictures_once = sum(1 for tag, _, p in records if is_slice(tag, p) and p[5] & 0x80)
# After each slice, at its time: an H.264 filler NAL unit (type 12).
FILLER = b'\0\0\0\1\x0c' + b'\xff' * 40000 + b'\x80'
padded = []
for tag, stamp, payload in records:
    padded.append((tag, stamp, payload))
    if is_slice(tag, payload):
        padded.append((tag, stamp, FILLER))


def make(path, target):
    """A recording of at least `target` bytes; returns how many times it
    holds the sample."""
    size, repeats = 16, 0
    with open(path, 'wb') as out:
        out.write(data[:16])
        while size < target:
            chunk = bytearray()
            for tag, stamp, payload in padded:
                stamp = (stamp + repeats * span) & 0xFFFFFFFF
                chunk += tag + struct.pack('<iII', len(payload), stamp, 0) + payload
            out.write(chunk)
            size += len(chunk)
            repeats += 1
        out.write(b'HXFI' + bytes(12))
    return repeats


def peak_mib(args):
    """Runs hxremux; its status, standard error and peak resident memory."""
    child = subprocess.Popen(args, stderr=subprocess.PIPE)
    err = child.stderr.read().decode(errors='replace')
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, err, usage.ru_maxrss / 1024


failed = False
with tempfile.TemporaryDirectory() as work:
    for name in ('mkv', 'mp4'):
        peaks = []
        for target in (40 << 20, 400 << 20):
            rec = os.path.join(work, 'rec.264')
            repeats = make(rec, target)
            out = os.path.join(work, 'out.' + name)
            status, err, peak = peak_mib([hxremux, '-q', '-y', '-o', out, rec])
            if status != 0:
                print(f'FAIL: {name} of {target >> 20} MB: status {status}: {err}')
                sys.exit(1)
            probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-count_packets',
                                    '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', out],
                                   capture_output=True, text=True).stdout.strip()
            if probe != str(pictures_once * repeats):
                print(f'FAIL: {name}: {probe} video packets, {pictures_once * repeats} pictures recorded')
                failed = True
            print(f'{name}: {os.path.getsize(rec) >> 20} MiB recording, peak resident memory {peak:.1f} MiB')
            peaks.append(peak)
            os.remove(rec)
            os.remove(out)
        if peaks[1] - peaks[0] > ALLOWED_GROWTH_MIB:
            print(f'FAIL: {name}: memory grows with the recording ({peaks[0]:.1f} to {peaks[1]:.1f} MiB)')
            failed = True
sys.exit(1 if failed else 0)
