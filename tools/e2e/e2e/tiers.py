"""Step 6: every chosen function through every tier of every host, one tarv-run --call process
each, and the checks that the tier really ran."""

import json
import os
import re
from dataclasses import dataclass

from .build import LIBRARY
from .process import announce, capture, environment

RECOMPILED_LINE = re.compile(r"^Recompiled: (\d+) of (\d+) game functions replaced")
# Switches that would change how a tier runs: each run sets only its own.
TIER_SWITCHES = ("ZO_JIT", "ZO_RECOMP_LIB", "ZO_RECOMP_OFF", "ZO_RECOMP_ONLY", "ZO_RECOMP_NODIRECT", "ZO_JIT_DENY",
                 "ZO_RECORD")


@dataclass
class Row:
    function: str
    host: str
    tier: str
    equal: bool = False
    problem: str = ""
    guest_insns: int = 0
    ns: float = 0.0
    native_ns: float = 0.0
    result: dict = None

    @property
    def ok(self):
        return self.equal and not self.problem


def tier_env(host, tier, library):
    env = environment(**{k: None for k in TIER_SWITCHES})
    if tier == "interpreter" and host.name == "aarch64":
        env["ZO_JIT"] = "0"
    if tier.startswith("recompiled"):
        env["ZO_RECOMP_LIB"] = library
    return env


def run_one(host, tier, lib, function, library, bytes_):
    argv = host.emulator + [os.path.join(host.bin_dir, "tarv-run"), "--call", lib, function]
    if bytes_:
        argv.append(str(bytes_))
    status, out, err = capture(argv, env=tier_env(host, tier, library))
    row = Row(function, host.name, tier)
    lines = out.splitlines()
    result = next((json.loads(line) for line in reversed(lines) if line.startswith("{")), None)
    if result is None:
        stop = next((line for line in lines + err.splitlines() if line.startswith("STOP:")), None)
        last = (err.strip().splitlines() or lines or ["no output"])[-1]
        row.problem = f"status {status}: {stop or last}"[:200]
        return row
    row.result = result
    row.equal = bool(result["equal"])
    row.guest_insns = result["guest_instructions"]
    row.ns = result["ns_per_call"]
    row.native_ns = result["native_ns_per_call"]
    if not row.equal:
        row.problem = "differs from native: " + ", ".join(result["differing"][:4])
    elif tier.startswith("recompiled"):
        row.problem = recompiled_problem(lines, result)
    if not row.problem and tier == "jit" and result["jit_blocks"] == 0:
        row.problem = "the JIT translated no block"
    return row


def recompiled_problem(lines, result):
    """Empty when every function of the library was registered and recompiled code was entered."""
    m = next((RECOMPILED_LINE.match(line) for line in lines if RECOMPILED_LINE.match(line)), None)
    if not m:
        return "no \"Recompiled:\" line: the library was not loaded"
    registered, rows = int(m.group(1)), int(m.group(2))
    if registered != rows or rows == 0:
        return f"Recompiled: {registered} of {rows} (a function's bytes do not hash as when it was translated)"
    if result["recompiled_calls"] == 0:
        return "zocpu_recomp_calls is 0: recompiled code was never entered"
    return ""


def run_all(hosts, lib, functions, bytes_=None):
    rows = []
    for host in hosts:
        library = os.path.join(host.lib_dir, LIBRARY)
        for f in functions:
            for tier in host.tiers:
                print(f"  {f.function} on {host.name}, {tier}: ", end="", flush=True)  # the verdict follows
                row = run_one(host, tier, lib, f.function, library, bytes_)
                announce("equal" if row.ok else f"FAILED: {row.problem}")
                rows.append(row)
    fill_interpreter_counts(rows)
    return rows


def fill_interpreter_counts(rows):
    """Guest instructions are the interpreter's count for the same call on the same host (the
    other tiers do not count instructions the same way)."""
    counts = {(r.function, r.host): r.guest_insns for r in rows if r.tier == "interpreter" and r.result}
    for r in rows:
        r.guest_insns = counts.get((r.function, r.host), r.guest_insns)
