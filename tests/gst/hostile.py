#!/usr/bin/env python3
"""Damaged copies of a recording for the plugin's hostile-input test.

    hostile.py RECORDING OUT_DIR

Writes one file per case into OUT_DIR, named after the case, and prints
"NAME AT+LENGTH[,AT+LENGTH...]" for the cases with stretches of bytes that are
no record (where each begins and how long it is), "NAME -" for the others.
"""
import struct
import sys
from pathlib import Path


def records(data):
    """The offset and payload length of each record after the header."""
    out = []
    at = 16
    while at + 16 <= len(data) and data[at:at + 4] in (b'HXVF', b'HXAF'):
        length = struct.unpack_from('<i', data, at + 4)[0]
        out.append((at, length))
        at += 16 + length
    return out


def main():
    data = Path(sys.argv[1]).read_bytes()
    out = Path(sys.argv[2])
    recs = records(data)
    cases = {}
    for cut in (0, 3, 15, 16, 17, 31, 32, 1000, len(data) // 2, len(data) - 1):
        cases[f'cut-{cut}'] = (data[:cut], None)
    for at in (0, 3, 4, 16, 17, 20, 24, recs[0][0] + 4, recs[1][0] + 8, 5000, len(data) // 2,
               len(data) - 8):
        flipped = bytearray(data)
        flipped[at] ^= 0xFF
        cases[f'flip-{at}'] = (bytes(flipped), None)
    for k in (0, 1, 10, len(recs) // 2, len(recs) - 1):
        at, length = recs[k]
        for name, value in (('huge', 0x7FFFFFFF), ('negative', -1), ('zero', 0), ('one', 1),
                            ('longer', length + 1000), ('shorter', max(length - 7, 0))):
            bad = bytearray(data)
            struct.pack_into('<i', bad, at + 4, value)
            cases[f'length-{k}-{name}'] = (bytes(bad), None)
    # Stretches of bytes that are no record (of whole 8-byte steps, so that
    # the walk meets the record behind each): skipped, one warning each.
    def stretched(*stretches):
        """The recording with LENGTH bytes put before record K (or in place
        of the end record where K is None) for each (K, LENGTH), and the
        stretches as "AT+LENGTH" in the new file."""
        out, told, shift = data, [], 0
        for k, length in stretches:
            if k is None:
                at = recs[-1][0] + 16 + recs[-1][1] + shift
                out = out[:at]
            else:
                at = recs[k][0] + shift
            out = out[:at] + b'\xAB' * length + out[at:]
            told.append(f'{at}+{length}')
            shift += length
        return out, ','.join(told)

    third = len(recs) // 3
    cases['garbage'] = stretched((third, 96))
    cases['garbage-twice'] = stretched((third, 48), (third + 1, 24))
    # More 8-byte steps than the scan keeps the offsets of.
    cases['garbage-long'] = stretched((third, 4000))
    cases['garbage-at-end'] = stretched((None, 20))
    # Every timestamp zero, then every one the same large value.
    for name, value in (('zero-times', 0), ('same-times', 0x7FFFFFF0)):
        bad = bytearray(data)
        for rec, _ in recs:
            struct.pack_into('<i', bad, rec + 8, value)
        cases[name] = (bytes(bad), None)
    for name, (bytes_, named) in cases.items():
        (out / f'{name}.264').write_bytes(bytes_)
        print(name, '-' if named is None else named)


main()
