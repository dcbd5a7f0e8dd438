#!/usr/bin/env python3
"""What the CAPL test host (tests/host/capl_host.cpp) prints for a parse.

    host_output.py HOST_OUTPUT FLASHBLOCKS_JSON

exits 1, with both texts, unless HOST_OUTPUT (what `capl_host parse` printed,
read as Linux output) is what the host must print for the blocks of
FLASHBLOCKS_JSON (`flashblocks --json` on the same file). tests/host/host_cases.py
takes expected_text() for the files it makes.
"""
import json
import sys


def expected_text(result, blocks, total):
    """The host's lines: "result R", "block I START BYTES" for each
    (start, bytes) of blocks, START as the 32 bits CAPL sees in upper-case hex,
    and "total BYTES"."""
    lines = ["result %d" % result]
    lines += ["block %d %08X %d" % (i, start & 0xFFFFFFFF, size) for i, (start, size) in enumerate(blocks)]
    lines.append("total %d" % total)
    return "\n".join(lines) + "\n"


def from_flashblocks_json(document):
    """expected_text() for an object of flashblocks --json."""
    blocks = [(block["start"], block["bytes"]) for block in document["blocks"]]
    return expected_text(document["result"], blocks, document["totalBytes"])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: host_output.py HOST_OUTPUT FLASHBLOCKS_JSON\n")
        return 2
    with open(argv[1], encoding="utf-8", errors="backslashreplace") as f:
        printed = f.read()
    with open(argv[2], encoding="utf-8") as f:
        expected = from_flashblocks_json(json.load(f))
    if printed != expected:
        sys.stderr.write("the host printed\n%sexpected\n%s" % (printed, expected))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
