"""Steps 2 to 4: the scanner's tables, the import stubs, and the recompiled C."""

import glob
import os
import shutil
import threading

from . import elf_input, tables
from .failure import Failure
from .process import announce, capture, stream


def scan(native_bin, lib, tables_dir):
    os.makedirs(tables_dir, exist_ok=True)
    status, lines = stream([os.path.join(native_bin, "tarv-aot-scan"), lib, tables_dir])
    if status != 0:
        raise Failure(f"tarv-aot-scan {lib}: status {status}: {lines[-1] if lines else 'no output'}")


def write_imports(native_bin, elf, tables_dir):
    path = os.path.join(tables_dir, "imports.tsv")
    status, _, err = capture([os.path.join(native_bin, "tarv-run"), "imports", elf.path, path])
    if status != 0:
        raise Failure(err.strip().removeprefix("tarv-run: ") or f"tarv-run imports {elf.path}: status {status}")
    count = elf_input.check_imports_tsv(elf, path)
    announce(f"  {count} import stubs, each checked against the relocations of its slot")


def chosen_offsets(args, entries, native_bin, elf, tables_dir):
    """Offsets to recompile: every function of a small library (or with --all), else every
    function whose code the chosen functions' exports can reach."""
    functions_tsv = os.path.join(tables_dir, "functions.tsv")
    offsets = tables.function_offsets(functions_tsv)
    if args.all or len(offsets) <= tables.WHOLE_LIBRARY_ROWS:
        why = "--all" if args.all else f"at most {tables.WHOLE_LIBRARY_ROWS} functions"
        announce(f"  every function: {len(offsets)} ({why})")
        return offsets
    status, out, _ = capture([os.path.join(native_bin, "tarv-run"), "exports", args.lib])
    wanted = {x for e in entries for x in e.exports}
    starts = [int(line.split("\t")[0], 0) for line in out.splitlines() if line.split("\t")[3] in wanted]
    chosen, blocks = reached_functions(native_bin, elf, functions_tsv, starts)
    announce(f"  {len(chosen)} of {len(offsets)} functions: what {', '.join(sorted(wanted))} reach "
             f"({blocks} blocks through branches and bound slots)")
    return chosen


def reached_functions(native_bin, elf, functions_tsv, starts):
    """(starts of the functions whose code the entry points reach, number of blocks reached).
    The walk follows direct calls, jumps and conditional branches (a dispatcher's branch to the
    kernel it picks, a jump into the middle of another function) and the slots the loader bound
    to the library's own code (its PLT stubs of its own exports, its GOT calls)."""
    argv = [os.path.join(native_bin, "tarv-run"), "reach", elf.path] + [f"{s:#x}" for s in starts]
    status, out, err = capture(argv)
    if status != 0:
        raise Failure(err.strip().removeprefix("tarv-run: ") or f"tarv-run reach {elf.path}: status {status}")
    blocks = [int(line, 16) for line in out.split()]
    # The walk went through the stubs to their targets; the stub sections are no functions.
    stubs = elf_input.stub_sections(elf)
    return tables.containing_functions(tables.function_spans(functions_tsv), blocks, stubs), len(blocks)


def recompile(native_bin, lib, tables_dir, c_dir, offsets):
    # Files of an earlier run would be linked into the library beside the new ones.
    shutil.rmtree(c_dir, ignore_errors=True)
    os.makedirs(c_dir)
    chosen = os.path.join(tables_dir, "chosen.txt")
    with open(chosen, "w", encoding="utf-8") as f:
        f.write("".join(f"{o:#x}\n" for o in offsets))
    expected = tables.expected_files(offsets)
    argv = [os.path.join(native_bin, "tarv-aot-recomp"), lib, os.path.join(tables_dir, "functions.tsv"),
            os.path.join(c_dir, "rc.c"), "@" + chosen]
    done = threading.Event()
    watcher = threading.Thread(target=watch_files, args=(c_dir, expected, done), daemon=True)
    watcher.start()
    status, lines = stream(argv, show=lambda line: not line.startswith("stepped instructions"))
    done.set()
    watcher.join()
    stepped = [line for line in lines if line.startswith("stepped instructions")]
    if stepped:
        announce("  " + stepped[0][:160] + (" ..." if len(stepped[0]) > 160 else ""))
    if status != 0:
        raise Failure(f"tarv-aot-recomp {lib}: status {status}: {lines[-1] if lines else 'no output'}")
    written = len(glob.glob(os.path.join(c_dir, "*.c")))
    announce(f"  recompile: {written} of {expected} files written")


def watch_files(c_dir, expected, done):
    shown = 0
    while not done.wait(2.0):
        n = len(glob.glob(os.path.join(c_dir, "*.c")))
        if n != shown:
            announce(f"  recompile: {n} of {expected} files written")
            shown = n
