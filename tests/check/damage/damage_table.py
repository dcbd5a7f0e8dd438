#!/usr/bin/env python3
"""Damages the valid S-record files of tests/check/valid (and valid/cross) in
the ways a file gets damaged, from the format alone, runs `flashblocks
--check --no-write` on every damaged copy and prints one table: for each
class of damage how many copies it names on the damaged line, how many it
names only on another line first, and how many it leaves silent; and for the
benign changes (which must raise nothing) how many raise anything.

    tests/check/damage/damage_table.py [FLASHBLOCKS] [--per-file N] [--seed S]

FLASHBLOCKS defaults to build/linux/tools/flashblocks. Each class damages N
(default 6) places of each file that has room for it, drawn with the seed
(default 30), so that a run gives the same figures again.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
VALID = [os.path.join(HERE, "..", "valid"), os.path.join(HERE, "..", "valid", "cross")]
HEX = "0123456789ABCDEF"


def checksum(body):
    """The checksum pair of a record whose pairs after S and type are `body`."""
    total = sum(int(body[i:i + 2], 16) for i in range(0, len(body), 2))
    return "%02X" % (~total & 0xFF)


def remade(line):
    """The record with its checksum made to match again."""
    body = line[2:-2]
    return line[:2] + body + checksum(body)


def is_data(line):
    return len(line) >= 10 and line[0] == "S" and line[1] in "123"


def address_digits(line):
    return {"1": 4, "2": 6, "3": 8}.get(line[1], {"0": 4, "5": 4, "6": 6, "7": 8, "8": 6, "9": 4}.get(line[1], 0))


class File:
    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        self.ending = "\r\n" if "\r\n" in text else "\n"
        self.lines = text.splitlines()
        self.data = [i for i, l in enumerate(self.lines) if is_data(l)]
        self.has_count = any(l[:2] in ("S5", "S6") for l in self.lines)

    def text(self, lines, final=True):
        return self.ending.join(lines) + (self.ending if final else "")


# Each damage: (class, file, rng) -> None when the file has no room for it,
# else (text, lines that name it: a set of 1-based numbers, or None for "any").
def change_char(f, rng, pick):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = pick(line, rng)
    if at is None:
        return None
    old = line[at]
    new = rng.choice([c for c in HEX if c != old])
    lines = list(f.lines)
    lines[i] = line[:at] + new + line[at + 1:]
    return f.text(lines), {i + 1}


def d_type(f, rng):
    i = rng.choice(f.data)
    lines = list(f.lines)
    lines[i] = "S" + rng.choice([t for t in "123" if t != lines[i][1]]) + lines[i][2:]
    return f.text(lines), {i + 1}


def d_count(f, rng):
    return change_char(f, rng, lambda l, r: r.choice([2, 3]))


def d_address(f, rng):
    return change_char(f, rng, lambda l, r: r.randrange(4, 4 + address_digits(l)))


def d_data(f, rng):
    return change_char(f, rng, lambda l, r: r.randrange(4 + address_digits(l), len(l) - 2)
                       if len(l) - 2 > 4 + address_digits(l) else None)


def d_checksum(f, rng):
    return change_char(f, rng, lambda l, r: r.choice([len(l) - 2, len(l) - 1]))


def d_non_hex(f, rng):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = rng.randrange(2, len(line))
    lines = list(f.lines)
    lines[i] = line[:at] + rng.choice("GXZ:.g ") + line[at + 1:]
    return f.text(lines), {i + 1}


def d_lost_char(f, rng):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = rng.randrange(1, len(line))
    lines = list(f.lines)
    lines[i] = line[:at] + line[at + 1:]
    return f.text(lines), {i + 1}


def d_added_char(f, rng):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = rng.randrange(2, len(line) + 1)
    lines = list(f.lines)
    lines[i] = line[:at] + rng.choice(HEX) + line[at:]
    return f.text(lines), {i + 1}


def d_split(f, rng):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = rng.randrange(2, len(line) - 1)
    lines = f.lines[:i] + [line[:at], line[at:]] + f.lines[i + 1:]
    return f.text(lines), {i + 1, i + 2}


def d_cut(f, rng):
    text = f.text(f.lines)
    at = rng.randrange(len(text) // 10, len(text) - 1)
    if text[at - 1] == "\n" or text[at - 1:at + 1] == "\r\n":
        at -= 2  # a cut at a line end is a file without its last lines: inside one here
    return text[:at], None


def d_header(f, rng):
    heads = [i for i, l in enumerate(f.lines) if l.startswith("S0") and len(l) > 10]
    if not heads:
        return None
    i = heads[0]
    line = f.lines[i]
    at = rng.randrange(8, len(line) - 2)
    lines = list(f.lines)
    lines[i] = line[:at] + rng.choice([c for c in HEX if c != line[at]]) + line[at + 1:]
    return f.text(lines), {i + 1}


def d_entry(f, rng):
    ends = [i for i, l in enumerate(f.lines) if l[:2] in ("S7", "S8", "S9")]
    if not ends:
        return None
    i = ends[0]
    line = f.lines[i]
    at = rng.randrange(4, 4 + address_digits(line))
    lines = list(f.lines)
    lines[i] = line[:at] + rng.choice([c for c in HEX if c != line[at]]) + line[at + 1:]
    return f.text(lines), {i + 1}


def d_count_record(f, rng):
    counts = [i for i, l in enumerate(f.lines) if l[:2] in ("S5", "S6")]
    if not counts:
        return None
    i = counts[0]
    line = f.lines[i]
    digits = address_digits(line)
    value = (int(line[4:4 + digits], 16) + rng.choice([-1, 1, 2, 16])) % (16 ** digits)
    lines = list(f.lines)
    lines[i] = remade(line[:4] + ("%0*X" % (digits, value)) + line[4 + digits:])
    return f.text(lines), {i + 1}


def d_joined(f, rng):
    return f.text(f.lines) + f.text(f.lines), None


def d_end_type(f, rng):
    ends = [i for i, l in enumerate(f.lines) if l[:2] in ("S7", "S8", "S9")]
    if not ends:
        return None
    i = ends[0]
    lines = list(f.lines)
    lines[i] = "S" + rng.choice([t for t in "789" if t != lines[i][1]]) + lines[i][2:]
    return f.text(lines), {i + 1}


def d_to_other(f, rng):
    inner = [i for i in f.data[1:-1] if i > f.data[0] and i < f.data[-1]]
    if not inner:
        return None
    i = rng.choice(inner)
    lines = list(f.lines)
    lines[i] = "S" + rng.choice("0456") + lines[i][2:]
    return f.text(lines), {i + 1}


def d_address_mended(f, rng):
    i = rng.choice(f.data)
    line = f.lines[i]
    at = rng.randrange(4, 4 + address_digits(line))
    lines = list(f.lines)
    lines[i] = remade(line[:at] + rng.choice([c for c in HEX if c != line[at]]) + line[at + 1:])
    return f.text(lines), {i + 1}


def d_swapped(f, rng):
    pairs = [i for i in f.data if i + 1 in f.data]
    if not pairs:
        return None
    i = rng.choice(pairs)
    lines = list(f.lines)
    lines[i], lines[i + 1] = lines[i + 1], lines[i]
    if lines[i] == lines[i + 1]:
        return None
    return f.text(lines), {i + 1, i + 2}


def d_moved(f, rng):
    if len(f.data) < 4:
        return None
    i = rng.choice(f.data)
    j = rng.choice([k for k in f.data if abs(k - i) > 1])
    lines = list(f.lines)
    line = lines.pop(i)
    at = j if j < i else j - 1
    lines.insert(at, line)
    # Named on the moved line, or where it was taken from.
    gap = i if i < at else i + 1
    return f.text(lines), {at + 1, gap, gap + 1}


def d_lost(f, rng, count):
    runs = [i for i in f.data if all(i + k in f.data for k in range(count))]
    if not runs:
        return None
    i = rng.choice(runs)
    lines = f.lines[:i] + f.lines[i + count:]
    return f.text(lines), {i, i + 1}


def b_crlf(f, rng):
    text = ""
    for line in f.lines:
        text += line + rng.choice(["\n", "\r\n"])
    return text, set()


def b_lower(f, rng):
    lines = [l[:2] + l[2:].lower() if rng.random() < 0.5 else l for l in f.lines]
    return f.text(lines), set()


def b_no_count(f, rng):
    # Benign where a termination record closes the file; where the count
    # record closes it (srec_cat's default), the file without it is one cut
    # there, and no-end says so.
    if not f.has_count or not any(l[:2] in ("S7", "S8", "S9") for l in f.lines):
        return None
    return f.text([l for l in f.lines if l[:2] not in ("S5", "S6")]), set()


def b_no_final_end(f, rng):
    return f.text(f.lines, final=False), set()


CLASSES = [
    ("type digit of a data record", d_type),
    ("byte count digit", d_count),
    ("address digit", d_address),
    ("data digit", d_data),
    ("checksum digit", d_checksum),
    ("a non-hex character", d_non_hex),
    ("a character lost", d_lost_char),
    ("a character added", d_added_char),
    ("a split line", d_split),
    ("a cut file", d_cut),
    ("a changed header", d_header),
    ("a changed entry", d_entry),
    ("a wrong count record", d_count_record),
    ("two files joined", d_joined),
    ("end-record type (S7/S8/S9)", d_end_type),
    ("data record turned S0/S4/S5/S6", d_to_other),
    ("address digit, checksum mended", d_address_mended),
    ("two adjacent lines swapped", d_swapped),
    ("a line moved", d_moved),
    ("one line lost", lambda f, r: d_lost(f, r, 1)),
    ("two adjacent lines lost", lambda f, r: d_lost(f, r, 2)),
]
BENIGN = [
    ("CR LF mixed with LF", b_crlf),
    ("lower-case digits", b_lower),
    ("the S5/S6 removed (before a termination record)", b_no_count),
    ("no final line end", b_no_final_end),
]
FINDING = re.compile(r"^damaged\.s19:(\d+): (error|warning): ([a-z0-9-]+): ")


def findings(tool, work, text):
    path = os.path.join(work, "damaged.s19")
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))
    run = subprocess.run([tool, "--check", "--no-write", "damaged.s19"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    found = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        m = FINDING.match(line)
        if m:
            found.append((int(m.group(1)), m.group(3)))
    return found


def main():
    args = sys.argv[1:]
    per_file, seed = 6, 30
    if "--per-file" in args:
        k = args.index("--per-file")
        per_file = int(args[k + 1])
        del args[k:k + 2]
    if "--seed" in args:
        k = args.index("--seed")
        seed = int(args[k + 1])
        del args[k:k + 2]
    tool = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "linux", "tools", "flashblocks"))
    files = []
    for folder in VALID:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".s19"):
                files.append(File(os.path.join(folder, name)))
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as scratch:
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        print("%d valid files, %d places a class and file\n" % (len(files), per_file))
        print("| damage | copies | named on its line | first on another line | silent | named |")
        print("|---|---:|---:|---:|---:|---:|")
        apart = {}
        for title, damage in CLASSES:
            counts = [0, 0, 0]
            no_count = [0, 0]
            for f in files:
                if not f.data:
                    continue
                for _ in range(per_file):
                    made = damage(f, rng)
                    if made is None:
                        continue
                    text, lines = made
                    found = findings(tool, work, text)
                    if lines is None:
                        kind = 0 if found else 2
                    elif any(l in lines for l, _ in found) or (
                            "lines lost" in title or "line lost" in title) and any(
                                k == "record-count" for _, k in found):
                        kind = 0
                    else:
                        kind = 1 if found else 2
                    counts[kind] += 1
                    if kind != 0 and os.environ.get("DAMAGE_SHOW", "\0") in title:
                        sys.stderr.write("%s: %s %s: %s\n" % (title, f.name, sorted(lines or []),
                                                               found[:3]))
                    if not f.has_count:
                        no_count[0] += 1
                        no_count[1] += kind == 0
            total = sum(counts)
            print("| %s | %d | %d | %d | %d | %.0f %% |" % (title, total, counts[0], counts[1], counts[2],
                                                         100.0 * counts[0] / max(total, 1)))
            if "line lost" in title or "lines lost" in title:
                apart[title] = no_count
        for title, (copies, named) in apart.items():
            print("| %s, files without a count record | %d | %d | | | %.0f %% |"
                  % (title, copies, named, 100.0 * named / max(copies, 1)))
        print("\n| benign change | copies | raising a finding |")
        print("|---|---:|---:|")
        for title, change in BENIGN:
            copies = raised = 0
            for f in files:
                made = change(f, rng)
                if made is None:
                    continue
                copies += 1
                raised += bool(findings(tool, work, made[0]))
            print("| %s | %d | %d |" % (title, copies, raised))


if __name__ == "__main__":
    main()
