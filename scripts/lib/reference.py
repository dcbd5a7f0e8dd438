#!/usr/bin/env python3
"""Writes REFERENCE.md, the reference a Windows user gets in the zip: the
sections of README.md on the entry points, the result codes, the departures,
CAPL use and flashblocks (with its subsections), as they stand there, under
a line that says where they come from.

    reference.py README.md > REFERENCE.md
    reference.py --sections      the section headings, one a line
"""
import sys

SECTIONS = ["Entry points", "Result codes", "Departures", "Using it from CAPL", "flashblocks"]


def section(text, heading):
    """The lines of the level-2 section `heading`, up to the next level-2 heading."""
    lines = text.split("\n")
    start = lines.index("## " + heading)
    end = next((k for k in range(start + 1, len(lines)) if lines[k].startswith("## ")), len(lines))
    return "\n".join(lines[start:end]).rstrip("\n") + "\n"


def reference(text):
    parts = ["# CAPL_Tavrel reference\n",
             "The sections of README.md of CAPL_Tavrel's sources on the entry points, the result\n"
             "codes, the departures, the use from CAPL and flashblocks, as they stand there. Paths\n"
             "such as tools/ or tests/ name the sources, which are not in this folder.\n"]
    parts += [section(text, heading) for heading in SECTIONS]
    return "\n".join(parts)


def main():
    if sys.argv[1:] == ["--sections"]:
        print("\n".join(SECTIONS))
        return 0
    if len(sys.argv) != 2:
        print("usage: reference.py README.md", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write(reference(f.read()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
