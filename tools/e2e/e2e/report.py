"""Step 7: the table of every row, printed and written as WORK/report.md."""

import datetime
import os
import platform

from .process import capture
from .setup import ROOT

HEADER = ["function", "host", "tier", "equal", "guest instructions", "interpreted", "time per call", "time / native"]


def time_text(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.1f} us"


def cells(row):
    equal = "yes" if row.ok else ("no: " + row.problem if row.problem else "no")
    if not row.result:
        return [row.function, row.host, row.tier, equal, "", "", "", ""]
    ratio = f"{row.ns / row.native_ns:.1f}x" if row.native_ns > 0 else ""
    # What this tier's run left to the interpreter: the run loop's count and the JIT's fallbacks.
    left = row.result["guest_instructions"] + row.result.get("main_case_jit_fallbacks", 0)
    interpreted = f"{left:,}" if row.tier != "interpreter" else ""
    return [row.function, row.host, row.tier, equal, f"{row.guest_insns:,}", interpreted, time_text(row.ns), ratio]


def text_table(rows):
    table = [HEADER] + [cells(r) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(HEADER))]
    out = []
    for n, line in enumerate(table):
        out.append("  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip())
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    return "\n".join(out)


def markdown(lib, rows, bytes_):
    status, commit, _ = capture(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"])
    lines = [f"# tarv-e2e: {os.path.basename(lib)}", "",
             f"Library `{lib}`; every function through every tier, each against the native call in the same "
             f"process ({bytes_ or 1048576} bytes of seeded data plus short and unaligned cases). Guest instructions: "
             f"the interpreter's count for the call; interpreted: what the interpreter still ran in that tier.", "",
             f"Machine: {platform.machine()}, {os.cpu_count()} cores; commit {commit.strip() if status == 0 else '?'}; "
             f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC.", "",
             "| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    for r in rows:
        lines.append("| " + " | ".join(c.replace("|", "\\|") for c in cells(r)) + " |")
    verdict = "every row is equal" if all(r.ok for r in rows) else f"{sum(not r.ok for r in rows)} rows FAILED"
    lines += ["", verdict, ""]
    return "\n".join(lines)


def write(work, lib, rows, bytes_):
    path = os.path.join(work, "report.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write(markdown(lib, rows, bytes_))
    return path
