"""Running one Google Benchmark program with JSON output and reading its rows by name."""

import json
import os
import shlex
import subprocess
import tempfile


class Missing(Exception):
    """A benchmark that could not run: the reason becomes the figure's "not measured" note."""


def run(program, filter_regex, emulator=(), env=None, min_time=None, extra=()):
    """{benchmark name: row} of one run of program over the benchmarks filter_regex selects."""
    if not os.path.isfile(program):
        raise Missing(f"{program} is not built")
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = list(emulator) + [program, f"--benchmark_filter={filter_regex}", f"--benchmark_out={out.name}",
                                 "--benchmark_out_format=json"] + list(extra)
        if min_time:
            argv.append(f"--benchmark_min_time={min_time}")
        print("bench/report: " + " ".join(shlex.quote(a) for a in argv), flush=True)
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, **(env or {})))
        if done.returncode != 0:
            raise Missing(f"{os.path.basename(program)} failed: {done.stderr.strip().splitlines()[-1:]}")
        try:
            with open(out.name, encoding="utf-8") as f:
                rows = json.load(f).get("benchmarks", [])
        except ValueError:
            raise Missing(f"{os.path.basename(program)} wrote no JSON (no benchmark matched {filter_regex})")
    by_name = {}
    for row in rows:
        if row.get("error_occurred"):
            raise Missing(f"{row['name']}: {row.get('error_message', 'error')}")
        if row.get("run_type") == "aggregate" and row.get("aggregate_name") != "median":
            continue
        by_name[row.get("run_name", row["name"])] = row
    return by_name


def seconds(row):
    """Real time per iteration in seconds."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[row.get("time_unit", "ns")]
    return row["real_time"] * scale


def need(rows, name):
    """The row of that benchmark; a name may stand for its first row with arguments (NAME/...)."""
    if name in rows:
        return rows[name]
    row = next((r for n, r in rows.items() if n.startswith(name + "/")), None)
    if row is None:
        raise Missing(f"no benchmark named {name}")
    return row
