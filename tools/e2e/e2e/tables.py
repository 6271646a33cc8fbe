"""The scanner's tables as the pipeline reads them, and the functions chosen for recompiling."""

import bisect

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


def function_spans(path):
    """[(start, size)] of functions.tsv, in ascending order of start."""
    return sorted((row[0], row[1]) for row in read_rows(path, ["address", "size"]))


def containing_functions(spans, addresses, excluded=()):
    """Starts of the functions whose ranges hold the addresses: a branch into the middle of a
    function runs that function's code. Addresses inside an excluded (start, end) range, or in no
    function, are left out."""
    starts = [s for s, _ in spans]
    found = set()
    for a in addresses:
        if any(lo <= a < hi for lo, hi in excluded):
            continue
        i = bisect.bisect_right(starts, a) - 1
        if i >= 0 and a < starts[i] + max(spans[i][1], 1):
            found.add(starts[i])
    return sorted(found)


def expected_files(offsets):
    """The C files the recompiler writes for these offsets: one per span, and the table file."""
    return len({o >> SPAN_SHIFT for o in offsets}) + 1
