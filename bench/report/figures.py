"""The figures of the performance table: how each is measured, beside which baseline, and its goal.

Every figure comes with a baseline measured in the same run. A figure whose benchmark does not
exist yet, is not built, or fails, is listed as "not measured" with the reason.
"""

import json
import math
import os
import re
import subprocess
from dataclasses import dataclass

import gbench
from gbench import Missing, need, seconds

EMULATOR = ("qemu-aarch64", "-cpu", "max", "-L", "/")
ZLIB = "/usr/lib/x86_64-linux-gnu/libz.so.1"
LIBCRYPTO = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3"


@dataclass
class Result:
    measured: float      # in the figure's unit
    text: str            # the measured figure as shown
    baseline: str        # what it was measured beside, with its raw figure
    ratio: str           # the two side by side
    note: str = ""


@dataclass
class Figure:
    name: str
    goal: float
    higher_is_better: bool
    goal_text: str
    measure: object      # callable(Paths) -> Result
    result: Result = None
    missing: str = ""

    @property
    def score(self):
        """Measured as a fraction of the goal: 1 or more means the goal is met."""
        if not self.result or self.result.measured <= 0:
            return None
        m = self.result.measured
        return m / self.goal if self.higher_is_better else self.goal / m


@dataclass
class Paths:
    root: str
    native_bin: str
    aarch64_bin: str
    min_time: str


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def mips(row):
    return row["guest_insns_per_s"] / 1e6


# ---- the interpreter ------------------------------------------------------------------------------

def interpreter_zlib(p):
    rows = gbench.run(os.path.join(p.native_bin, "run_bench"), "^(guest|native)/", min_time=p.min_time)
    names = ["crc32", "adler32"]
    rate = geomean([mips(need(rows, f"guest/{n}")) for n in names])
    slow = geomean([seconds(need(rows, f"guest/{n}")) / seconds(need(rows, f"native/{n}")) for n in names])
    native_ms = ", ".join(f"{n} {seconds(rows[f'native/{n}']) * 1e3:.2f} ms" for n in names)
    return Result(rate, f"{rate:.0f} MIPS", f"native zlib: {native_ms} per MiB", f"{slow:.1f}x the native time",
                  "crc32 and adler32 of 1 MiB (bench/run)")


def interpreter_crypto(p):
    rows = gbench.run(os.path.join(p.native_bin, "crypto_bench"), "^(guest|native)/(sha256|sha512|aes128_cbc_encrypt)$",
                      min_time=p.min_time)
    names = ["sha256", "sha512", "aes128_cbc_encrypt"]
    rate = geomean([mips(need(rows, f"guest/{n}")) for n in names])
    slow = geomean([seconds(need(rows, f"guest/{n}")) / seconds(need(rows, f"native/{n}")) for n in names])
    per = ", ".join(f"{n} {mips(rows[f'guest/{n}']):.0f}" for n in names)
    return Result(rate, f"{rate:.0f} MIPS ({per})", "native libcrypto, same inputs", f"{slow:.0f}x the native time",
                  "the native side uses the host's SHA and AES instructions (bench/crypto)")


# ---- recompiled code ------------------------------------------------------------------------------

def recompiled_vs_native(p):
    library = os.path.join(os.path.dirname(p.native_bin), "tests", "recomp", "zlib", "libtarv-recompiled.so")
    if not os.path.isfile(library):
        raise Missing(f"{library} is not built (the native build's recomp_zlib_library)")
    speeds, parts = [], []
    for function in ("crc32", "adler32", "compress2", "inflate"):
        best = None
        for _ in range(3):
            argv = [os.path.join(p.native_bin, "tarv-run"), "--call", ZLIB, function]
            print("bench/report: ZO_RECOMP_LIB=... " + " ".join(argv), flush=True)
            done = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, ZO_RECOMP_LIB=library))
            line = next((x for x in reversed(done.stdout.splitlines()) if x.startswith("{")), None)
            if not line:
                raise Missing(f"tarv-run --call {function}: status {done.returncode}")
            r = json.loads(line)
            if not r["equal"] or r["recompiled_registered"] == 0:
                raise Missing(f"{function}: recompiled code did not run or differed")
            speed = r["native_ns_per_call"] / r["ns_per_call"]
            best = speed if best is None else max(best, speed)
        speeds.append(best)
        parts.append(f"{function} {best * 100:.0f}%")
    s = geomean(speeds)
    return Result(s, f"{s * 100:.0f}% of native speed", "native zlib in the same process", ", ".join(parts),
                  "x86-64; tarv-run --call, best of 3 per function (no Google Benchmark for it yet)")


