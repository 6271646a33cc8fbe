#!/usr/bin/env python3
"""Bad input to tarv-e2e: each case must end with status 1 and one line on standard error that
names the file (or the missing program) and the problem, never a traceback; a wrong command
line ends with the usage and status 2.

usage: bad_input_test.py TARV_E2E NATIVE_BIN
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

ZLIB = "/usr/lib/x86_64-linux-gnu/libz.so.1"
ARM64_ZLIB = "/usr/lib/aarch64-linux-gnu/libz.so.1"
PT_GNU_EH_FRAME = 0x6474E550


def zlib_bytes():
    with open(ZLIB, "rb") as f:
        return bytearray(f.read())


def without_eh_frame_header(data):
    """zlib with its PT_GNU_EH_FRAME program header turned into PT_NULL."""
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for i in range(phnum):
        at = phoff + i * phentsize
        if struct.unpack_from("<I", data, at)[0] == PT_GNU_EH_FRAME:
            struct.pack_into("<I", data, at, 0)
    return data


def as_32_bit(data):
    data[4] = 1  # EI_CLASS: ELFCLASS32
    return data


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def cases(folder):
    """(name, extra arguments, environment changes, text the last line must contain, status)."""
    text = write(folder, "notes.txt", b"not a library\n")
    elf32 = write(folder, "lib32.so", as_32_bit(zlib_bytes()))
    no_eh = write(folder, "libz-no-eh.so", without_eh_frame_header(zlib_bytes()))
    truncated = write(folder, "libz-truncated.so", zlib_bytes()[:40000])
    table = [
        ("a text file", ["--lib", text], {}, f"{text}: not an ELF file"),
        ("a 32-bit ELF", ["--lib", elf32], {}, f"{elf32}: a 32-bit ELF file"),
        ("no PT_GNU_EH_FRAME", ["--lib", no_eh], {}, f"{no_eh}: no PT_GNU_EH_FRAME segment"),
        ("a truncated libz.so.1", ["--lib", truncated], {}, f"{truncated}: truncated"),
        ("a missing file", ["--lib", os.path.join(folder, "absent.so")], {}, "No such file or directory"),
        ("an unknown function", ["--lib", ZLIB, "--functions", "crc32,deflate_everything"], {},
         f"{ZLIB}: deflate_everything is not in the call catalogue"),
        ("a function the library does not export", ["--lib", ZLIB, "--functions", "SHA256"], {},
         f"{ZLIB}: SHA256 is not exported"),
        ("no cross compiler", ["--lib", ZLIB, "--hosts", "aarch64"],
         {"CROSS_CC": "aarch64-linux-gnu-gcc-absent"}, "aarch64-linux-gnu-gcc-absent: not found on PATH"),
    ]
    table = [case + (1,) for case in table]
    table.append(("a wrong command line", ["--lib"], {}, "tarv-e2e: error: argument --lib: expected one argument", 2))
    if os.path.exists(ARM64_ZLIB):
        table.insert(2, ("an aarch64 ELF", ["--lib", ARM64_ZLIB], {}, f"{ARM64_ZLIB}: an ELF file for aarch64", 1))
    return table


def main(tarv_e2e, native_bin):
    folder = tempfile.mkdtemp(prefix="tarv-e2e-bad-")
    failures = 0
    try:
        for name, argv, env_changes, expected, want_status in cases(folder):
            env = dict(os.environ, **env_changes)
            # The aarch64 programs need not exist: the cross-compiler case names them as present.
            command = [sys.executable, tarv_e2e, "--native-bin", native_bin, "--aarch64-bin", native_bin,
                       "--work", os.path.join(folder, "work")] + argv
            done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
            lines = done.stderr.splitlines()
            # A wrong command line shows the usage above its one-line complaint.
            shape = len(lines) == 1 if want_status == 1 else bool(lines) and lines[0].startswith("usage:")
            ok = done.returncode == want_status and shape and lines and expected in lines[-1] and \
                "Traceback" not in done.stdout + done.stderr
            print(f"{'ok  ' if ok else 'FAIL'} {name}: status {done.returncode}: {' | '.join(lines)}")
            if not ok:
                failures += 1
                print(f"     wanted status {want_status} and a last line containing {expected!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{failures} of the bad inputs handled wrongly" if failures else "every bad input: one line, status 1")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
