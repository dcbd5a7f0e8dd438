#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES.txt against the build (scripts/test.d/26-package):

    notices_check.py NOTICES ROOT BINARY...

For each shipped BINARY (win32/CAPL_Tavrel.dll, as the zip names it), the files
from outside the project (ROOT) that went into it: the archive members and
start-up objects of its link map (<name>.map beside it in ROOT/build/<preset>), and the
headers that its own objects were compiled with (ninja's record of them, in
ROOT/build/<preset>). Each belongs to a Debian package (dpkg -S); the package
must be named on the "Debian packages:" line of a notice in NOTICES, and the
binary's line at the top of NOTICES ("win32\\CAPL_Tavrel.dll   A; B") must list
that notice. Prints one line a binary; exits 1 with the reason at the first
fault.
"""
import os
import re
import subprocess
import sys


class Fault(Exception):
    pass


# The sections of a GNU ld map that follow the list of archive members.
_AFTER_MEMBERS = re.compile(r"^(Discarded input sections|Allocating common symbols|Memory Configuration)")


def map_inputs(text):
    """From a link map: (files linked in from elsewhere, the project's objects).
    The first are archives whose members were taken and start-up objects
    named by absolute path; the second the relative .obj files of the build."""
    outside, objects = [], []
    in_members = False
    for line in text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if _AFTER_MEMBERS.match(line):
            in_members = False
        if in_members and line and not line[0].isspace():
            # libkernel32.a(libkernel32s01385.o): the archive.
            outside.append(line.split("(", 1)[0])
        fields = line.split()
        if len(fields) == 2 and fields[0] == "LOAD":
            path = fields[1]
            if path.startswith("/") and path.endswith(".o"):
                outside.append(path)
            elif not path.startswith("/") and path.endswith(".obj"):
                objects.append(path)
    return outside, objects


def archive_objects(build, archive):
    """The project's objects that ninja puts into one of its own archives."""
    result = subprocess.run(["ninja", "-t", "query", archive], cwd=build, capture_output=True, text=True)
    if result.returncode != 0:
        raise Fault("ninja -t query failed in %s: %s" % (build, result.stderr.strip()))
    return [line.strip() for line in result.stdout.splitlines()
            if line.startswith("    ") and line.strip().endswith(".obj")]


def ninja_headers(build, objects):
    """The files ninja recorded as dependencies of the objects (absolute paths)."""
    result = subprocess.run(["ninja", "-t", "deps", *objects], cwd=build, capture_output=True, text=True)
    if result.returncode != 0:
        raise Fault("ninja -t deps failed in %s: %s" % (build, result.stderr.strip()))
    return [line.strip() for line in result.stdout.splitlines() if line.startswith("    /")]


def owners(paths):
    """The Debian packages that hold the paths, without architecture."""
    result = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True)
    if result.returncode != 0:
        raise Fault("files that no Debian package holds, so no notice can be chosen: %s"
                    % " ".join(result.stderr.strip().splitlines()[:3]))
    packages = set()
    for line in result.stdout.splitlines():
        if line.startswith("diversion by "):
            continue
        listed = line.split(": /", 1)[0]
        packages.update(name.split(":", 1)[0] for name in listed.split(", "))
    return packages


def binary_line(text, windows_name):
    """The notices that the binary's line at the top lists ("MinGW-w64 runtime;
    GCC runtime libraries"), or None: the first line whose first word is the
    name."""
    for line in text.splitlines():
        fields = line.split(None, 1)
        if fields and fields[0] == windows_name:
            return [name.strip() for name in fields[1].split(";")] if len(fields) == 2 else []
    return None


def notice_names(text):
    """package -> the name of the first notice whose "Debian packages:" line
    names it (the line before that one)."""
    lines = text.splitlines()
    notice_of = {}
    for previous, line in zip([""] + lines, lines):
        if line.startswith("Debian packages: "):
            for package in line[len("Debian packages: "):].split(", "):
                notice_of.setdefault(package.strip(), previous.strip())
    return notice_of


def linked_packages(root, binary):
    preset, name = binary.split("/", 1)
    build = os.path.join(root, "build", preset)
    # The map lies beside the binary, in the build's folder of its target
    # (the newest, should an older build have left one elsewhere).
    wanted = os.path.basename(name) + ".map"
    found = [os.path.join(folder, wanted) for folder, _, names in os.walk(build) if wanted in names]
    map_path = max(found, key=os.path.getmtime) if found else os.path.join(build, wanted)
    if not os.path.isfile(map_path):
        raise Fault("no link map %s for %s" % (map_path, binary))
    with open(map_path, encoding="utf-8", errors="replace") as f:
        outside, objects = map_inputs(f.read())
    # The project's own archives (a relative path: its build's) hold its objects.
    for archive in [path for path in outside if not os.path.isabs(path)]:
        outside.remove(archive)
        objects += archive_objects(build, archive)
    if not objects:
        raise Fault("%s lists no object of the project" % map_path)
    files = set()
    for path in outside + ninja_headers(build, objects):
        real = os.path.realpath(path)
        if not os.path.exists(real):
            raise Fault("%s: %s, named by its build, does not exist" % (binary, path))
        files.add(real)
    root = os.path.realpath(root) + os.sep
    files = sorted(path for path in files if not path.startswith(root))
    if not files:
        raise Fault("%s: no file from outside the project found in its build" % binary)
    packages = owners(files)
    if not packages:
        raise Fault("%s: no Debian package found for what it links in" % binary)
    return sorted(packages)


def check(notices_text, root, binaries):
    notice_of = notice_names(notices_text)
    checked = 0
    for binary in binaries:
        windows_name = binary.replace("/", "\\")
        listed = binary_line(notices_text, windows_name)
        if not listed:
            raise Fault("THIRD-PARTY-NOTICES.txt has no line for %s" % windows_name)
        names = []
        for package in linked_packages(root, binary):
            name = notice_of.get(package)
            if name is None:
                raise Fault("%s links in code of the Debian package %s, which no notice in "
                            "THIRD-PARTY-NOTICES.txt names" % (binary, package))
            if name not in listed:
                raise Fault("%s links in %s (%s), but its line in THIRD-PARTY-NOTICES.txt lists: %s"
                            % (binary, name, package, "; ".join(listed)))
            names.append((package, name))
            checked += 1
        print("package: %s: %s: in the notices %s" % (
            binary, " ".join(package for package, _ in names),
            " ".join('"%s"' % name for name in sorted(set(name for _, name in names)))))
    if checked == 0:
        raise Fault("no linked library checked against THIRD-PARTY-NOTICES.txt")


def main(argv):
    if len(argv) < 4:
        sys.stderr.write("usage: notices_check.py NOTICES ROOT BINARY...\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    try:
        check(text, argv[2], argv[3:])
    except Fault as fault:
        print("notices_check.py: %s" % fault, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