# ---- the JIT (aarch64 build under the emulator) -----------------------------------------------------

_jit_runs = {}


def jit_rows(p, env=None):
    """One run of the JIT benchmark per set of switches, shared by the figures that read it."""
    key = tuple(sorted((env or {}).items()))
    if key not in _jit_runs:
        _jit_runs[key] = gbench.run(os.path.join(p.aarch64_bin, "jit_bench"), ".", emulator=EMULATOR, env=env,
                                    min_time=p.min_time)
    return _jit_runs[key]


def jit_vs_native(p):
    rows = jit_rows(p)
    names = ["crc32_z", "adler32_z"]
    s = geomean([seconds(need(rows, f"native/{n}")) / seconds(need(rows, f"guest/{n}_jit")) for n in names])
    return Result(s, f"{s * 100:.0f}% of native speed", "Debian's arm64 zlib under the same emulator",
                  ", ".join(f"{n} JIT {seconds(rows[f'guest/{n}_jit']) * 1e3:.1f} ms, native "
                            f"{seconds(rows[f'native/{n}']) * 1e3:.1f} ms" for n in names),
                  "both under qemu-aarch64 (bench/jit)")


def jit_vs_interpreter(p):
    rows = jit_rows(p)
    names = ["crc32_z", "adler32_z"]
    s = geomean([seconds(need(rows, f"guest/{n}_interpreter")) / seconds(need(rows, f"guest/{n}_jit")) for n in names])
    return Result(s, f"{s:.1f}x the interpreter", "the interpreter on the same calls, same run",
                  ", ".join(f"{n} {seconds(rows[f'guest/{n}_interpreter']) / seconds(rows[f'guest/{n}_jit']):.1f}x"
                            for n in names), "under qemu-aarch64 (bench/jit)")


def ordering_cost(p):
    ordered = jit_rows(p)
    plain = jit_rows(p, env={"ZO_JIT_UNORDERED": "1", "ZO_JIT_STACK_PLAIN": "1", "ZO_JIT_VEC_PLAIN": "1"})
    names = ["crc32_z", "adler32_z"]
    r = geomean([seconds(need(ordered, f"guest/{n}_jit")) / seconds(need(plain, f"guest/{n}_jit")) for n in names])
    return Result(r, f"{(r - 1) * 100:+.0f}% time", "ZO_JIT_UNORDERED=1 ZO_JIT_STACK_PLAIN=1 ZO_JIT_VEC_PLAIN=1",
                  f"{r:.2f}x", "under qemu this measures the emulation of ordered accesses, not hardware")


# ---- tools and the other components ---------------------------------------------------------------

def scanner_vs_objdump(p):
    script = os.path.join(p.native_bin, "scan_compare_objdump.py")
    if not os.path.isfile(script):
        raise Missing(f"{script} is not built")
    argv = ["python3", script, "--runs", "3", LIBCRYPTO]
    print("bench/report: " + " ".join(argv), flush=True)
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    row = next((line for line in out.splitlines() if line.startswith(os.path.basename(LIBCRYPTO))), None)
    m = re.search(r"\|\s*([\d.]+)\s+[\d.]+\s+\d+\s*\|\s*([\d.]+)x\s*([\d.]+)x\s*$", row or "")
    if not m:
        raise Missing("scan_compare_objdump.py printed no row for libcrypto")
    objdump_s, wall, cpu = float(m.group(1)), float(m.group(2)), float(m.group(3))
    return Result(wall, f"{wall:.1f}x faster (wall), {cpu:.1f}x (CPU)", f"objdump -d: {objdump_s:.2f} s",
                  f"{wall:.1f}x", "libcrypto.so.3, best of 3 (bench/scan)")


