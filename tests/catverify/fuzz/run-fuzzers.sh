#!/usr/bin/env bash
# Builds catverify's libFuzzer targets with clang in build/fuzz and runs each for SECONDS (default 180).
# Usage: tests/catverify/fuzz/run-fuzzers.sh [SECONDS]
set -euo pipefail
seconds=${1:-180}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARV_CATVERIFY_FUZZ=ON -DTARV_LAUNCHER=OFF -DTARV_BENCH=OFF >/dev/null
cmake --build "$build" --target catverify_fuzz_manifest catverify_fuzz_address

# Starting inputs written here, so nothing generated lives in the repository.
manifests=$build/corpus/manifest addresses=$build/corpus/address
mkdir -p "$manifests" "$addresses"
printf '%s' '{"format":1,"title_id":"CUSA04817","tested_version":"1.02","source_eboot_sha256":"00","abi":"0123456789abcdef","revision":1,"sha256":"ab","bytes":1,"issued_at":1,"expires_at":2}' >"$manifests/valid.json"
printf '%s' '{"format":1.0,"revision":18446744073709551615,"bytes":-1,"extra":[{"a":null}]}' >"$manifests/types.json"
printf '%s' '{"title_id":"\u00e9\ud83d\ude00","abi":"\u0000"}' >"$manifests/escapes.json"
printf '%s' 'https://raw.githubusercontent.com/tarv-arm64/tarv-catalogue/community-catalog/v1/catalog.json' >"$addresses/official"
printf '%s' 'catalog.json' >"$addresses/relative"
printf '%s' 'https://user@host:443/a/../b?q#f%41' >"$addresses/parts"
cat >"$build/corpus/manifest.dict" <<'DICT'
"\"format\""
"\"title_id\""
"\"tested_version\""
"\"source_eboot_sha256\""
"\"abi\""
"\"revision\""
"\"sha256\""
"\"bytes\""
"\"issued_at\""
"\"expires_at\""
"9223372036854775807"
"-9223372036854775808"
"1e400"
DICT

"$build/bin/catverify_fuzz_manifest" -max_total_time="$seconds" -dict="$build/corpus/manifest.dict" \
  -print_final_stats=1 "$manifests"
"$build/bin/catverify_fuzz_address" -max_total_time="$seconds" -print_final_stats=1 "$addresses"
