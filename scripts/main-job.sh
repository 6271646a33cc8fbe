#!/usr/bin/env bash
# Installs what is missing, builds the tools of the native and aarch64 presets, runs the
# interpreter's main job on zlib and then takes the library (the system's zlib by default) through
# the whole pipeline: scan, recompile, C build for each host, every tier against the native call.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
lib="${1:-/usr/lib/x86_64-linux-gnu/libz.so.1}"
jobs="$(nproc)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target tarv-aot-scan tarv-aot-recomp tarv-run
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs" --target tarv-run
status=0
case "$(basename "$lib")" in
  libz.so*)
    build/native/bin/tarv-run main-job "$lib" || status=$?
    if [ "$status" -eq 30 ]; then
      echo "main job: guest code stopped (the STOP report above) in the step announced last" >&2
    fi
    ;;
esac
tools/e2e/tarv-e2e --lib "$lib" || status=$((status ? status : $?))
exit "$status"
