#!/usr/bin/env python3
"""Attributes the ticks that jitprof recorded: to translated blocks (with the guest offset of each
in the library), to the stubs at the start of the code buffer, and to host functions (by the
symbols of the jitprof binary). With --disasm N the host code of the N hottest blocks is shown.

  bench/jitprof/jitprof_report.py out/jitprof [--binary build/aarch64/bin/jitprof] [--top 20] [--disasm 3]
"""
import argparse
import bisect
import collections
import os
import subprocess


def read_info(path):
    info = {}
    for line in open(path):
        key, value = line.split(None, 1)
        info[key] = value.strip()
    return info


def host_symbols(binary):
    out = subprocess.run(["aarch64-linux-gnu-nm", "-C", "--defined-only", binary],
                         capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            symbols.append((int(parts[0], 16), parts[2]))
    symbols.sort()
    return symbols


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--binary", default="build/aarch64/bin/jitprof")
    ap.add_argument("--top", type=int, default=20)
    ap.add_argument("--disasm", type=int, default=0)
    args = ap.parse_args()

    info = read_info(os.path.join(args.dir, "info.txt"))
    code_base, library = int(info["code"]), int(info["library"])
    code = open(os.path.join(args.dir, "code.bin"), "rb").read()
    blocks = sorted(tuple(int(x, 16) for x in line.split()) for line in open(os.path.join(args.dir, "map.txt")))
    starts = [b[0] for b in blocks]
    symbols = host_symbols(args.binary)
    addresses = [s[0] for s in symbols]
    main_static = next(a for a, name in symbols if name == "main")
    bias = int(info["main"]) - main_static

    by_block, by_place = collections.Counter(), collections.Counter()
    ticks = [int(line) for line in open(os.path.join(args.dir, "ticks.txt"))]
    for pc in ticks:
        i = bisect.bisect_right(starts, pc) - 1
        if i >= 0 and blocks[i][0] <= pc < blocks[i][1]:
            by_block[i] += 1
            by_place["translated blocks"] += 1
        elif code_base <= pc < code_base + len(code):
            by_place["stubs (offset %#x)" % (pc - code_base)] += 1
        else:
            k = bisect.bisect_right(addresses, pc - bias) - 1
            by_place["host: " + (symbols[k][1][:100] if k >= 0 else "?")] += 1
    total = max(len(ticks), 1)
    print("%d ticks (%s)" % (len(ticks), info.get("workload", "?")))
    for place, n in by_place.most_common(args.top):
        print("%6d %5.1f%%  %s" % (n, 100.0 * n / total, place))
    print("hottest blocks:")
    cumulative = 0
    for i, n in by_block.most_common(args.top):
        start, end, guest = blocks[i]
        cumulative += n
        print("%6d %5.1f%% (%5.1f%%)  guest %#x (library + %#x), %d host words" %
              (n, 100.0 * n / total, 100.0 * cumulative / total, guest, guest - library, (end - start) // 4))
    for i, _ in by_block.most_common(args.disasm):
        start, end, guest = blocks[i]
        print("\n--- block at library + %#x" % (guest - library))
        dump = subprocess.run(["aarch64-linux-gnu-objdump", "-D", "-b", "binary", "-m", "aarch64",
                               "--adjust-vma=%#x" % code_base, "--start-address=%#x" % start,
                               "--stop-address=%#x" % end, os.path.join(args.dir, "code.bin")],
                              capture_output=True, text=True, check=True).stdout
        print("\n".join(line for line in dump.splitlines()[7:]))


if __name__ == "__main__":
    main()
