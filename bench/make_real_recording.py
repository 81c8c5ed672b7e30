#!/usr/bin/env python3
"""Writes a benchmark recording from real H.264 and prints how many records it holds.

    python3 bench/make_real_recording.py CLIP.h264 OUT BYTES

hxremux reads the picture size from the stream's parameter sets, so the
recording it is timed on must hold real H.264, unlike make_bench_recording's
random payloads. CLIP.h264 is a short Annex B stream (run.py encodes 20 s of
ffmpeg's test picture with libx264, closed groups of 50 pictures, each
starting with its parameter sets and an IDR picture). Its pictures are
repeated, clip after clip, 40 ms apart with rising timestamps until the file
reaches BYTES; each NAL unit is one video record behind a four-byte start
code, and each picture is followed by one audio record of 320 A-law samples
(a tone) at the same time, as cameras write them. An end record closes it.
"""
import math
import struct
import sys

BASE = 1_000_000  # the first record's timestamp, in milliseconds
FRAME_MS = 40
SAMPLES = 320


def nal_units(stream):
    """The NAL units of an Annex B stream, without their start codes."""
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = stream.find(b"\x00\x00\x01", i + 3)
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        unit = stream[start:end]
        # A four-byte start code leaves its first zero at the end of the unit before.
        if n + 1 < len(starts) and unit.endswith(b"\x00"):
            unit = unit[:-1]
        units.append(unit)
    return units


def pictures(units):
    """NAL units grouped per picture: anything before a slice goes with it."""
    result, current = [], []
    for unit in units:
        current.append(unit)
        if unit[0] & 0x1F in (1, 5):  # one slice per picture in the clip
            result.append(current)
            current = []
    return result


def alaw(sample):
    """One 16-bit linear sample as A-law (G.711)."""
    sign = 0x80 if sample >= 0 else 0
    magnitude = min(abs(sample), 32635) >> 3 if sample >= 0 else min(-sample - 1, 32635) >> 3
    if magnitude < 32:
        code = magnitude >> 1
    else:
        exponent = magnitude.bit_length() - 5
        code = (exponent << 4) | ((magnitude >> exponent) & 0x0F)
    return (code | sign) ^ 0x55


def main():
    if len(sys.argv) != 4:
        sys.exit(f"usage: {sys.argv[0]} CLIP.h264 OUT BYTES")
    with open(sys.argv[1], "rb") as f:
        clip = pictures(nal_units(f.read()))
    if not clip:
        sys.exit(f"{sys.argv[1]}: no pictures")
    target = int(sys.argv[3])
    # One second of a 440 Hz tone, repeated: 8000 samples hold whole periods of it.
    tone = bytes(alaw(int(8000 * math.sin(2 * math.pi * 440 * n / 8000))) for n in range(8000))
    tone += tone[:SAMPLES]

    written = records = 0
    with open(sys.argv[2], "wb", buffering=1 << 20) as out:
        def record(tag, timestamp, payload):
            nonlocal written, records
            out.write(struct.pack("<4sIiI", tag, len(payload), timestamp, 0))
            out.write(payload)
            written += 16 + len(payload)
            records += 1

        out.write(struct.pack("<4sIiI", b"HXVS", 0, 0, 0))
        written = 16
        frame = 0
        while written < target:
            for picture in clip:
                t = BASE + frame * FRAME_MS
                for unit in picture:
                    record(b"HXVF", t, b"\x00\x00\x00\x01" + unit)
                at = (frame * SAMPLES) % 8000
                record(b"HXAF", t, b"\x00\x01\xa0\x00" + tone[at:at + SAMPLES])
                frame += 1
                if written >= target:
                    break
        record(b"HXFI", 0, b"")
    print(records)


if __name__ == "__main__":
    main()
