#!/usr/bin/env python3
"""The reading of command blocks and their marks in commands.py: which
blocks it finds, what each mark asks for, and which marks it refuses."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import commands  # noqa: E402


class Blocks(unittest.TestCase):
    def test_blocks_and_their_marks(self):
        cases = [
            # (markdown, [(line, mark, command)])
            ("Text\n\n<!-- commands: run; makes a.mkv:2 -->\n    hxremux a.264\n    ls\n\nMore\n",
             [(4, "run; makes a.mkv:2", "hxremux a.264\nls")]),
            ("Text\n\n    hxremux a.264\n", [(3, None, "hxremux a.264")]),
            ("<!-- commands: not run: a window -->\n\n    mpv a.mkv\n", [(3, "not run: a window", "mpv a.mkv")]),
            ("- a list\n  continued\n\n  still the list\n", []),
            ("```sh\n\n    inside a fence\n```\n", []),
            ("Para\n    not a block: no blank line before\n", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(commands.blocks(text), want)


class Marks(unittest.TestCase):
    def test_marks_read(self):
        cases = [
            ("run; makes a.mkv:2 b.h264", ("run", [("a.mkv", 2), ("b.h264", None)], [])),
            ('run; prints "nb_streams=2"', ("run", [], ["nb_streams=2"])),
            ('run; makes x.mp4:1; prints "a b" c', ("run", [("x.mp4", 1)], ["a b", "c"])),
            ("not run: needs a display", ("not run", "needs a display", None)),
        ]
        for mark, want in cases:
            with self.subTest(mark=mark):
                self.assertEqual(commands.parse_mark(mark), want)

    def test_marks_refused(self):
        for mark in ["run", "not run: ", "runs; makes a", "run; checks a.mkv", "maybe"]:
            with self.subTest(mark=mark):
                with self.assertRaises(ValueError):
                    commands.parse_mark(mark)


if __name__ == "__main__":
    unittest.main()
