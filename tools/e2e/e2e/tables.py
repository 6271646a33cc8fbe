"""The scanner's tables as the pipeline reads them, and the functions chosen for recompiling."""

from .failure import file_problem

# A library up to this many functions is recompiled whole; above it, only what the chosen
# functions can reach, which keeps a run on libcrypto to minutes.
WHOLE_LIBRARY_ROWS = 2000
SPAN_SHIFT = 17  # the recompiler writes one C file per 128 KiB of offsets


def read_rows(path, columns):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise file_problem(path, e.strerror or str(e))
    if not lines or lines[0].split("\t")[:len(columns)] != columns:
        raise file_problem(path, f"the header line is not {' '.join(columns)}")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        try:
            rows.append([int(x, 0) for x in fields[:len(columns)]])
        except ValueError:
            raise file_problem(path, f"line {number} is not {len(columns)} numbers: {line!r}")
    return rows


def function_offsets(path):
    return [row[0] for row in read_rows(path, ["address", "size"])]


def call_closure(calls_path, starts, known):
    """Every function reachable from starts through the direct calls of calls.tsv, among known."""
    callees = {}
    for caller, callee in read_rows(calls_path, ["caller", "callee"]):
        callees.setdefault(caller, []).append(callee)
    seen = set()
    todo = [s for s in starts if s in known]
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(c for c in callees.get(f, ()) if c in known and c not in seen)
    return sorted(seen)


def expected_files(offsets):
    """The C files the recompiler writes for these offsets: one per span, and the table file."""
    return len({o >> SPAN_SHIFT for o in offsets}) + 1
