#!/usr/bin/env python3
"""Every tier of this host against the others and against native code: zlib's calls of the call
catalogue and the functions of a small fixture library, each run as its own tarv-run process.

A tier counts only when it ran: the recompiled tier must have registered every function of its
library ("Recompiled: N of N") and entered recompiled code, the JIT must have translated blocks.
The fixture's patched copy must be refused for exactly its one patched function, which the
translator then runs to the patched result. With --zlib-tables, every zlib function the calls
reach is also recorded and each record replayed through the --replay-tiers, so that a
difference names the internal function.
"""

import argparse
import ctypes
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import tempfile

import record_replay

ZLIB_FUNCTIONS = ["crc32", "crc32_z", "adler32", "adler32_z", "compress2", "inflate"]
TIERS = {"x86-64": ["interpreter", "recompiled"], "aarch64": ["interpreter", "jit", "recompiled+jit"]}
# (function, argument): every case of the jump table, a chain of calls between the library's
# functions, a setjmp caller on its computing path, stubs of memset, strlen and strchr.
FIXTURE_CALLS = [("jump_table", k) for k in range(9)] + [("jump_table", 1000003), ("call_chain", 40),
                                                         ("setjmp_caller", 5), ("import_stub", 0),
                                                         ("import_stub", 59), ("import_stub", 77), ("patched", 5)]
PATCHED_CALLS = [("patched", 5), ("patched", 1 << 40), ("jump_table", 4)]
RECOMPILED = re.compile(r"^Recompiled: (\d+) of (\d+) game functions replaced, (\d+) changed by patches")
RAX = re.compile(r"^rax=(0x[0-9a-f]+|0) ")
SWITCHES = ("ZO_JIT", "ZO_RECOMP_LIB", "ZO_RECOMP_OFF", "ZO_RECOMP_ONLY", "ZO_RECOMP_NODIRECT", "ZO_JIT_DENY",
            "ZO_RECORD")


class Checker:
    def __init__(self):
        self.failures = 0

    def expect(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures += 1
        return ok


def tier_env(host, tier, recompiled, extra=None):
    env = {k: v for k, v in os.environ.items() if k not in SWITCHES}
    env.update(extra or {})
    if tier == "interpreter" and host == "aarch64":
        env["ZO_JIT"] = "0"
    if tier.startswith("recompiled"):
        env["ZO_RECOMP_LIB"] = recompiled
    return env


def run(args, tier, recompiled, argv, extra_env=None):
    command = shlex.split(args.emulator) + [args.tarv_run] + argv
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              env=tier_env(args.host, tier, recompiled, extra_env), timeout=240)
    except subprocess.TimeoutExpired:
        return 124, [], "no result within 240 s"
    return done.returncode, done.stdout.splitlines(), done.stderr.strip()


def recompiled_tally(lines):
    m = next((RECOMPILED.match(line) for line in lines if RECOMPILED.match(line)), None)
    return tuple(int(x) for x in m.groups()) if m else None


def zlib_calls(args, check):
    for function in ZLIB_FUNCTIONS:
        digests = {}
        for tier in TIERS[args.host]:
            status, lines, err = run(args, tier, args.zlib_recompiled, ["--call", args.zlib, function, str(args.bytes)])
            result = next((json.loads(line) for line in reversed(lines) if line.startswith("{")), None)
            name = f"zlib {function}, {tier}"
            if not check.expect(result is not None, f"{name}: a result (status {status}{': ' + err if err else ''})"):
                continue
            check.expect(result["equal"], f"{name}: equal to native {', '.join(result['differing'])}")
            digests[tier] = (result["output_digest"], result["native_digest"])
            if tier.startswith("recompiled"):
                tally = recompiled_tally(lines)
                check.expect(tally is not None and tally[0] == tally[1] > 0 and result["recompiled_calls"] > 0,
                             f"{name}: every function registered and entered ({tally}, "
                             f"zocpu_recomp_calls {result['recompiled_calls']})")
            if tier == "jit":
                check.expect(result["jit_blocks"] > 0, f"{name}: {result['jit_blocks']} blocks translated")
        check.expect(len(set(digests.values())) == 1 and all(g == n for g, n in digests.values()),
                     f"zlib {function}: every tier's outputs agree with each other and with native {digests}")


def native_fixture(path):
    """The fixture called natively when this machine runs x86-64 code, else None."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return None
    lib = ctypes.CDLL(path)

    def call(function, argument):
        f = getattr(lib, function)
        f.restype, f.argtypes = ctypes.c_uint64, [ctypes.c_uint64]
        return f(argument)

    return call


def fixture_calls(args, check, elf, calls, expect_changed):
    native = native_fixture(elf)
    label = os.path.basename(elf)
    for function, argument in calls:
        values = {}
        for tier in TIERS[args.host]:
            status, lines, err = run(args, tier, args.fixture_recompiled, ["call", elf, function, str(argument)])
            rax = next((RAX.match(line) for line in lines if RAX.match(line)), None)
            name = f"{label} {function}({argument}), {tier}"
            if not check.expect(status == 0 and rax, f"{name}: a result (status {status}{': ' + err if err else ''})"):
                continue
            values[tier] = int(rax.group(1), 16)
            if tier.startswith("recompiled"):
                tally = recompiled_tally(lines)
                good = tally is not None and tally[2] == expect_changed and tally[0] + expect_changed == tally[1] > 0
                check.expect(good, f"{name}: registered, changed by patches: {tally} (want {expect_changed} changed)")
        if native:
            values["native"] = native(function, argument)
        check.expect(len(set(values.values())) == 1, f"{label} {function}({argument}): tiers agree {values}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--host", choices=sorted(TIERS), required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--tarv-run", required=True)
    p.add_argument("--zlib", required=True)
    p.add_argument("--zlib-recompiled", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--fixture-patched", required=True)
    p.add_argument("--fixture-recompiled", required=True)
    p.add_argument("--bytes", type=int, default=65536)
    p.add_argument("--zlib-tables", help="the scanner's tables of zlib: record and replay its functions")
    p.add_argument("--replay-tiers", default="", help="comma-separated tiers to replay the records through")
    args = p.parse_args()
    check = Checker()
    zlib_calls(args, check)
    fixture_calls(args, check, args.fixture, FIXTURE_CALLS, 0)
    fixture_calls(args, check, args.fixture_patched, PATCHED_CALLS, 1)
    if args.zlib_tables:
        def run_tool(tier, recompiled, argv, env):
            return run(args, tier, recompiled, argv, env)

        with tempfile.TemporaryDirectory(prefix="tier-diff-records-") as folder:
            records = record_replay.record(args, run_tool, check, ZLIB_FUNCTIONS, folder)
            tiers = [t for t in args.replay_tiers.split(",") if t] or TIERS[args.host]
            record_replay.replay(args, run_tool, check, records, tiers, args.zlib_recompiled)
    print(f"tier_diff: {check.failures} failed checks" if check.failures else "tier_diff: every tier agrees")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
