"""Step 5: the recompiled library of each host, built by the project's standalone library build
through Ninja (a compiler launcher such as distcc or icecc comes from CMAKE_C_COMPILER_LAUNCHER)."""

import os
import platform
import shutil

from .failure import Failure
from .process import capture, eprint, stream
from .setup import ROOT

# The flags of every recompiled object: each floating-point operation rounded on its own (no
# contraction, no fast-math), nothing exported but the entry.
BASE_FLAGS = "-std=gnu11 -fPIC -fvisibility=hidden -ffp-contract=off -fno-strict-aliasing -O2"
ARM64_FLAGS = " -march=armv8.4-a"
MACOS = platform.system() == "Darwin"  # the macOS form is written, not run here
LIBRARY = "libtarv-recompiled.dylib" if MACOS else "libtarv-recompiled.so"
ERROR_LINES = 20


def build_library(host, c_dir, build_dir, jobs):
    os.makedirs(host.lib_dir, exist_ok=True)
    output = os.path.join(host.lib_dir, LIBRARY)
    if os.path.exists(output):
        os.remove(output)
    flags = BASE_FLAGS + (ARM64_FLAGS if host.name == "aarch64" else "")
    configure = ["cmake", "-S", os.path.join(ROOT, "cmake", "recompiled"), "-B", build_dir, "-G", "Ninja",
                 f"-DCMAKE_C_COMPILER={shutil.which(host.compiler) or host.compiler}",
                 f"-DTARV_RC_SOURCES_DIR={c_dir}", f"-DTARV_RC_INCLUDE_DIR={ROOT}", f"-DTARV_RC_FLAGS={flags}",
                 f"-DTARV_RC_OUTPUT={output}"]
    # A reused build folder keeps the compiler it was configured with: start afresh.
    shutil.rmtree(build_dir, ignore_errors=True)
    status, out, err = capture(configure)
    if status != 0:
        show_first_lines((out + err).splitlines())
        raise Failure(f"{build_dir}: configuring the library build with {host.compiler} failed")
    argv = ["cmake", "--build", build_dir] + (["-j", str(jobs)] if jobs else [])
    status, lines = stream(argv, show=lambda line: line.startswith("["))
    if status != 0:
        show_compiler_error(lines)
        raise Failure(f"{output}: the {host.compiler} build failed (the compiler's first lines above)")
    check_exports(host, output)
    return output


def show_first_lines(lines):
    for line in lines[:ERROR_LINES]:
        eprint("  " + line)


def show_compiler_error(lines):
    """The first lines of the compiler's complaint: what follows Ninja's FAILED line."""
    start = next((i for i, line in enumerate(lines) if line.startswith("FAILED:")), 0)
    show_first_lines([line for line in lines[start:] if not line.startswith("[")])


def check_exports(host, path):
    nm = "aarch64-linux-gnu-nm" if host.emulator and shutil.which("aarch64-linux-gnu-nm") else "nm"
    argv = [nm, "-gU", path] if MACOS else [nm, "-D", "--defined-only", path]
    status, out, err = capture(argv)
    if status != 0:
        raise Failure(f"{path}: {' '.join(argv[:2])} failed: {err.strip()}")
    # Mach-O symbols carry a leading underscore.
    names = sorted(line.split()[-1].removeprefix("_" if MACOS else "") for line in out.splitlines() if line.strip())
    if names != ["zo_recomp_init"]:
        raise Failure(f"{path}: exports {', '.join(names) or 'nothing'}; zo_recomp_init must be its one export")
