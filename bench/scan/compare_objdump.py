#!/usr/bin/env python3
"""Times tarv-aot-scan against `objdump -d --no-show-raw-insn` on the same files in the same
run: wall and CPU time, peak resident memory of each child, and the speed ratio. Also prints
the scanner's cost per MB of code, which should stay flat from zlib to libLLVM. Ratios are
given for wall time and for CPU time (the steadier of the two on a loaded machine).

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


GNU_TIME = "/usr/bin/time"  # Debian package "time"


def run(cmd, keep_output):
    """Runs cmd; returns (wall s, cpu s, peak RSS MiB, status, first line of its output).
    Output not kept goes to /dev/null (objdump's gigabyte of text is not written to disk).
    The peak comes from GNU time when it is installed: a child forked from Python inherits
    Python's own peak across exec, which would hide the figure of a small run."""
    with tempfile.TemporaryFile() as out, open(os.devnull, "wb") as null, \
            tempfile.NamedTemporaryFile("r") as peak:
        timed = [GNU_TIME, "-q", "-o", peak.name, "-f", "%M"] + cmd if HAVE_GNU_TIME else cmd
        t0 = time.monotonic()
        p = subprocess.Popen(timed, stdout=out if keep_output else null, stderr=null)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
        out.seek(0)
        first = out.readline().decode(errors="replace")
        rss = int(peak.read().split()[-1]) / 1024.0 if HAVE_GNU_TIME else ru.ru_maxrss / 1024.0
    return wall, ru.ru_utime + ru.ru_stime, rss, os.waitstatus_to_exitcode(status), first


HAVE_GNU_TIME = os.access(GNU_TIME, os.X_OK)


def best(cmd, runs, keep_output=False):
    results = [run(cmd, keep_output) for _ in range(runs)]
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
    print(f"{'file':<18}{'size MB':>8}{'code MB':>8} | {'scan s':>7}{'cpu s':>7}{'MiB':>7}{'/file':>6}{'ns/B':>6}"
          f"{'ns/insn':>8} | {'objdump s':>9}{'cpu s':>7}{'MiB':>7} | {'wall':>6}{'cpu':>6}")
    if not HAVE_GNU_TIME:
        print(f"({GNU_TIME} absent: peak memory includes this script's own, about 14 MiB)")
    with tempfile.TemporaryDirectory() as out:
        for path in a.files:
            if not os.path.exists(path):
                print(f"{os.path.basename(path)}: absent, skipped")
                continue
            size = os.path.getsize(path) / 1e6
            code = code_bytes(path)
            scan = best([a.scanner, path, out], a.runs, keep_output=True)
            # The summary line: "N functions (...), I instructions, ..."
            insns = int(scan[4].split(", ")[1].split()[0]) if ", " in scan[4] else 0
            # objdump is the slow one: fewer runs on the big file keep the bench short.
            obj = best(["objdump", "-d", "--no-show-raw-insn", path], 1 if size > 50 else a.runs)
            scan_ns_per_byte = scan[0] * 1e9 / max(code, 1)
            scan_ns_per_insn = scan[0] * 1e9 / max(insns, 1)
            print(f"{os.path.basename(path):<18}{size:8.1f}{code / 1e6:8.1f} |"
                  f" {scan[0]:7.3f}{scan[1]:7.3f}{scan[2]:7.0f}{scan[2] * 1048576 / (size * 1e6):6.2f}"
                  f"{scan_ns_per_byte:6.1f}{scan_ns_per_insn:8.1f} |"
                  f" {obj[0]:9.3f}{obj[1]:7.2f}{obj[2]:7.0f} |"
                  f" {obj[0] / scan[0]:5.1f}x{obj[1] / max(scan[1], 1e-3):5.1f}x")


if __name__ == "__main__":
    main()
