#!/usr/bin/env bash
# Builds tarv-run's ELF-reader libFuzzer target with clang in build/fuzz and runs it for SECONDS
# (default 180), starting from the shared objects of this machine.
# Usage: tests/run/fuzz/run-fuzzers.sh [SECONDS]
set -euo pipefail
seconds=${1:-180}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARV_RUN_FUZZ=ON -DTARV_LAUNCHER=OFF -DTARV_BENCH=OFF >/dev/null
cmake --build "$build" --target run_fuzz_elf

corpus=$build/corpus/elf
mkdir -p "$corpus"
for lib in /usr/lib/x86_64-linux-gnu/libz.so.1 /usr/lib/x86_64-linux-gnu/libffi.so.8; do
  [ -r "$lib" ] && cp "$lib" "$corpus/"
done
"$build/bin/run_fuzz_elf" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=200000 -print_final_stats=1 "$corpus"
