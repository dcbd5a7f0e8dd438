#!/usr/bin/env python3
"""The CAPL test host's cases on one DLL under Wine, or on the Linux .so, one
CTest test a case (tests/CMakeLists.txt, label "host"; the win32-tests and
win64-tests builds run them on the shipped DLL of dist/, the linux build on
its .so):

    host_cases.py [--emulator WINE_RUN] --host CAPL_HOST --dll LIBRARY
                  --scratch DIR --inputs DIR CASE

  check              the host's check (table, calling convention, fresh state)
  mapped             the DLL's table as CANoe's CAPL compiler reads it, the DLL
                     mapped without running any of its code, at its preferred
                     base and at another (Windows only)
  end-to-end-NAME    multi-block files made by srec_cat (s1, s2, s3-crlf), which
                     the host parses as a CAPL script would; each block file in
                     ..\\Temp holds what srec_cat -binary gives for its range
  devices            COM1.s19, AUX.s19, NUL.s19, nul.S19 (which Windows opens
                     whatever the extension): -400 at once; on Linux a FIFO,
                     /dev/null and /dev/zero by a symbolic link
                     named .s19
  input-links        a block file that is the input, by a hard or a symbolic
                     link: -500, the input as it was
  earlier-block-links  a block file that is an earlier block's, by a hard or a
                     symbolic link: -500; by a hard link neither name is
                     written (the file has two), by a symbolic one (which
                     Wine follows) that block's file is written once
  victim-links       a block file that is a hard link to a file of the user's:
                     -500, that file as it was (Wine makes no symbolic link a
                     Windows program can see: it follows a POSIX one)
  two-processes      two hosts parse files of the same length and blocks but
                     other bytes into one ..\\Temp at once, 5 rounds: both
                     succeed, and every block file then holds one file's block
                     whole, all the same file's (the lock of ..\\Temp)
  large-block        a block of 2^31 - 148 bytes whose next record would pass
                     2^31 - 1: -600, the byte count as on Linux, block0.bin cut
                     from 3 GiB to match (on tmpfs; skipped, exit 77, without
                     2.5 GiB free there)
  loads              the DLL loaded and unloaded 1,000 times leaves no handle
                     open (a 32-bit DLL with the unwinder linked in left a
                     semaphore a load)
  out-of-memory      the DLL's malloc, calloc and realloc imports made to fail
                     from the N-th allocation of a parse on, for every N: each
                     parse -700, the host alive, the queries consistent

Every parse has a time limit, so one that waits on a device fails instead of
hanging. The program's output is read as Linux output by
scripts/lib/wine_output.py. Each case works in DIR/CASE, emptied first; the
inputs that take long to make (two-processes, large-block) are kept in the
--inputs folder, shared by both builds.
"""
import argparse
import filecmp
import hashlib
import os
import shutil
import signal
import subprocess
import sys

# Nothing written beside the sources (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from host_output import expected_text  # noqa: E402
from wine_output import as_linux_output  # noqa: E402

