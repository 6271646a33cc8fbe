#!/usr/bin/env python3
"""Writes the offsets of the functions that exported SYMBOLs can reach through direct calls
(calls.tsv, transitively), one per line, for tarv-aot-recomp's @ list: a small library that still
runs those exports in C from end to end. A call to a PLT stub of a function the library defines
itself (an exported function called through its own GOT) continues at that function.

With --recomp (the tarv-aot-recomp command) it also follows the tail jumps that the generated C
makes, repeatedly, and gives each jump into the middle of a function (hand-written assembly enters
a neighbour past its first instructions) a row of its own in functions_and_entries.tsv beside OUT.

usage: callee_set.py [--recomp "TOOL"] NM ELF FUNCTIONS_TSV CALLS_TSV OUT SYMBOL..."""
import bisect
import os
import re
import shutil
import struct
import subprocess
import sys


def exported(nm: str, elf: str) -> dict:
    out = {}
    lines = subprocess.run([nm, "-D", "--defined-only", elf], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWi":
            out[parts[2].split("@")[0]] = int(parts[0], 16)
    return out


def plt_stubs(elf: str) -> tuple:
    """Every PLT stub's address, and for stubs of functions the library defines itself, the
    stub's address -> that definition."""
    data = open(elf, "rb").read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx][4]

    def name(sec):
        end = data.index(b"\0", names + sec[0])
        return data[names + sec[0]:end].decode()

    by_name = {name(sec): sec for sec in sections}
    dynsym = by_name.get(".dynsym")
    relocs = [by_name[n] for n in (".rela.plt", ".rela.dyn") if n in by_name]
    if not dynsym:
        return {}, set()
    slot_value = {}
    for at in (a for r in relocs for a in range(r[4], r[4] + r[5], 24)):
        offset, info, _ = struct.unpack_from("<QQq", data, at)
        if info & 0xffffffff not in (6, 7):  # R_X86_64_GLOB_DAT (.plt.got), R_X86_64_JUMP_SLOT
            continue
        _, _, _, shndx, value, _ = struct.unpack_from("<IBBHQQ", data, dynsym[4] + (info >> 32) * 24)
        if shndx != 0 and value:
            slot_value[offset] = value
    out, every = {}, set()
    for stubs in (by_name.get(".plt.sec"), by_name.get(".plt"), by_name.get(".plt.got")):
        if not stubs:
            continue
        addr, off, size, step = stubs[3], stubs[4], stubs[5], stubs[9] if stubs[9] in (8, 16) else 16
        for stub in range(0, size, step):
            # jmp *disp32(%rip), after an endbr64 and a bnd prefix where the stubs have them
            at = data.find(b"\xff\x25", off + stub, off + stub + step)
            if at < 0:
                continue
            disp, = struct.unpack_from("<i", data, at + 2)
            slot = addr + (at - off) + 6 + disp
            every.add(addr + stub)
            if slot in slot_value:
                out[addr + stub] = slot_value[slot]
    return out, every


def rows(path: str) -> list:
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f.readlines()[1:] if line.strip()]


TAIL = re.compile(r"c->rip = B \+ 0x([0-9a-f]+)ull; if \(r\[RSP\] == entry_rsp\) rc->tail\(c\)")


def tail_targets(recomp: list, elf: str, functions_tsv: str, chosen: set, work: str) -> set:
    """Where the chosen functions' C leaves by a tail jump: their own tail calls and the jumps
    into the middle of another function that hand-written assembly makes."""
    out_dir = os.path.join(work, "tails")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    listing = os.path.join(work, "tails.txt")
    with open(listing, "w") as f:
        f.writelines(f"{a:#x}\n" for a in sorted(chosen))
    subprocess.run(recomp + [elf, functions_tsv, os.path.join(out_dir, "rc.c"), "@" + listing], check=True,
                   capture_output=True)
    found = set()
    for name in os.listdir(out_dir):
        with open(os.path.join(out_dir, name)) as f:
            found.update(int(m, 16) for m in TAIL.findall(f.read()))
    shutil.rmtree(out_dir)
    return found


def main() -> int:
    args = sys.argv[1:]
    recomp = []
    if args[:1] == ["--recomp"]:
        recomp = args[1].split()
        args = args[2:]
    if len(args) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    nm, elf, functions_tsv, calls_tsv, out = args[:5]
    symbols = exported(nm, elf)
    sizes = {int(r[0], 16): int(r[1]) for r in rows(functions_tsv)}
    functions = set(sizes)
    callees = {}
    for caller, callee in ((int(a, 16), int(b, 16)) for a, b in rows(calls_tsv)):
        callees.setdefault(caller, set()).add(callee)
    stubs, every_stub = plt_stubs(elf)
    for stub, target in stubs.items():
        callees.setdefault(stub, set()).add(target)
        functions.add(stub)
    todo = []
    for name in args[5:]:
        if name not in symbols:
            print(f"{elf}: no exported function {name}", file=sys.stderr)
            return 1
        todo.append(symbols[name])
    starts = sorted(sizes)
    entries = {}  # entries into the middle of a function: offset -> bytes to that function's end
    seen = set()
    work = os.path.dirname(os.path.abspath(out))
    tsv = functions_tsv
    for _ in range(8):
        while todo:
            f = todo.pop()
            if f in seen or f not in functions:
                continue
            seen.add(f)
            todo.extend(callees.get(f, ()))
        if not recomp:
            break
        for t in tail_targets(recomp, elf, tsv, {a for a in seen if a not in stubs}, work) - seen:
            if t in functions:
                todo.append(t)
                continue
            if t in stubs:
                todo.append(stubs[t])
                continue
            if t in every_stub:  # an import: host code
                continue
            k = bisect.bisect_right(starts, t) - 1
            if k >= 0 and t < starts[k] + sizes[starts[k]]:
                entries[t] = starts[k] + sizes[starts[k]] - t
                functions.add(t)
                todo.append(t)
        if not todo:
            break
        tsv = os.path.join(work, "functions_and_entries.tsv")
        write_functions(functions_tsv, entries, tsv)
    write_functions(functions_tsv, entries, os.path.join(work, "functions_and_entries.tsv"))
    with open(out, "w") as f:
        f.writelines(f"{a:#x}\n" for a in sorted(seen) if a not in stubs)
    return 0


def write_functions(functions_tsv: str, entries: dict, path: str) -> None:
    """functions.tsv with a row for each entry into the middle of a function."""
    with open(functions_tsv) as f:
        lines = f.readlines()
    listed = {int(line.split("\t")[0], 16) for line in lines[1:] if line.strip()}
    rows_out = [(int(line.split("\t")[0], 16), line) for line in lines[1:] if line.strip()]
    rows_out += [(a, f"{a:#x}\t{n}\t0\t0\n") for a, n in entries.items() if a not in listed]
    with open(path, "w") as f:
        f.write(lines[0])
        f.writelines(line for _, line in sorted(rows_out))


if __name__ == "__main__":
    sys.exit(main())
