#!/usr/bin/env bash
# Runs one fuzz target for SECONDS (default 600) from the kept corpus in tests/scan/corpus/NAME
# (keep.sh NAME then folds what it found back into that corpus, minimized);
# new inputs go to build/fuzz-scan/corpus-NAME, crashes to build/fuzz-scan/crash-NAME/.
# Usage: run.sh elf|pointers [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
name="$1"
secs="${2:-600}"
out="$root/build/fuzz-scan"
[ -x "$out/fuzz_$name" ] || bash "$here/build.sh" "$out"
mkdir -p "$out/corpus-$name" "$out/crash-$name"
exec "$out/fuzz_$name" ${FUZZ_FLAGS:-} -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/crash-$name/" -print_final_stats=1 \
  "$out/corpus-$name" "$root/tests/scan/corpus/$name"
