"""The bytes of a recording's parts, for the scripts that write fuzz seeds."""
import os
import struct


def header(tag=b"HXVS", duration=0):
    """The 16-byte file header: its tag and duration field."""
    return tag + struct.pack("<iii", 0, duration, 0)


def record(tag, timestamp, payload, length=None):
    """One record; `length` overrides the payload's own for damaged seeds."""
    n = len(payload) if length is None else length
    return tag + struct.pack("<iii", n, timestamp, 0) + payload


def record_offsets(data):
    """Where each video and audio record of a well-formed recording starts."""
    offsets, at = [], 16
    while at + 16 <= len(data) and data[at:at + 4] in (b"HXVF", b"HXAF"):
        offsets.append(at)
        at += 16 + struct.unpack("<i", data[at + 4:at + 8])[0]
    return offsets


def write_corpus(out, cases):
    """Writes each case to a file of its name in the folder `out`."""
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(cases.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(cases)} files to {out}")
