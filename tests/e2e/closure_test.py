#!/usr/bin/env python3
"""The functions tarv-e2e recompiles for a chosen export are those whose code the export can
run: a kernel picked by a conditional branch, a function entered in its middle, an export of the
same library called through its PLT stub and one called through a GOT slot; not a function
nothing reaches, nor the stub sections.

usage: closure_test.py TARV_BIN_DIR FIXTURE.so NM
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "e2e"))

from e2e import elf_input, prepare  # noqa: E402
from e2e.failure import Failure  # noqa: E402


def symbols(nm, path):
    out = subprocess.run([nm, path], capture_output=True, text=True, check=True).stdout
    return {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines()) if len(f) == 3}


def main():
    bin_dir, fixture, nm = sys.argv[1:4]
    names = symbols(nm, fixture)
    elf = elf_input.read_checked(fixture)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="closure-test-") as tables:
        subprocess.run([os.path.join(bin_dir, "tarv-aot-scan"), fixture, tables], check=True, capture_output=True)
        functions_tsv = os.path.join(tables, "functions.tsv")
        chosen, _ = prepare.reached_functions(bin_dir, elf, functions_tsv, [names["dispatch"]])
        got = sorted(n for n, a in names.items() if a in chosen)
        want = sorted(["dispatch", "kernel_fast", "shared_tail", "helper", "via_got"])
        if len(got) != len(chosen) or got != want:
            print(f"FAIL closure of dispatch: {got} ({len(chosen)} functions), want {want}")
            failures += 1
        try:
            prepare.reached_functions(bin_dir, elf, functions_tsv, [0x7fff0000])
            print("FAIL an entry outside the code is refused")
            failures += 1
        except Failure as f:
            if "outside the code" not in str(f):
                print(f"FAIL an entry outside the code: {f}")
                failures += 1
    print("closure_test: " + (f"{failures} failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
