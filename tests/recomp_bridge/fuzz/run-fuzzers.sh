#!/usr/bin/env bash
# Builds the bridge's libFuzzer targets (offset lists and thread fragments; the imports.tsv
# writer) with clang in build/fuzz and runs each for SECONDS (default 120).
# Usage: tests/recomp_bridge/fuzz/run-fuzzers.sh [SECONDS]
set -euo pipefail
seconds=${1:-120}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARV_BRIDGE_FUZZ=ON -DTARV_LAUNCHER=OFF -DTARV_BENCH=OFF >/dev/null
cmake --build "$build" --target bridge_fuzz_offsets bridge_fuzz_plt_imports

offsets=$build/corpus/offsets
mkdir -p "$offsets"
printf '0x1000,0x2000' >"$offsets/hand-comma"
printf '0x1000\n010\n99999999999999999999999\n' >"$offsets/hand-lines"
printf 'Render\nRender,,Audio,' >"$offsets/hand-fragments"
"$build/bin/bridge_fuzz_offsets" -artifact_prefix="$build/" -max_total_time="$seconds" -print_final_stats=1 "$offsets"

elves=$build/corpus/plt
mkdir -p "$elves"
for lib in /usr/lib/x86_64-linux-gnu/libz.so.1 /usr/lib/x86_64-linux-gnu/libffi.so.8; do
  [ -r "$lib" ] && cp "$lib" "$elves/"
done
"$build/bin/bridge_fuzz_plt_imports" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=200000 \
  -print_final_stats=1 "$elves"
