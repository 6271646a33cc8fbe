#!/usr/bin/env python3
"""Times tarv-aot-scan against `objdump -d --no-show-raw-insn` on the same files in the same
run: wall and CPU time, peak resident memory of each child, and the speed ratio. Also prints
the scanner's cost per MB of code, which should stay flat from zlib to libLLVM.

usage: scan_compare_objdump.py [--scanner PATH] [--runs N] [FILE...]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

DEFAULT_FILES = [
    "/usr/lib/x86_64-linux-gnu/libz.so.1",
    "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
    "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1",
]


def run(cmd):
    """Runs cmd; returns (wall s, cpu s, peak RSS MiB, status, first line of its output)."""
    with tempfile.TemporaryFile() as out, open(os.devnull, "wb") as null:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=out, stderr=null)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
        out.seek(0)
        first = out.readline().decode(errors="replace")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status), first


def best(cmd, runs):
    results = [run(cmd) for _ in range(runs)]
    for r in results:
        if r[3] != 0:
            sys.exit(f"{cmd[0]} failed with status {r[3]}")
    return min(results, key=lambda r: r[0])


def code_bytes(path):
    """Size of the last executable LOAD segment's file data, as readelf lists it."""
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    size = 0
    for line in out.splitlines():
        t = line.split()
        if t and t[0] == "LOAD" and "E" in "".join(t[6:-1]):
            size = int(t[4], 16)
    return size


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--scanner", default=os.path.join(here, "tarv-aot-scan"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("files", nargs="*", default=DEFAULT_FILES)
    a = ap.parse_args()
    print(f"{'file':<18}{'size MB':>8}{'code MB':>8} | {'scan s':>7}{'cpu s':>7}{'MiB':>7}{'ns/B':>6}"
          f"{'ns/insn':>8} | {'objdump s':>9}{'MiB':>7} | {'ratio':>6}")
    with tempfile.TemporaryDirectory() as out:
        for path in a.files:
            if not os.path.exists(path):
                print(f"{os.path.basename(path)}: absent, skipped")
                continue
            size = os.path.getsize(path) / 1e6
            code = code_bytes(path)
            scan = best([a.scanner, path, out], a.runs)
            # The summary line: "N functions (...), I instructions, ..."
            insns = int(scan[4].split(", ")[1].split()[0]) if ", " in scan[4] else 0
            # objdump is the slow one: fewer runs on the big file keep the bench short.
            obj = best(["objdump", "-d", "--no-show-raw-insn", path], 1 if size > 50 else a.runs)
            print(f"{os.path.basename(path):<18}{size:8.1f}{code / 1e6:8.1f} | {scan[0]:7.3f}{scan[1]:7.3f}"
                  f"{scan[2]:7.0f}{scan[0] * 1e9 / max(code, 1):6.1f}{scan[0] * 1e9 / max(insns, 1):8.1f} |"
                  f" {obj[0]:9.3f}{obj[2]:7.0f} |"
                  f" {obj[0] / scan[0]:5.1f}x")


if __name__ == "__main__":
    main()
