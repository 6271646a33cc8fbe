#!/usr/bin/env bash
# Replaces the kept corpus tests/scan/corpus/NAME by the smallest set of inputs (greedy set
# cover over edges) that covers the kept corpus together with what run.sh found since.
# Usage: keep.sh elf|pointers
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
name="$1"
out="$root/build/fuzz-scan"
kept="$root/tests/scan/corpus/$name"
[ -x "$out/fuzz_$name" ] || bash "$here/build.sh" "$out"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
"$out/fuzz_$name" -set_cover_merge=1 -use_counters=0 "$fresh" "$kept" "$out/corpus-$name"
# The hand-written inputs (hand-*) stay, under their names; copies of them are not added twice.
find "$kept" -type f ! -name 'hand-*' -delete
for f in "$fresh"/*; do
  dup=0
  for s in "$kept"/hand-*; do cmp -s "$f" "$s" && dup=1; done
  [ $dup -eq 1 ] || cp "$f" "$kept"/
done
echo "kept $(ls "$kept" | wc -l) inputs, $(du -cb "$kept"/* | tail -n 1 | cut -f1) bytes, in $kept"
