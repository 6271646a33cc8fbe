#!/usr/bin/env python3
"""tarv-e2e's check of imports.tsv against zlib's own stubs and relocations: the file that
tarv-run imports writes passes, and each way a file can be wrong is caught with its reason.

usage: imports_check_test.py TARV_RUN
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "e2e"))

from e2e import elf_input  # noqa: E402
from e2e.failure import Failure  # noqa: E402

ZLIB = "/usr/lib/x86_64-linux-gnu/libz.so.1"


def variants(lines):
    """(name, lines of a wrong file, text the failure must contain)."""
    first_address, first_name = lines[0].split("\t")
    return [
        ("a header line", ["address\tname"] + lines, "is not ADDRESS<tab>NAME"),
        ("a missing stub", lines[1:], f"no line for the stub at 0x{first_address}"),
        ("lines out of order", [lines[1], lines[0]] + lines[2:], "not sorted by address"),
        ("a versioned name", [f"{first_address}\t{first_name}@GLIBC_2.2.5"] + lines[1:], "without a version"),
        ("a 0x prefix", [f"0x{first_address}\t{first_name}"] + lines[1:], "lower-case hexadecimal"),
        ("the self-bound crc32_z stub listed", sorted(lines + [self_bound_line()], key=lambda x: int(x.split()[0], 16)),
         "is not an import stub"),
    ]


def self_bound_line():
    """zlib calls its own crc32_z through a PLT stub whose slot relocates a defined symbol."""
    out = subprocess.run(["objdump", "-d", "-j", ".plt", "-j", ".plt.sec", ZLIB], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.endswith("<crc32_z@plt>:"):
            return f"{int(line.split()[0], 16):x}\tcrc32_z"
    sys.exit("imports_check_test.py: no crc32_z@plt stub in zlib")


def main(tarv_run):
    if not os.path.exists(ZLIB):
        print("skipped: no x86-64 zlib")
        return 0
    elf = elf_input.read_checked(ZLIB)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "imports.tsv")
        subprocess.run([tarv_run, "imports", ZLIB, path], check=True)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        count = elf_input.check_imports_tsv(elf, path)
        print(f"ok   tarv-run's imports.tsv: {count} stubs")
        for name, wrong, expected in variants(lines):
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in wrong))
            try:
                elf_input.check_imports_tsv(elf, path)
                message = "accepted"
            except Failure as e:
                message = str(e)
            ok = expected in message
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: {message}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(sys.argv[1]))
