#!/usr/bin/env python3
"""Writes the seed corpus of the scan fuzz target (it also replays the remux
corpus): the remux corpus's small H.264 recording with a record whose length
field is wrong in the ways the salvaging walk meets, with zero bytes at its
end (a file made in advance) or in its middle, and with timestamps stamped
far from their neighbours (a flipped bit, a short run) or stepping back.

    python3 tests/fuzz/make-scan-corpus.py   (from the repository root)
"""
import os
import struct

from recording_bytes import record, record_offsets, write_corpus

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "scan_corpus")
SMALL = os.path.join(HERE, "remux_corpus", "h264-small")


def with_length(data, at, length):
    return data[:at + 4] + struct.pack("<i", length) + data[at + 8:]


def with_timestamps(data, offsets, change):
    """`data` with the timestamp of each record at `offsets` changed."""
    out = bytearray(data)
    for at in offsets:
        timestamp = struct.unpack("<i", out[at + 8:at + 12])[0]
        out[at + 8:at + 12] = struct.pack("<i", change(timestamp))
    return bytes(out)


def flipped(bit):
    return lambda t: struct.unpack("<i", struct.pack("<I", (t & 0xFFFFFFFF) ^ (1 << bit)))[0]


def main():
    with open(SMALL, "rb") as f:
        small = f.read()
    offsets = record_offsets(small)
    audio = [at for at in offsets if small[at:at + 4] == b"HXAF"]
    video = [at for at in offsets if small[at:at + 4] == b"HXVF"]
    mid_audio, mid_video = audio[len(audio) // 2], video[len(video) // 2]
    own = struct.unpack("<i", small[mid_audio + 4:mid_audio + 8])[0]
    without_end = small[:-16]
    after_next = offsets[offsets.index(mid_audio) + 2]
    cases = {
        # Claimed ends inside the next record, past the end, at the largest length.
        "wrong-length-inside": with_length(small, mid_audio, own + 30),
        "wrong-length-past-end": with_length(small, mid_audio, 1000000),
        "wrong-length-int32-max": with_length(small, mid_video, 2**31 - 1),
        # Shorter than the payload: nothing inside it.
        "wrong-length-short": with_length(small, mid_audio, own - 4),
        # The first record inside is followed by junk, not a record: the
        # one after the junk is taken.
        "wrong-length-then-junk": with_length(
            small[:after_next] + b"JUNKJUNK" + small[after_next:], mid_audio,
            after_next - mid_audio - 16 + 8 + 30),
        # A recording without its end record in a file made in advance.
        "zero-tail": without_end + bytes(4096),
        "zero-tail-one-byte": without_end + bytes(1),
        "zero-tail-after-wrong-length": with_length(without_end, audio[-2], 100000) + bytes(512),
        # Zero bytes with records after them: damage.
        "zeros-in-the-middle": small[:mid_video] + bytes(40) + small[mid_video:],
        # A video record alone, its length running into zero bytes.
        "wrong-length-into-zeros": small[:16] + record(b"HXVF", 0, b"\x00\x00\x00\x01\x41\x9a\x02",
                                                       length=5000) + bytes(64),
    }
    # A picture is every video record with its timestamp.
    stamp = lambda at: struct.unpack("<i", small[at + 8:at + 12])[0]
    picture = [at for at in video if stamp(at) == stamp(mid_video)]
    later = [at for at in offsets if stamp(at) > stamp(mid_video)]
    cases.update({
        "outlier-audio-bit-20": with_timestamps(small, [mid_audio], flipped(20)),
        "outlier-picture-bit-16": with_timestamps(small, picture, flipped(16)),
        "outlier-audio-run": with_timestamps(small, audio[len(audio) // 2:len(audio) // 2 + 3],
                                             lambda t: t + 30000),
        "outlier-first-audio": with_timestamps(small, audio[:1], lambda t: t - 1500),
        # Both streams three seconds back from the middle on: a clock change.
        "clock-steps-back": with_timestamps(small, later, lambda t: t - 3000),
    })
    write_corpus(OUT, cases)


if __name__ == "__main__":
    main()
