#!/usr/bin/env python3
"""Writes the hand-made seeds of the players' fuzz target: recordings whose
play through the players' walk takes the paths the long run's inputs did
not: sound that starts past the one-read walk's look-ahead (the file player
then plays by the scan alone, the stream player cannot place it), and
seeks into each. The players' target reads its seeks from the input's last
bytes (the last: how many, modulo 8, and how many packets to play first,
modulo 5; before it, pairs of where to, a share of the length out of 255,
and how many packets after); so each recording here ends with an unknown
record that holds them, which the walk steps over.

    python3 tests/fuzz/make-play-corpus.py   (from the repository root)
"""
import importlib.util
import os

from recording_bytes import write_corpus

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "play_corpus")

_spec = importlib.util.spec_from_file_location("remux_corpus",
                                               os.path.join(HERE, "make-remux-corpus.py"))
remux_corpus = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(remux_corpus)


def cycled(items, count):
    return [items[i % len(items)] for i in range(count)]


def seeks(shares):
    """The bytes that ask for a seek to each share of the length (out of
    255), three packets after each, and two packets before the first."""
    pairs = b"".join(bytes([3, s]) for s in reversed(shares))
    count = len(shares)
    last = next(b for b in range(256) if b % 8 == count and b % 5 == 2)
    return pairs + bytes([last])


def main():
    pics, audio = remux_corpus.h264_pictures()
    pics, audio = pics[:6], audio[:7]
    cases = {}

    def make(times, audio_times, shares):
        body = remux_corpus.recording(cycled(pics, len(times)), cycled(audio, len(audio_times)),
                                      times, audio_times, end=False)
        return body + b"XXXX" + seeks(shares)

    every200 = lambda start, end: list(range(start, end, 200))
    every40 = lambda start, end: list(range(start, end, 40))
    # Sound 12 s after the first picture, past the look-ahead.
    cases["audio-past-the-look-ahead"] = make(every200(0, 16000), every40(12000, 16000),
                                              [10, 200, 250, 128])
    # Sound alone, with a gap of 3 s in the middle, sought before, into and past it.
    cases["audio-alone-with-a-gap"] = make([], every40(0, 4000) + every40(7000, 9000),
                                           [0, 100, 140, 255, 30])
    # Pictures alone, sought everywhere.
    cases["pictures-alone"] = make(every200(0, 6000), [], [0, 60, 120, 180, 240, 255, 5])
    write_corpus(OUT, cases)


if __name__ == "__main__":
    main()
