"""Recording every zlib function that the catalogue's calls reach, and replaying each record
through the tiers, so that a difference names the internal function rather than the export.

Functions are recorded in batches none of whose members calls another (directly or through
other functions of calls.tsv): a recording never runs inside another one.
"""

import glob
import os
import re

SUMMARY = re.compile(r": (\d+) records: (\d+) replayed, (\d+) not replayable")
# Every process under qemu has the same layout, so the replayer's own brk heap would lie on the
# pages the recording process's heap had: its allocations are mapped elsewhere instead.
REPLAYER_ENV = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=0"}


def read_table(path):
    with open(path, encoding="utf-8") as f:
        return [[int(x, 0) for x in line.split("\t")[:2]] for line in f.read().splitlines()[1:]]


def reachable(calls, known):
    """Function -> every function it reaches through direct calls (not itself unless recursive)."""
    callees = {}
    for caller, callee in calls:
        callees.setdefault(caller, set()).add(callee)
    reach = {}
    for f in known:
        seen, todo = set(), list(callees.get(f, ()))
        while todo:
            g = todo.pop()
            if g in seen or g not in known:
                continue
            seen.add(g)
            todo.extend(callees.get(g, ()))
        reach[f] = seen
    return reach


def batches(functions, calls):
    """[[(offset, size)]]: each function in the first batch with no member it reaches or that reaches it."""
    sizes = dict(functions)
    reach = reachable(calls, set(sizes))
    out = []
    for f in sorted(sizes):
        if f in reach[f]:
            continue  # a recursive function would record inside its own recording
        for batch in out:
            if all(g not in reach[f] and f not in reach[g] for g, _ in batch):
                batch.append((f, sizes[f]))
                break
        else:
            out.append([(f, sizes[f])])
    return out


def record(args, run_tool, check, functions_called, folder):
    """Runs every catalogue call once per batch with that batch armed; returns the record files."""
    tables = args.zlib_tables
    functions = read_table(os.path.join(tables, "functions.tsv"))
    groups = batches(functions, read_table(os.path.join(tables, "calls.tsv")))
    for n, group in enumerate(groups):
        targets = os.path.join(folder, f"batch{n}.txt")
        with open(targets, "w", encoding="utf-8") as f:
            f.write("".join(f"{off:#x}:{size}\n" for off, size in group))
        env = {"ZO_RECORD": "@" + targets, "ZO_RECORD_DIR": os.path.join(folder, f"batch{n}"), "ZO_RECORD_CALLS": "3"}
        for function in functions_called:
            status, _, err = run_tool("interpreter", None, ["--call", args.zlib, function, "4096"], env)
            check.expect(status == 0, f"recording batch {n} ({len(group)} functions) through zlib {function}"
                         + (f": status {status}: {err}" if status else ""))
    records = sorted(glob.glob(os.path.join(folder, "batch*", "*.rec")))
    check.expect(len(records) > 0, f"{len(records)} functions recorded in {len(groups)} batches")
    return records


def replay(args, run_tool, check, records, tiers, recompiled):
    # Under its flags ABI the JIT leaves the flags at a return as calls may find them; a record
    # holds the interpreter's, so replays through the JIT keep every flag.
    jit_env = {"ZO_JIT_FLAGS_ABI": "0"}
    replayed = {tier: 0 for tier in tiers}
    total = 0
    for path in records:
        function = os.path.basename(path)[:-len(".rec")]
        for tier in tiers:
            env = dict(REPLAYER_ENV, **(jit_env if args.host == "aarch64" and tier != "interpreter" else {}))
            status, lines, err = run_tool(tier, recompiled, ["--replay", args.zlib, path], env)
            summary = next((line for line in reversed(lines) if line.startswith(path)), err or f"status {status}")
            check.expect(status == 0, f"zlib function {function}, replayed through {tier}: {summary}")
            m = SUMMARY.search(summary)
            if m:
                replayed[tier] += int(m.group(2))
                total += int(m.group(1)) if tier == tiers[0] else 0
    # Whether a record can run depends on the record, never on the tier.
    check.expect(len(set(replayed.values())) == 1 and total and replayed[tiers[0]] * 2 > total,
                 f"records replayed by tier, of {total}: {replayed}")
