#!/usr/bin/env python3
"""Copies an x86-64 ELF with one byte of a function changed: the first byte equal to OLD among
the function's first 16 becomes NEW (a patched game function in miniature).

usage: patch_function.py NM ELF SYMBOL OLD NEW OUT
"""

import struct
import subprocess
import sys


def file_offset(data, vaddr):
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for i in range(phnum):
        kind, _, offset, seg_vaddr, _, filesz, _, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if kind == 1 and seg_vaddr <= vaddr < seg_vaddr + filesz:
            return offset + vaddr - seg_vaddr
    sys.exit(f"patch_function.py: {vaddr:#x} is in no loadable segment")


def main(nm, elf, symbol, old, new, out):
    listing = subprocess.run([nm, "-D", "--defined-only", elf], capture_output=True, text=True, check=True).stdout
    address = next((int(f[0], 16) for f in (line.split() for line in listing.splitlines()) if f[-1] == symbol), None)
    if address is None:
        sys.exit(f"patch_function.py: {elf} does not export {symbol}")
    data = bytearray(open(elf, "rb").read())
    start = file_offset(data, address)
    at = data.find(bytes([int(old, 0)]), start, start + 16)
    if at < 0:
        sys.exit(f"patch_function.py: no byte {old} in the first 16 bytes of {symbol}")
    data[at] = int(new, 0)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(*sys.argv[1:])
