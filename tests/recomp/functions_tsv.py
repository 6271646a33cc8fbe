#!/usr/bin/env python3
"""Writes a functions.tsv for a guest fixture ELF from its sized function symbols (the fixtures
carry no unwind tables for the scanner to read)."""
import subprocess
import sys


def main() -> int:
    nm, elf, out = sys.argv[1:4]
    rows = []
    for line in subprocess.run([nm, "--defined-only", "-S", elf], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "Tt" and int(parts[1], 16):
            rows.append((int(parts[0], 16), int(parts[1], 16)))
    rows.sort()
    with open(out, "w") as f:
        f.write("address\tsize\tinstructions\tundecodable\n")
        for a, s in rows:
            f.write(f"{a:#x}\t{s}\t0\t0\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
