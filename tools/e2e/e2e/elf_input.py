"""Reading the input library: the checks that it is a shared object the pipeline can take, and
the import stubs its section headers and relocations describe."""

import os
import struct

from .failure import Failure, file_problem

PT_LOAD, PT_DYNAMIC, PT_GNU_EH_FRAME = 1, 2, 0x6474E550
ET_NAMES = {0: "no file type", 1: "a relocatable object (ET_REL)", 2: "an executable (ET_EXEC)", 4: "a core file"}
MACHINES = {3: "i386", 8: "mips", 20: "powerpc", 21: "powerpc64", 22: "s390", 40: "arm", 183: "aarch64",
            243: "riscv"}
EM_X86_64 = 62


class Elf:
    def __init__(self, path, data):
        self.path = path
        self.data = data
        (self.type, self.machine, _, _, self.phoff, self.shoff, _, _, self.phentsize, self.phnum,
         self.shentsize, self.shnum, self.shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)

    def segments(self):
        for i in range(self.phnum):
            yield struct.unpack_from("<IIQQQQQQ", self.data, self.phoff + i * self.phentsize)

    def sections(self):
        """(name, type, addr, offset, size, link, entsize) for every section."""
        raw = [struct.unpack_from("<IIQQQQIIQQ", self.data, self.shoff + i * self.shentsize)
               for i in range(self.shnum)]
        names = raw[self.shstrndx] if self.shstrndx < len(raw) else None
        for name, kind, _, addr, offset, size, link, _, _, entsize in raw:
            text = self.string(names[4], names[5], name) if names else ""
            yield text, kind, addr, offset, size, link, entsize

    def string(self, table_offset, table_size, index):
        if index >= table_size:
            return ""
        end = self.data.find(b"\0", table_offset + index, table_offset + table_size)
        if end < 0:
            end = table_offset + table_size
        return self.data[table_offset + index:end].decode("utf-8", "replace")


