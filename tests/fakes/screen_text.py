#!/usr/bin/python3
"""Prints what a terminal of COLS x ROWS shows after the output bytes in FILE (Debian's
python3-pyte plays the terminal): the non-empty lines, trailing blanks cut.

Usage: screen_text.py FILE COLS ROWS
"""
import sys

import pyte


def main():
    screen = pyte.Screen(int(sys.argv[2]), int(sys.argv[3]))
    stream = pyte.ByteStream(screen)
    with open(sys.argv[1], "rb") as f:
        stream.feed(f.read())
    print("\n".join(line.rstrip() for line in screen.display if line.strip()))


if __name__ == "__main__":
    main()