def block_cache(p):
    # The benchmark sizes its passes by the free memory; on a crowded machine libcrypto may get none.
    for lib in (LIBCRYPTO, ZLIB):
        try:
            rows = gbench.run(os.path.join(p.native_bin, "bench_decode"), "^cache_over_bare/warm/",
                              env={"TARV_DECODE_LIBS": lib})
        except Missing:
            if lib == ZLIB:
                raise
            continue
        row = next(iter(rows.values()), None)
        if row:
            r = row["ratio"]
            return Result(r, f"{r:.2f}x bare Zydis", f"bare Zydis decode: {row['bare_ms']:.1f} ms", f"{r:.2f}x",
                          f"{os.path.basename(lib)}, warm (bench/cpu)")
    raise Missing("bench_decode ran no cache_over_bare benchmark")


def tracer(p):
    rows = gbench.run(os.path.join(p.native_bin, "bench_trace"), "^(interpreted|traced)$", min_time=p.min_time)
    r = mips(need(rows, "interpreted")) / mips(need(rows, "traced"))
    return Result(r, f"{r:.2f}x the interpreter's time per instruction",
                  f"interpreter {mips(rows['interpreted']):.0f} MIPS, tracer {mips(rows['traced']):.0f} MIPS",
                  f"{r:.2f}x", "bench/trace")


def catverify_vs_sha256sum(p):
    rows = gbench.run(os.path.join(p.native_bin, "catverify_bench"), "^BM_VerifyCommandBesideSha256sum")
    row = need(rows, "BM_VerifyCommandBesideSha256sum")
    r = row["ratio"]
    return Result(r, f"{r:.2f}x sha256sum", f"sha256sum: {row['sha256sum_ms']:.1f} ms", f"{r:.2f}x",
                  "16 MiB catalogue (bench/catverify)")


def all_figures():
    return [
        Figure("interpreter MIPS on zlib", 500, True, ">= 500 MIPS", interpreter_zlib),
        Figure("interpreter MIPS on libcrypto SHA/AES", 250, True, ">= 250 MIPS", interpreter_crypto),
        Figure("recompiled vs native (x86-64)", 0.5, True, ">= 50% of native speed", recompiled_vs_native),
        Figure("JIT vs native C (aarch64, qemu)", 0.6, True, ">= 60% of native speed", jit_vs_native),
        Figure("JIT vs interpreter (aarch64, qemu)", 10, True, ">= 10x", jit_vs_interpreter),
        Figure("ordering discipline cost (qemu: emulation)", 1.15, False, "<= 15% (1.15x)", ordering_cost),
        Figure("scanner vs objdump -d", 10, True, ">= 10x", scanner_vs_objdump),
        Figure("block cache vs bare Zydis", 1.5, False, "<= 1.5x", block_cache),
        Figure("tracer vs interpreter", 3, False, "<= 3x", tracer),
        Figure("catverify verify 16 MiB vs sha256sum", 1.2, False, "<= 1.2x", catverify_vs_sha256sum),
    ]


def measure_all(paths):
    figures = all_figures()
    for f in figures:
        try:
            f.result = f.measure(paths)
        except Missing as e:
            f.missing = str(e)
        except (KeyError, ValueError, OSError, ZeroDivisionError) as e:  # a benchmark whose output changed
            f.missing = f"unexpected output: {type(e).__name__} {e}"
        print(f"bench/report: {f.name}: " + (f.result.text if f.result else f"not measured ({f.missing})"), flush=True)
    return figures
