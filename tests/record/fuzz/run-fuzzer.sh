#!/usr/bin/env bash
# Builds the .rec reader's libFuzzer target with clang in build/fuzz and runs it for SECONDS
# (default 120), starting from the records that the recorder tests leave in build/native.
# Usage: tests/record/fuzz/run-fuzzer.sh [SECONDS]
set -euo pipefail
seconds=${1:-120}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARV_RECORD_FUZZ=ON -DTARV_LAUNCHER=OFF -DTARV_BENCH=OFF >/dev/null
cmake --build "$build" --target record_fuzz_rec

corpus=$build/corpus/rec
mkdir -p "$corpus"
for rec in "$root"/build/native/tests/record/records_crypto/*.rec; do
  [ -r "$rec" ] && cp "$rec" "$corpus/"
done
"$build/bin/record_fuzz_rec" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=100000 -print_final_stats=1 "$corpus"