SKIPPED = 77


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def windows_path(path):
    """The Windows form of a path, on Wine's drive Z: (the Unix root)."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class Host:
    def __init__(self, emulator, host, dll):
        self.emulator = emulator
        self.host = host
        self.windows = emulator is not None
        self.dll = windows_path(dll) if self.windows else dll

    def command(self, *args):
        return ([self.emulator] if self.windows else []) + [self.host, *args]

    def run(self, cwd, *args, limit=60):
        """The host's exit status and its output (stdout, then stderr), read as
        Linux output. A run past the limit is killed with all it started."""
        process = subprocess.Popen(self.command(*args), cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise CaseFailed("capl_host %s did not end within %d seconds" % (" ".join(args), limit))
        text = (as_linux_output(out) + as_linux_output(err)).decode("utf-8", "backslashreplace")
        return process.returncode, text

    def parse(self, cwd, name, limit=60):
        return self.run(cwd, "parse", self.dll, name, limit=limit)[1]


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def srec_cat(*args, log, cwd=None):
    with open(log, "ab") as f:
        subprocess.run(["srec_cat", *args], check=True, stdout=f, stderr=f, cwd=cwd)


# ---- the cases ---------------------------------------------------------------------


def case_check(host, scratch, _inputs):
    status, text = host.run(scratch, "check", host.dll)
    check(status == 0, "capl_host check failed:\n" + text)
    print(text.strip().splitlines()[-1])


# srec_cat's output options, then (start, size) of each range.
END_TO_END = {
    "s1": (["-address-length=2"], [(0x0100, 3000), (0x8000, 300), (0xF000, 4096)]),
    "s2": (["-address-length=3", "-obs=250"], [(0x10000, 70000), (0x40000, 17), (0xFFFF00, 256)]),
    "s3-crlf": (["-address-length=4", "-CRLF", "-obs=16"],
                [(0x08000000, 100000), (0x80000000, 1), (0xFFFFE000, 4096)]),
}


def end_to_end(name):
    def case(host, scratch, _inputs):
        options, ranges = END_TO_END[name]
        work = fresh(os.path.join(scratch, "work"))
        log = os.path.join(scratch, "srec_cat.txt")
        command = []
        for index, (start, size) in enumerate(ranges):
            with open(os.path.join(work, "range%d.bin" % index), "wb") as f:
                f.write(os.urandom(size))
            command += ["range%d.bin" % index, "-binary", "-offset", str(start)]
        srec_cat(*command, "-o", "app.s19", "-Motorola", *options, log=log, cwd=work)
        expected = expected_text(len(ranges), ranges, sum(size for _, size in ranges))
        printed = host.parse(work, "app.s19")
        check(printed == expected, "the host printed\n%sexpected\n%s" % (printed, expected))
        for index, (start, size) in enumerate(ranges):
            extracted = os.path.join(scratch, "expected%d.bin" % index)
            srec_cat(os.path.join(work, "app.s19"), "-Motorola", "-crop", str(start), str(start + size),
                     "-offset", str(-start), "-o", extracted, "-binary", log=log)
            check(filecmp.cmp(extracted, os.path.join(scratch, "Temp", "block%d.bin" % index), shallow=False),
                  "../Temp/block%d.bin differs from srec_cat's bytes of 0x%X:%d" % (index, start, size))
        print("end to end %s: %d blocks as srec_cat extracts them" % (name, len(ranges)))
    return case


def case_devices(host, scratch, _inputs):
    work = fresh(os.path.join(scratch, "work"))
    fresh(os.path.join(scratch, "Temp"))
    if host.windows:
        names = ["COM1.s19", "AUX.s19", "NUL.s19", "nul.S19"]
    else:
        os.mkfifo(os.path.join(work, "fifo.s19"))
        names = ["fifo.s19"]
        for device in ["null", "zero"]:
            if os.path.exists("/dev/" + device):
                os.symlink("/dev/" + device, os.path.join(work, device + ".s19"))
                names.append(device + ".s19")
    for name in names:
        printed = host.parse(work, name)
        check(printed == "result -400\ntotal 0\n", "%s gave\n%sexpected result -400 at once" % (name, printed))
    print("%s give -400 at once" % ", ".join(names))


def link(kind, target, name):
    if os.path.lexists(name):
        os.remove(name)
    if kind == "hard":
        os.link(target, name)
    else:
        os.symlink(os.path.relpath(target, os.path.dirname(name)), name)


def case_input_links(host, scratch, _inputs):
    work = fresh(os.path.join(scratch, "work"))
    temp = fresh(os.path.join(scratch, "Temp"))
    # Two blocks of 8 and 4 bytes; block 1's file is the input.
    app = os.path.join(work, "app.s19")
    with open(app, "w") as f:
        f.write("S1071000010203044A\nS1071004050607083A\nS107100C0A0B0C0D0E\n")
    before = hashlib.sha256(read(app)).digest()
    for kind in ["hard", "symbolic"]:
        link(kind, app, os.path.join(temp, "block1.bin"))
        printed = host.parse(work, "app.s19")
        check(printed == "result -500\ntotal 12\n", "block file as a %s link to the input gave\n%s" % (kind, printed))
        check(hashlib.sha256(read(app)).digest() == before, "the input was changed through a %s link" % kind)
        check(read(os.path.join(temp, "block0.bin")) == bytes(range(1, 9)), "block0.bin differs")
    print("a block file that is the input gives -500, the input untouched")


def case_earlier_block_links(host, scratch, _inputs):
    work = fresh(os.path.join(scratch, "work"))
    temp = fresh(os.path.join(scratch, "Temp"))
    with open(os.path.join(work, "two.s19"), "w") as f:
        f.write("S1071000010203044A\nS1071100050607083A\n")
    # Block 0's file holds 8 bytes before. Linked by a hard link, it has two
    # names and is left with them; by a symbolic link, the parse cuts it to
    # its block's 4 bytes and leaves it so.
    with open(os.path.join(temp, "block0.bin"), "wb") as f:
        f.write(bytes(range(1, 9)))
    for kind, kept in [("hard", bytes(range(1, 9))), ("symbolic", bytes(range(1, 5)))]:
        link(kind, os.path.join(temp, "block0.bin"), os.path.join(temp, "block1.bin"))
        printed = host.parse(work, "two.s19")
        check(printed == "result -500\ntotal 8\n",
              "block file as a %s link to an earlier block gave\n%s" % (kind, printed))
        check(read(os.path.join(temp, "block0.bin")) == kept,
              "block0.bin differs after a %s link" % kind)
    print("a block file that is an earlier block's gives -500, that block's file untouched")


def case_victim_links(host, scratch, _inputs):
    work = fresh(os.path.join(scratch, "work"))
    temp = fresh(os.path.join(scratch, "Temp"))
    with open(os.path.join(work, "two.s19"), "w") as f:
        f.write("S1071000010203044A\nS1071100050607083A\n")
    victim = os.path.join(scratch, "victim.txt")
    with open(victim, "wb") as f:
        f.write(b"v" * 1354)
    link("hard", victim, os.path.join(temp, "block1.bin"))
    printed = host.parse(work, "two.s19")
    check(printed == "result -500\ntotal 8\n", "block file as a hard link to a file gave\n%s" % printed)
    check(read(victim) == b"v" * 1354, "the file behind the hard link was changed")
    check(read(os.path.join(temp, "block0.bin")) == bytes(range(1, 5)), "block0.bin differs")
    print("a block file that is a hard link to another file gives -500, that file untouched")


def two_processes_inputs(inputs):
    """Three blocks of 8 MiB each, random bytes, for a and b: made once."""
    folder = os.path.join(inputs, "two-processes")
    os.makedirs(folder, exist_ok=True)
    for name in ["a", "b"]:
        target = os.path.join(folder, name + ".s19")
        if os.path.exists(target) and os.path.getsize(target) > 0:
            continue
        command = []
        for index in range(3):
            block = os.path.join(folder, "%s%d.bin" % (name, index))
            with open(block, "wb") as f:
                f.write(os.urandom(8 << 20))
            command += [block, "-binary", "-offset", str(0x08000000 + index * 0x01000000)]
        srec_cat(*command, "-o", target + ".tmp", "-Motorola", "-address-length=4",
                 log=os.path.join(folder, "srec_cat.txt"))
        os.replace(target + ".tmp", target)
    return folder


def case_two_processes(host, scratch, inputs):
    folder = two_processes_inputs(inputs)
    sides = {}
    for name in ["a", "b"]:
        sides[name] = fresh(os.path.join(scratch, name))
        shutil.copyfile(os.path.join(folder, name + ".s19"), os.path.join(sides[name], "app.s19"))
    check(os.path.getsize(os.path.join(folder, "a.s19")) == os.path.getsize(os.path.join(folder, "b.s19")),
          "the two inputs differ in length")
    blocks = {name: [read(os.path.join(folder, "%s%d.bin" % (name, i))) for i in range(3)] for name in "ab"}
    mixed = 0
    for round_ in range(1, 6):
        running = {name: subprocess.Popen(host.command("parse", host.dll, "app.s19"), cwd=sides[name],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, start_new_session=True)
                   for name in "ab"}
        for name, process in running.items():
            try:
                out, _ = process.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                for other in running.values():
                    os.killpg(other.pid, signal.SIGKILL)
                raise CaseFailed("round %d: the parse of %s did not end within 120 seconds" % (round_, name))
            printed = as_linux_output(out).decode("utf-8", "backslashreplace")
            check(printed.startswith("result 3\n"), "round %d: the parse of %s gave\n%s" % (round_, name, printed))
        held = [read(os.path.join(scratch, "Temp", "block%d.bin" % i)) for i in range(3)]
        if held not in (blocks["a"], blocks["b"]):
            mixed += 1
    check(mixed == 0, "in %d of 5 rounds the block files were neither a's nor b's whole" % mixed)
    print("two hosts at once into one ..\\Temp, 5 rounds: each block file one parse's whole")


LARGE_BYTES = 2147483500  # 8,589,934 records of 250 bytes


def large_input(inputs):
    """8,589,934 records of the address alone, each padded to 250 bytes of
    0xFF, fill 2,147,483,500 bytes; 1,000 more follow. Made once."""
    target = os.path.join(inputs, "large-block.s19")
    if not os.path.exists(target):
        with open(target + ".tmp", "w") as f:
            step = 100000
            for first in range(0, 8590934, step):
                f.write("".join("S3FF%08X\n" % (268435456 + i * 250)
                                for i in range(first, min(first + step, 8590934))))
        os.replace(target + ".tmp", target)
    return target


def case_large_block(host, scratch, inputs):
    shm = "/dev/shm"
    if not os.access(shm, os.W_OK) or shutil.disk_usage(shm).free < 2500 * 1024 * 1024:
        print("large block skipped: no 2.5 GiB free on /dev/shm")
        return SKIPPED
    source = large_input(inputs)
    root = os.path.join(shm, "tavrel-large-%d" % os.getpid())
    try:
        work = fresh(os.path.join(root, "work"))
        temp = fresh(os.path.join(root, "Temp"))
        os.symlink(source, os.path.join(work, "app.s19"))
        block = os.path.join(temp, "block0.bin")
        with open(block, "wb") as f:
            f.truncate(3 << 30)
        printed = host.parse(work, "app.s19", limit=300)
        size = os.path.getsize(block)
        with open(block, "rb") as f:
            head = f.read(1 << 20)
            f.seek(-(1 << 20), os.SEEK_END)
            tail = f.read()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    check(printed == "result -600\ntotal %d\n" % LARGE_BYTES, "a block past 2^31 - 1 bytes gave\n" + printed)
    ends = head == b"\xff" * len(head) and tail == b"\xff" * len(tail)
    check(size == LARGE_BYTES and ends,
          "block0.bin holds %d bytes (0xFF at both ends: %s), expected %d" % (size, ends, LARGE_BYTES))
    print("a block past 2^31 - 1 bytes stops with -600 at 2,147,483,500 bytes, block0.bin cut to match")


def case_mapped(host, scratch, _inputs):
    if not host.windows:
        print("mapped: a shared object has no load that runs none of its code")
        return SKIPPED
    status, text = host.run(scratch, "mapped", host.dll)
    check(status == 0, "capl_host mapped failed:\n" + text)
    print(text.strip())


def case_loads(host, scratch, _inputs):
    status, text = host.run(scratch, "loads", host.dll, "1000")
    check(status == 0, "capl_host loads failed:\n" + text)
    check(text == "handles 0\n", "1,000 loads left handles open: " + text)
    print("1,000 loads and unloads: no handle left open")


def case_out_of_memory(host, scratch, _inputs):
    work = fresh(os.path.join(scratch, "work"))
    with open(os.path.join(work, "app.s19"), "w") as f:
        f.write("S1131000000102030405060708090A0B0C0D0E0F64\n"
                "S107200000010203D2\n")
    status, text = host.run(work, "out-of-memory", host.dll, "app.s19")
    check(status == 0, "capl_host out-of-memory failed:\n" + text)
    print(text.strip())


CASES = {
    "check": case_check,
    **{"end-to-end-" + name: end_to_end(name) for name in END_TO_END},
    "devices": case_devices,
    "input-links": case_input_links,
    "earlier-block-links": case_earlier_block_links,
    "victim-links": case_victim_links,
    "two-processes": case_two_processes,
    "large-block": case_large_block,
    "mapped": case_mapped,
    "loads": case_loads,
    "out-of-memory": case_out_of_memory,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--emulator")
    parser.add_argument("--host", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    options = parser.parse_args()
    # The programs run from the cases' own folders.
    for name in ("emulator", "host", "dll", "scratch", "inputs"):
        if getattr(options, name) is not None:
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if not os.path.isfile(options.dll):
        print("host_cases.py: no DLL %s (scripts/build makes dist/)" % options.dll, file=sys.stderr)
        return 1
    os.makedirs(options.inputs, exist_ok=True)
    scratch = fresh(os.path.join(options.scratch, options.case))
    try:
        status = CASES[options.case](Host(options.emulator, options.host, options.dll), scratch, options.inputs)
    except CaseFailed as failure:
        print("%s on %s: %s" % (options.case, options.dll, failure), file=sys.stderr)
        return 1
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
