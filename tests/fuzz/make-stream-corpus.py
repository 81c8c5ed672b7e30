#!/usr/bin/env python3
"""Writes the seed corpus of the stream fuzz target: recordings whose clock
events the one-read walk must decide as it reads, as a full scan does: a
clock set back while one stream is silent, a camera without a microphone
whose clock steps, sound that starts seconds after the pictures, and the
camera's own pauses near either end. The pictures are the sample's key
picture and P pictures over and over (their times are the point, not what
they show), five a second, so that ten seconds stay small.

    python3 tests/fuzz/make-stream-corpus.py   (from the repository root)
"""
import importlib.util
import os

from recording_bytes import write_corpus

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "stream_corpus")

_spec = importlib.util.spec_from_file_location("remux_corpus",
                                               os.path.join(HERE, "make-remux-corpus.py"))
remux_corpus = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(remux_corpus)

HOUR = 3_600_000


def cycled(items, count):
    return [items[i % len(items)] for i in range(count)]


def main():
    pics, audio = remux_corpus.h264_pictures()
    pics, audio = pics[:6], audio[:7]
    cases = {}

    def make(times, audio_times):
        return remux_corpus.recording(cycled(pics, len(times)), cycled(audio, len(audio_times)),
                                      times, audio_times)

    every200 = lambda start, end: list(range(start, end, 200))
    every40 = lambda start, end: list(range(start, end, 40))
    base = 5 * HOUR
    # The video clock set back an hour at 2 s; the sound starts 6 s later,
    # on the new clock (a microphone that starts late, across the change).
    cases["clock-back-before-late-audio"] = make(
        every200(base, base + 2000) + every200(base - HOUR + 2000, base - HOUR + 10000),
        every40(base - HOUR + 8000, base - HOUR + 10000))
    # No microphone, and the clock steps back an hour at 2 s.
    cases["clock-back-without-audio"] = make(
        every200(base, base + 2000) + every200(base - HOUR + 2000, base - HOUR + 8000), [])
    # The sound starts 6 s after the first picture.
    cases["audio-starts-late"] = make(every200(base, base + 10000),
                                      every40(base + 6000, base + 10000))
    # Both streams jump 30 s forward together, half a second before the end
    # and half a second after the start: the camera's pauses.
    cases["pause-before-the-end"] = make(
        every200(base, base + 4000) + every200(base + 34000, base + 34400),
        every40(base, base + 4000) + every40(base + 34000, base + 34400))
    cases["pause-after-the-start"] = make(
        every200(base, base + 400) + every200(base + 30400, base + 34000),
        every40(base, base + 400) + every40(base + 30400, base + 34000))
    # Both streams set back an hour together in the middle.
    cases["clock-back-both-streams"] = make(
        every200(base, base + 3000) + every200(base - HOUR + 3000, base - HOUR + 6000),
        every40(base, base + 3000) + every40(base - HOUR + 3000, base - HOUR + 6000))
    write_corpus(OUT, cases)


if __name__ == "__main__":
    main()
