"""What a run needs besides the library: the built programs of each host, the compilers, the
emulator, and the functions chosen from the call catalogue."""

import os
import platform
import shutil
from dataclasses import dataclass, field

from .failure import Failure
from .process import capture

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EMULATOR = ["qemu-aarch64", "-cpu", "max", "-L", "/"]


@dataclass
class Host:
    name: str           # x86-64 or aarch64
    bin_dir: str        # where that build's tarv-run is
    compiler: str       # the C compiler of its recompiled library
    emulator: list      # what runs its programs here (empty: natively)
    lib_dir: str = ""   # WORK/lib or WORK/lib/aarch64
    tiers: list = field(default_factory=list)


@dataclass
class Entry:
    function: str
    library: str
    exports: list


def this_machine():
    return "aarch64" if platform.machine() in ("aarch64", "arm64") else "x86-64"


def need_program(path, hint):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise Failure(f"{path}: missing ({hint})")


def need_command(name, hint):
    if not shutil.which(name):
        raise Failure(f"{name}: not found on PATH ({hint})")


def hosts_for(args):
    """The hosts of this run, each with its tiers; the tools of every host are checked here."""
    machine = this_machine()
    native_bin = args.native_bin or os.path.join(ROOT, "build", "native", "bin")
    arm_bin = args.aarch64_bin or (native_bin if machine == "aarch64"
                                   else os.path.join(ROOT, "build", "aarch64", "bin"))
    chosen = args.hosts.split(",") if args.hosts else (["aarch64"] if machine == "aarch64" else ["x86-64", "aarch64"])
    hosts = []
    for name in chosen:
        if name == "x86-64":
            if machine != "x86-64":
                raise Failure(f"--hosts: x86-64 code cannot run on this {machine} machine")
            hosts.append(Host("x86-64", native_bin, os.environ.get("CC", "cc"), [],
                              tiers=["interpreter", "recompiled"]))
        elif name == "aarch64":
            cross = machine != "aarch64"
            compiler = os.environ.get("CROSS_CC", "aarch64-linux-gnu-gcc") if cross else os.environ.get("CC", "cc")
            hosts.append(Host("aarch64", arm_bin, compiler, EMULATOR if cross else [],
                              tiers=["interpreter", "jit", "recompiled+jit"]))
        else:
            raise Failure(f"--hosts: {name} is not a host (x86-64, aarch64)")
    for program in ("tarv-aot-scan", "tarv-aot-recomp", "tarv-run"):
        need_program(os.path.join(native_bin, program), "build it: cmake --preset native && cmake --build build/native")
    for h in hosts:
        need_program(os.path.join(h.bin_dir, "tarv-run"),
                     f"build it: cmake --preset {'native' if h.bin_dir == native_bin else h.name} and build tarv-run")
        hint = "no cross compiler: Debian package gcc-aarch64-linux-gnu" if h.emulator else "no C compiler"
        need_command(h.compiler, hint)
        if h.emulator:
            need_command(h.emulator[0], "Debian package qemu-user")
    for name, hint in (("cmake", "Debian package cmake"), ("ninja", "Debian package ninja-build"),
                       ("nm", "Debian package binutils")):
        need_command(name, hint)
    return native_bin, hosts


def catalogue(native_bin):
    status, out, err = capture([os.path.join(native_bin, "tarv-run"), "--call", "--list"])
    if status != 0:
        raise Failure(f"{native_bin}/tarv-run --call --list: {err.strip() or f'status {status}'}")
    entries = []
    for line in out.splitlines():
        function, library, exports = line.split("\t")
        entries.append(Entry(function, library, exports.split(",")))
    return entries


def exported_names(native_bin, lib):
    status, out, err = capture([os.path.join(native_bin, "tarv-run"), "exports", lib])
    if status != 0:
        raise Failure(err.strip().removeprefix("tarv-run: ") or f"{lib}: cannot list its exports")
    return {line.split("\t")[3] for line in out.splitlines() if line.count("\t") >= 3}


def choose_functions(args, entries, exports):
    """The catalogue entries to run: those named by --functions, or every one the library exports."""
    by_name = {e.function: e for e in entries}
    if args.functions:
        chosen = []
        for name in [n for n in args.functions.split(",") if n]:
            if name not in by_name:
                raise Failure(f"{args.lib}: {name} is not in the call catalogue ({', '.join(by_name)})")
            missing = [x for x in by_name[name].exports if x not in exports]
            if missing:
                raise Failure(f"{args.lib}: {name} is not exported (the call needs {', '.join(missing)})")
            chosen.append(by_name[name])
        if not chosen:
            raise Failure("--functions: no function named")
        return chosen
    chosen = [e for e in entries if all(x in exports for x in e.exports)]
    if not chosen:
        raise Failure(f"{args.lib}: exports none of the call catalogue's functions ({', '.join(by_name)})")
    return chosen
