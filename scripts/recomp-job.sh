#!/usr/bin/env bash
# Scans, recompiles and builds an x86-64 library (the system's zlib by default), then runs zlib's
# crc32 and adler32 through the interpreter and through the recompiled library against the native
# calls and prints both speed ratios. Work files go to out/recomp/job.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${1:-/usr/lib/x86_64-linux-gnu/libz.so.1}"
work="$(realpath -m "${TARV_RECOMP_WORK:-out/recomp/job}")"
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target tarv-aot-scan tarv-aot-recomp tarv-run
bin=build/native/bin
rm -rf "$work"
mkdir -p "$work/c"
echo "recomp job: scanning $lib"
"$bin/tarv-aot-scan" "$lib" "$work"
"$bin/tarv-run" imports "$lib" "$work/imports.tsv"
echo "recomp job: recompiling every function"
"$bin/tarv-aot-recomp" "$lib" "$work/functions.tsv" "$work/c/rc.c" "@$work/functions.tsv"
echo "recomp job: building the recompiled library"
cmake -S cmake/recompiled -B "$work/build" -G Ninja -DTARV_RC_SOURCES_DIR="$work/c" \
  -DTARV_RC_INCLUDE_DIR="$PWD" >/dev/null
cmake --build "$work/build" -j "$(nproc)"
"$bin/tarv-run" recomp-job "$lib" "$work/build/libtarv-recompiled.so"