def read_checked(path):
    """The library as an Elf when it is a readable ELF64 little-endian x86-64 ET_DYN with
    PT_DYNAMIC and PT_GNU_EH_FRAME whose headers and segments lie inside the file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise file_problem(path, e.strerror or str(e))
    if os.path.isdir(path):
        raise file_problem(path, "is a directory")
    if len(data) < 64 or data[:4] != b"\x7fELF":
        raise file_problem(path, "not an ELF file")
    if data[4] != 2:
        raise file_problem(path, "a 32-bit ELF file; the guest code must be ELF64 x86-64")
    if data[5] != 1:
        raise file_problem(path, "a big-endian ELF file; the guest code must be little-endian x86-64")
    elf = Elf(path, data)
    if elf.machine != EM_X86_64:
        name = MACHINES.get(elf.machine, f"machine {elf.machine}")
        raise file_problem(path, f"an ELF file for {name}, not x86-64")
    if elf.type != 3:
        raise file_problem(path, f"{ET_NAMES.get(elf.type, f'ELF type {elf.type}')}, not a shared object (ET_DYN)")
    check_extent(elf)
    kinds = {seg[0] for seg in elf.segments()}
    if PT_DYNAMIC not in kinds:
        raise file_problem(path, "no PT_DYNAMIC segment: not a dynamically linked shared object")
    if PT_GNU_EH_FRAME not in kinds:
        raise file_problem(path, "no PT_GNU_EH_FRAME segment: the scanner finds functions through the unwind tables")
    return elf


def check_extent(elf):
    size = len(elf.data)

    def truncated(what, end):
        return file_problem(elf.path, f"truncated: {what} ends at byte {end}, the file has {size}")

    if elf.phentsize != 56 or elf.phnum == 0:
        raise file_problem(elf.path, "no usable program headers")
    end = elf.phoff + elf.phnum * elf.phentsize
    if end > size:
        raise truncated("the program header table", end)
    for kind, _, offset, _, _, filesz, _, _ in elf.segments():
        if kind == PT_LOAD and offset + filesz > size:
            raise truncated(f"the loadable segment at file offset {offset:#x}", offset + filesz)
    if elf.shoff:
        end = elf.shoff + elf.shnum * elf.shentsize
        if elf.shentsize != 64 or end > size:
            raise truncated("the section header table", end)


# ---- import stubs --------------------------------------------------------------------------------

R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT = 6, 7
SHT_RELA, SHT_NOBITS = 4, 8
STB_WEAK = 2
STUB_SECTIONS = (".plt", ".plt.sec", ".plt.got")


def slot_symbols(elf, sections):
    """Slot address -> (symbol name, imported) for JUMP_SLOT and GLOB_DAT relocations; imported
    when the symbol is undefined here or weak."""
    by_index = list(sections)
    slots = {}
    for _, kind, _, offset, size, link, _ in by_index:
        if kind != SHT_RELA or link >= len(by_index):
            continue
        _, _, _, sym_offset, sym_size, str_link, _ = by_index[link]
        _, _, _, str_offset, str_size, _, _ = by_index[str_link]
        for at in range(offset, offset + size - 23, 24):
            r_offset, r_info, _ = struct.unpack_from("<QQq", elf.data, at)
            if r_info & 0xFFFFFFFF not in (R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT):
                continue
            sym = sym_offset + (r_info >> 32) * 24
            if sym + 24 > sym_offset + sym_size:
                continue
            st_name, st_info, _, st_shndx = struct.unpack_from("<IBBH", elf.data, sym)
            name = elf.string(str_offset, str_size, st_name)
            slots[r_offset] = (name, st_shndx == 0 or (st_info >> 4) == STB_WEAK)
    return slots


def stub_slot(entry, vaddr):
    """The slot a stub jumps through: jmp [rip+disp32], after an optional endbr64 and bnd prefix."""
    p = 4 if entry[:4] == b"\xf3\x0f\x1e\xfa" else 0
    if entry[p:p + 1] == b"\xf2":
        p += 1
    if entry[p:p + 2] != b"\xff\x25" or len(entry) < p + 6:
        return None
    (disp,) = struct.unpack_from("<i", entry, p + 2)
    return vaddr + p + 6 + disp


def expected_imports(elf):
    """[(stub address, name)] for every stub of .plt, .plt.sec and .plt.got whose slot a
    relocation of an imported symbol fills, sorted by address."""
    sections = list(elf.sections()) if elf.shoff else []
    slots = slot_symbols(elf, sections)
    stubs = []
    for name, kind, addr, offset, size, _, entsize in sections:
        if name not in STUB_SECTIONS or kind == SHT_NOBITS:
            continue
        step = entsize or (8 if name == ".plt.got" else 16)
        for at in range(0, size - step + 1, step):
            slot = stub_slot(elf.data[offset + at:offset + at + step], addr + at)
            if slot in slots and slots[slot][1]:
                stubs.append((addr + at, slots[slot][0].split("@")[0]))
    return sorted(stubs)


def stub_sections(elf):
    """[(start, end)] of .plt, .plt.sec and .plt.got."""
    sections = list(elf.sections()) if elf.shoff else []
    return [(addr, addr + size) for name, _, addr, _, size, _, _ in sections if name in STUB_SECTIONS]


def check_imports_tsv(elf, path):
    """Raises a Failure naming the first way the imports.tsv at path differs from the stubs."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise file_problem(path, e.strerror or str(e))
    if lines and lines[-1] == "":
        lines.pop()
    got = []
    for number, line in enumerate(lines, 1):
        fields = line.split("\t")
        if len(fields) != 2 or not fields[0] or any(c not in "0123456789abcdef" for c in fields[0]):
            raise file_problem(path, f"line {number} is not ADDRESS<tab>NAME in lower-case hexadecimal: {line!r}")
        if "@" in fields[1] or not fields[1]:
            raise file_problem(path, f"line {number}: the name must be given without a version: {line!r}")
        got.append((int(fields[0], 16), fields[1]))
    if got != sorted(got):
        raise file_problem(path, "the lines are not sorted by address")
    want = expected_imports(elf)
    missing = [s for s in want if s not in got]
    extra = [s for s in got if s not in want]
    if missing:
        raise file_problem(path, f"no line for the stub at {missing[0][0]:#x} ({missing[0][1]})")
    if extra:
        raise file_problem(path, f"{extra[0][0]:x}\t{extra[0][1]} is not an import stub of {elf.path}")
    return len(got)
