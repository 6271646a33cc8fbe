#!/usr/bin/env bash
# Builds the recompiler's fuzz targets with clang's libFuzzer (with ASan and UBSan) into OUT
# (default build/fuzz-recomp) and, given SECONDS, runs each that long. Not part of CTest.
# Usage: build.sh [OUT] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
out="${1:-$root/build/fuzz-recomp}"
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$here/.." -I "$root/cpu")
for target in fuzz_elf fuzz_lists; do
  "$cxx" "${flags[@]}" "$here/$target.cpp" "$here/../inputs.cpp" -o "$out/$target"
done
echo "built $out/fuzz_elf $out/fuzz_lists"
if [ -n "${2:-}" ]; then
  for target in fuzz_elf fuzz_lists; do
    mkdir -p "$out/corpus-$target"
    "$out/$target" -max_total_time="$2" -max_len=4096 "$out/corpus-$target"
  done
fi
