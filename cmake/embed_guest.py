#!/usr/bin/env python3
"""Turns a flat x86-64 guest ELF (based at 0) into a C file with its bytes and symbols."""
import argparse
import subprocess
import sys
import tempfile
import os


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--objcopy", default="objcopy")
    ap.add_argument("--nm", default="nm")
    ap.add_argument("elf")
    ap.add_argument("name")
    ap.add_argument("out")
    a = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "image.bin")
        subprocess.run([a.objcopy, "-O", "binary", a.elf, raw], check=True)
        with open(raw, "rb") as f:
            image = f.read()
    nm = subprocess.run([a.nm, "--defined-only", "-S", a.elf], check=True,
                        capture_output=True, text=True).stdout
    syms = []
    mem_size = len(image)
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 4:
            addr, size, kind, name = parts
        elif len(parts) == 3:
            addr, kind, name = parts
            size = "0"
        else:
            continue
        if name == "_end":
            mem_size = max(mem_size, int(addr, 16))
        if kind.upper() not in "TDRB" or name.startswith(("_", ".")):
            continue
        syms.append((name, int(addr, 16), int(size, 16)))
    syms.sort(key=lambda s: s[1])

    n = a.name
    with open(a.out, "w") as out:
        out.write('#include "guest_image.h"\n')
        out.write(f"const unsigned char {n}_image[{max(len(image), 1)}] __attribute__((aligned(64))) = {{\n")
        for i in range(0, len(image), 16):
            out.write("  " + ", ".join(f"0x{b:02x}" for b in image[i:i + 16]) + ",\n")
        if not image:
            out.write("  0\n")
        out.write("};\n")
        out.write(f"const unsigned long {n}_image_size = {len(image)}UL;\n")
        out.write(f"const unsigned long {n}_mem_size = {mem_size}UL;\n")
        out.write(f"const TarvGuestSym {n}_syms[{max(len(syms), 1)}] = {{\n")
        for name, addr, size in syms:
            out.write(f'  {{"{name}", {addr}UL, {size}UL}},\n')
        if not syms:
            out.write('  {"", 0, 0}\n')
        out.write("};\n")
        out.write(f"const unsigned long {n}_sym_count = {len(syms)}UL;\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
