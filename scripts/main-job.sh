#!/usr/bin/env bash
# Installs what is missing, builds the native preset and runs the main job on the system's zlib.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
exec build/native/bin/tarv-run main-job "${@:-/usr/lib/x86_64-linux-gnu/libz.so.1}"
