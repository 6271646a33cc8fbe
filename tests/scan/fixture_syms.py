#!/usr/bin/env python3
"""Writes a C++ header with the address of every symbol of a fixture ELF, as nm lists them."""
import argparse
import re
import subprocess

ap = argparse.ArgumentParser()
ap.add_argument("--nm", default="nm")
ap.add_argument("elf")
ap.add_argument("name")
ap.add_argument("out")
a = ap.parse_args()

lines = subprocess.run([a.nm, a.elf], check=True, capture_output=True, text=True).stdout.splitlines()
rows = []
for line in lines:
    parts = line.split()
    if len(parts) == 3 and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", parts[2]):
        rows.append(f"constexpr uint64_t {parts[2]} = 0x{parts[0]};")
with open(a.out, "w") as f:
    f.write("// Generated from %s by fixture_syms.py.\n#pragma once\n#include <cstdint>\n" % a.elf)
    f.write("namespace %s {\n%s\n}  // namespace %s\n" % (a.name, "\n".join(sorted(rows)), a.name))
