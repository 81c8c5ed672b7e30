#!/usr/bin/env python3
"""A large recording for the Windows tests that need a run to last or a
drive to fill: the sample's records repeated on a rising clock until the
file holds MB megabytes (2**20 bytes); with --filler N, each picture's
slice record is followed by a record of N filler bytes, so that the
recording is larger for the same time.

    repeat_sample.py SAMPLE OUT MB [--filler N]"""
import struct
import sys

sample, out_path, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
filler_bytes = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[4] == '--filler' else 0
data = open(sample, 'rb').read()
records, at = [], 16
while at + 16 <= len(data):
    tag = data[at:at + 4]
    length, stamp = struct.unpack_from('<iI', data, at + 4)
    if tag not in (b'HXVF', b'HXAF') or at + 16 + length > len(data):
        break
    records.append((tag, stamp, data[at + 16:at + 16 + length]))
    at += 16 + length
span = max(r[1] for r in records) - min(r[1] for r in records) + 40
filler = b'\0\0\0\1\x0c' + b'\xff' * filler_bytes + b'\x80'
with open(out_path, 'wb') as out:
    out.write(data[:16])
    size, k = 16, 0
    while size < megabytes << 20:
        chunk = bytearray()
        for tag, stamp, payload in records:
            stamp = (stamp + k * span) & 0xFFFFFFFF
            chunk += tag + struct.pack('<iII', len(payload), stamp, 0) + payload
            if filler_bytes and tag == b'HXVF' and len(payload) > 4 and payload[4] & 0x1F in (1, 5):
                chunk += tag + struct.pack('<iII', len(filler), stamp, 0) + filler
        out.write(chunk)
        size += len(chunk)
        k += 1
