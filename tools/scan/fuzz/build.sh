#!/usr/bin/env bash
# Builds the scanner's fuzz targets with clang's libFuzzer (with ASan and UBSan) into OUT
# (default build/fuzz-scan). Not part of the CMake build or of CTest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../../build/fuzz-scan}"
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$here/..")
core=("$here"/../elf_image.cpp "$here"/../unwind.cpp "$here"/../pointers.cpp
      "$here"/../discover.cpp "$here"/../tables.cpp)
for target in fuzz_elf fuzz_pointers; do
  "$cxx" "${flags[@]}" "$here/$target.cpp" "${core[@]}" -lZydis -o "$out/$target"
done
echo "built $out/fuzz_elf $out/fuzz_pointers"
