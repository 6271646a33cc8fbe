#!/usr/bin/env bash
# Installs what is missing, builds the native preset and runs the main job on the system's zlib.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
status=0
build/native/bin/tarv-run main-job "${@:-/usr/lib/x86_64-linux-gnu/libz.so.1}" || status=$?
if [ "$status" -eq 30 ]; then
  echo "main job: guest code stopped (the STOP report above) in the step announced last" >&2
fi
exit "$status"
