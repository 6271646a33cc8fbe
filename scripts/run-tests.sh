#!/usr/bin/env bash
# Installs what is missing, then builds and tests every preset: native, aarch64 (under qemu), asan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
presets=(${TARV_PRESETS:-native aarch64 asan})
failed=()
start=$(date +%s)
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  t0=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$jobs" --timeout 900; then
    failed+=("$preset")
  fi
  if [ -f "build/$preset/main-job.txt" ]; then  # the main job's JIT, native and interpreter figures
    echo "=== $preset: main job"
    grep -E "side by side|^main job: (every|FAILED)" "build/$preset/main-job.txt" || true
  fi
  echo "=== $preset: $(( $(date +%s) - t0 )) s"
done
echo "=== all presets: $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== failing presets: ${failed[*]}"
  exit 1
fi
