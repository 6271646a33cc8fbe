"""Running the pipeline's programs: their output shown line by line as it comes, or captured."""

import os
import subprocess
import sys

from .failure import Failure


def announce(text):
    print(text, flush=True)


def stream(argv, prefix="  ", env=None, keep=None, show=lambda line: True):
    """Runs argv with standard error joined to standard output, printing every line that show()
    accepts with prefix as it arrives; returns (status, all lines)."""
    lines = []
    try:
        child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True,
                                 errors="replace", bufsize=1)
    except OSError as e:
        raise Failure(f"{argv[0]}: {e.strerror or e}")
    with child:
        for line in child.stdout:
            line = line.rstrip("\n")
            lines.append(line)
            if show(line):
                print(prefix + line, flush=True)
    return child.returncode, lines


def capture(argv, env=None, timeout=None):
    """(status, stdout, stderr) of argv; a program that cannot start is a Failure."""
    try:
        done = subprocess.run(argv, capture_output=True, env=env, text=True, errors="replace", timeout=timeout)
    except OSError as e:
        raise Failure(f"{argv[0]}: {e.strerror or e}")
    except subprocess.TimeoutExpired:
        return 124, "", f"no result within {timeout} s"
    return done.returncode, done.stdout, done.stderr


def environment(**changes):
    """The current environment with changes applied; a value of None removes the variable."""
    env = dict(os.environ)
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def eprint(text):
    print(text, file=sys.stderr, flush=True)
