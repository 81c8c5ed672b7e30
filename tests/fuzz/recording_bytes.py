"""The bytes of a recording's parts, for the scripts that write fuzz seeds."""
import struct


def header(tag=b"HXVS", duration=0):
    """The 16-byte file header: its tag and duration field."""
    return tag + struct.pack("<iii", 0, duration, 0)


def record(tag, timestamp, payload, length=None):
    """One record; `length` overrides the payload's own for damaged seeds."""
    n = len(payload) if length is None else length
    return tag + struct.pack("<iii", n, timestamp, 0) + payload
