#!/usr/bin/env python3
"""Writes the seed corpus of the remux fuzz target: small recordings that
hxremux accepts (H.264 cut from the sample recording, H.265 from a tiny
stream of ffmpeg's libx265 encoder), with the timings the remux plans for
(audio gaps, clocks that wrap or go back), and damaged ones.

    python3 tests/fuzz/make-remux-corpus.py   (from the repository root)

The H.265 seed needs ffmpeg with libx265; without it, an existing
h265-small file is kept as it is.
"""
import os
import struct

from recording_bytes import header, record, record_offsets, write_corpus
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "remux_corpus")
SAMPLE = os.path.join(HERE, "..", "..", "examples", "sample.264")


END = record(b"HXFI", 0, b"")


def sample_records(count):
    """The sample recording's first `count` records: (tag, timestamp, payload)."""
    with open(SAMPLE, "rb") as f:
        data = f.read()
    records, at = [], 16
    while at + 16 <= len(data) and len(records) < count:
        tag = data[at:at + 4]
        if tag not in (b"HXVF", b"HXAF"):
            break
        n, ts = struct.unpack("<ii", data[at + 4:at + 12])
        records.append((tag, ts, data[at + 16:at + 16 + n]))
        at += 16 + n
    return records


def h264_pictures():
    """The sample's key picture (SPS, PPS, SEI, IDR) and P pictures, as lists
    of payloads, and its audio payloads."""
    pictures, audio, current = [], [], []
    for tag, _, payload in sample_records(40):
        if tag == b"HXAF":
            audio.append(payload)
            continue
        current.append(payload)
        if payload[4] & 0x1F in (1, 5):  # a slice ends the picture here (one slice each)
            pictures.append(current)
            current = []
    return pictures, audio


def records(pictures, audio, times, audio_times):
    """Pictures and audio records, interleaved by time (audio first)."""
    events = [(t, 0, [(b"HXAF", p)]) for t, p in zip(audio_times, audio)]
    events += [(t, 1, [(b"HXVF", n) for n in pic]) for t, pic in zip(times, pictures)]
    out = b""
    for t, _, recs in sorted(events, key=lambda e: (e[0], e[1])):
        for rtag, payload in recs:
            out += record(rtag, t, payload)
    return out


def recording(pictures, audio, times, audio_times, tag=b"HXVS", end=True):
    return header(tag, 0) + records(pictures, audio, times, audio_times) + (END if end else b"")


def wrap32(n):
    return (n + 2**31) % 2**32 - 2**31


def h265_stream():
    """A few 64x64 H.265 pictures from ffmpeg's libx265, as Annex B, or None."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "v.265")
        try:
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=s=64x64:r=25:d=0.2", "-c:v", "libx265",
                            "-x265-params", "bframes=0:keyint=3:log-level=error",
                            "-f", "hevc", path], check=True)
        except (OSError, subprocess.CalledProcessError):
            return None
        with open(path, "rb") as f:
            return f.read()


def split_annex_b(stream):
    units, i = [], 0
    starts = []
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(stream)
        while e > s and stream[e - 1] == 0:  # the zero byte of a four-byte start code
            e -= 1
        units.append(stream[s:e])
    return units


def h265_pictures(stream):
    """NAL units grouped into pictures: a new picture at a parameter set,
    delimiter or prefix SEI after a slice, or at a first slice segment."""
    pictures, current, has_slice = [], [], False
    for nal in split_annex_b(stream):
        t = (nal[0] >> 1) & 0x3F
        leading = t in (32, 33, 34, 35, 39)
        first_slice = t < 32 and nal[2] & 0x80
        if has_slice and (leading or first_slice):
            pictures.append(current)
            current, has_slice = [], False
        current.append(b"\x00\x00\x00\x01" + nal)
        has_slice = has_slice or t < 32
    if has_slice:
        pictures.append(current)
    return pictures


def main():
    pics, audio = h264_pictures()
    # One key picture and five P pictures keep the seeds small.
    pics = pics[:6]
    audio = audio[:7]
    key = pics[0]
    cases = {}
    at40 = [1000 + 40 * i for i in range(10)]
    cases["h264-small"] = recording(pics, audio, at40, at40)
    # A second key picture, so that the stream has two.
    cases["h264-two-key-pictures"] = recording(pics[:3] + [key] + pics[3:5], audio, at40, at40)
    # The audio starts before the video, then a gap of two seconds.
    cases["h264-audio-gap"] = recording(pics, audio, at40,
                                        [960, 1000, 1040, 3100, 3140, 3180, 3220])
    # A video gap of two seconds, audio only at the start.
    cases["h264-video-gap"] = recording(pics, audio[:2], [0, 40, 2080, 2120, 2160, 2200], [0, 40])
    # Timestamps that pass INT32_MAX and wrap.
    wrapping = [wrap32(2**31 - 100 + 40 * i) for i in range(10)]
    cases["h264-wrapping"] = recording(pics, audio, wrapping, wrapping)
    # A camera clock that goes back in the middle; a picture at the same time as the one before.
    cases["h264-clock-back"] = (header() + records(pics[:3], audio[:3], [5000, 5040, 5080],
                                                   [5000, 5040, 5080])
                                + records(pics[3:], audio[3:], [100, 140, 140], [100, 140, 180, 220]))
    cases["h264-hxvt-no-audio"] = recording(pics, [], at40, [], tag=b"HXVT")
    cases["audio-only"] = recording([], audio, [], at40)
    small = cases["h264-small"]
    # Damage: cut in the middle of a payload, an unknown tag between records,
    # a negative length.
    cases["damaged-cut"] = small[:len(small) // 2]
    first_p = record_offsets(small)[8]  # a record in the middle
    cases["damaged-unknown-tag"] = small[:first_p] + b"JUNKJUNK" + small[first_p:]
    cases["damaged-negative-length"] = small[:first_p] + b"HXVF" + struct.pack("<iii", -5, 0, 0)
    # Parameter sets without their slices, and slices without parameter sets.
    cases["h264-no-slices"] = header() + b"".join(record(b"HXVF", 0, p) for p in key[:3]) + END
    cases["h264-no-parameter-sets"] = recording([p[-1:] for p in pics], audio, at40, at40)

    stream = h265_stream()
    if stream is not None:
        hpics = h265_pictures(stream)
        cases["h265-small"] = recording(hpics, audio[:len(hpics)], at40, at40)
        cases["h265-damaged-cut"] = cases["h265-small"][:-300]

    write_corpus(OUT, cases)


if __name__ == "__main__":
    main()
