#!/usr/bin/env bash
# Installs what is missing, builds the tools of the native and aarch64 presets, runs the
# interpreter's main job on zlib and then takes the library (the system's zlib by default) through
# the whole pipeline: scan, recompile, C build for each host, every tier against the native call.
# On zlib it also takes libcrypto's SHA-256 of a few MiB through the same pipeline, and ends with
# the recompiled compress2/uncompress round trip and SHA-256 beside native, on both hosts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
lib="${1:-/usr/lib/x86_64-linux-gnu/libz.so.1}"
crypto=/usr/lib/x86_64-linux-gnu/libcrypto.so.3
sha_bytes=$((4 << 20))
jobs="$(nproc)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target tarv-aot-scan tarv-aot-recomp tarv-run
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs" --target tarv-run
status=0
zlib=no
case "$(basename "$lib")" in
  libz.so*)
    zlib=yes
    build/native/bin/tarv-run main-job "$lib" || status=$?
    if [ "$status" -eq 30 ]; then
      echo "main job: guest code stopped (the STOP report above) in the step announced last" >&2
    fi
    ;;
esac
lib_work="out/e2e/$(basename "$lib" | sed 's/\.so.*//')"
tools/e2e/tarv-e2e --lib "$lib" --work "$lib_work" || status=$((status ? status : $?))
if [ "$zlib" = yes ]; then
  echo "main job: SHA-256 of $((sha_bytes >> 20)) MiB: libcrypto through the same pipeline"
  tools/e2e/tarv-e2e --lib "$crypto" --functions SHA256 --bytes "$sha_bytes" --work out/e2e/libcrypto-sha256 ||
    status=$((status ? status : $?))
  # The rows of the round trip and the digest from both reports: the recompiled tiers beside the
  # interpreter, each checked against the native call in its own process.
  echo "main job: the round trip and the digest in every tier (time / native; equal: the same outputs as the native call)"
  for report in "$lib_work/report.md" out/e2e/libcrypto-sha256/report.md; do
    [ -f "$report" ] && awk -F' *\\| *' '$2 == "compress2" || $2 == "SHA256" {
      printf "  %-10s %-7s %-15s equal %-4s %10s  %s\n", $2, $3, $4, $5, $8, $9 }' "$report"
  done
fi
exit "$status"
