#!/bin/sh
# Real libraries recompiled whole and run through the loader with ZO_RECOMP_LIB, beside the
# interpreter and the native library in the same runs:
#   bench/recomp/run.sh BUILD_DIR [WORK_DIR]      e.g. build/native, or build/aarch64 (under qemu)
# Scans, recompiles (tarv-aot-recomp) and builds (cmake/recompiled) libz, libcrypto and libm into
# WORK_DIR (default BUILD_DIR/bench/recomp), prints each tool summary and the vector mnemonics
# still stepped, then runs the main job (zlib compress2/uncompress against native), crypto_bench
# and libcrypto_test (SHA-256, SHA-512, AES-128-CBC, ChaCha20) and libm_test with the recompiled
# libraries. A build made for arm64 runs its programs under qemu and compiles the C for arm64.
# RC_OPT (default -O2, the level of the shipped libraries) sets the optimisation level of the C.
set -eu
build=$(cd "$1" && pwd)
work=${2:-$build/bench/recomp}
repo=$(cd "$(dirname "$0")/../.." && pwd)
guest=/usr/lib/x86_64-linux-gnu
emu=""
toolchain=""
if file "$build/bin/tarv-run" | grep -q aarch64; then
  emu="qemu-aarch64 -cpu max -L /"
  toolchain="-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/aarch64-linux-gnu.cmake"
fi
mkdir -p "$work"

recompile() {  # LIB: scan, imports, C, library
  lib=$1 d=$work/$1
  rm -rf "$d/c" && mkdir -p "$d/c"
  $emu "$build/bin/tarv-aot-scan" "$guest/$lib" "$d" > "$d/scan.log" 2>&1
  $emu "$build/bin/tarv-run" imports "$guest/$lib" "$d/imports.tsv" > /dev/null
  $emu "$build/bin/tarv-aot-recomp" "$guest/$lib" "$d/functions.tsv" "$d/c/rc.c" "@$d/functions.tsv" > "$d/recomp.log" 2>&1
  grep -E "functions, .* instructions" "$d/recomp.log" | sed "s|^|$lib: |"
  cat "$d"/c/*.c | grep -oE '/\* [a-z0-9]+ \*/ \{ memcpy\(c->r, r' | awk '{print $2}' | sort | uniq -c | sort -rn > "$d/stepped.txt"
  printf '%s: most stepped:' "$lib"; head -16 "$d/stepped.txt" | awk '{printf " %s %s", $2, $1}'; echo
  cmake -S "$repo/cmake/recompiled" -B "$d/build" -G Ninja $toolchain -DTARV_RC_SOURCES_DIR="$d/c" \
    -DTARV_RC_INCLUDE_DIR="$repo" \
    "-DTARV_RC_FLAGS=-std=gnu11 -fPIC -fvisibility=hidden -ffp-contract=off -fno-strict-aliasing ${RC_OPT:--O2}" -DTARV_RC_OUTPUT="$d/libtarv-recompiled.so" > /dev/null
  cmake --build "$d/build" -j "${JOBS:-4}" > "$d/build.log"
}

for lib in libz.so.1 libcrypto.so.3 libm.so.6; do recompile $lib; done

echo "== zlib: main job, recompiled"
ZO_RECOMP_LIB=$work/libz.so.1/libtarv-recompiled.so $emu "$build/bin/tarv-run" main-job | grep -vE '\.\.\.$'
# The guest's cpuid (leaf 1 ECX:EDX, leaf 7 EBX; cpu/interp_system.cpp) as the host library's
# capability mask: on x86-64 its native rows then run the kernels the guest runs.
same_path="0x3CD8220307888111:0x8"
echo "== libcrypto: interpreter, then recompiled (kernels of the guest's cpuid; native on the same ones on x86-64)"
OPENSSL_ia32cap=$same_path $emu "$build/bin/crypto_bench" --benchmark_min_time=0.5 2>&1 | grep -E '^(guest|native)/'
OPENSSL_ia32cap=$same_path ZO_RECOMP_LIB=$work/libcrypto.so.3/libtarv-recompiled.so $emu "$build/bin/crypto_bench" --benchmark_min_time=0.5 2>&1 | grep -E '^(guest|native)/|Recompiled'
ZO_RECOMP_LIB=$work/libcrypto.so.3/libtarv-recompiled.so $emu "$build/bin/libcrypto_test" --gtest_filter='*ShortAndUnaligned*' 2>&1 | tail -1
echo "== libm: recompiled"
env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX,-AVX2,-FMA,-FMA4,-SSE4_1 ZO_RECOMP_LIB=$work/libm.so.6/libtarv-recompiled.so \
  $emu "$build/bin/libm_test" 2>&1 | grep -E 'Recompiled|PASSED|FAILED' | sort -u
