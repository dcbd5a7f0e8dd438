#!/usr/bin/env python3
"""A build's compile_commands.json, read as JSON (scripts/test.d/10-lint):

    compile_db.py sources DB ROOT        the project's own sources in DB, the
                                         library and the tool (flashfile/,
                                         srecord/, platform/, capl/, tools/),
                                         relative to ROOT, one a line, sorted
    compile_db.py compiler DB            the compiler of DB's first entry
    compile_db.py without DB OUT FLAG... DB with every FLAG taken out of each
                                         command, written to OUT (as
                                         "arguments" lists)
"""
import json
import os
import shlex
import sys

PROJECT_FOLDERS = ("flashfile", "srecord", "platform", "capl", "tools")


def load(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    if not isinstance(entries, list):
        raise SystemExit("compile_db.py: %s holds no list of entries" % path)
    return entries


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def sources(entries, root):
    root = os.path.realpath(root)
    found = set()
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        relative = os.path.relpath(path, root)
        if relative.split(os.sep, 1)[0] in PROJECT_FOLDERS:
            found.add(relative)
    return sorted(found)


def without(entries, flags):
    result = []
    for entry in entries:
        kept = [a for a in arguments(entry) if a not in flags]
        entry = {key: value for key, value in entry.items() if key != "command"}
        entry["arguments"] = kept
        result.append(entry)
    return result


def main(argv):
    if len(argv) == 4 and argv[1] == "sources":
        for path in sources(load(argv[2]), argv[3]):
            print(path)
    elif len(argv) == 3 and argv[1] == "compiler":
        entries = load(argv[2])
        if not entries:
            raise SystemExit("compile_db.py: %s is empty" % argv[2])
        print(arguments(entries[0])[0])
    elif len(argv) >= 5 and argv[1] == "without":
        with open(argv[3], "w", encoding="utf-8") as f:
            json.dump(without(load(argv[2]), set(argv[4:])), f, indent=2)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
