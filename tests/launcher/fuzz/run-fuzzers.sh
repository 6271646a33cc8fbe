#!/usr/bin/env bash
# Builds the launcher's libFuzzer targets with clang in build/fuzz-launcher and runs each for SECONDS
# (default 120), building with JOBS (default 4) jobs. Usage: tests/launcher/fuzz/run-fuzzers.sh [SECONDS]
set -euo pipefail
seconds=${1:-120}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/fuzz-launcher
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARV_LAUNCHER_FUZZ=ON -DTARV_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-4}" --target launcher_fuzz_preferences launcher_fuzz_session_files

# Starting inputs are written here, so nothing generated lives in the repository.
prefs=$build/corpus/preferences files=$build/corpus/session_files
mkdir -p "$prefs" "$files"
printf '%s' '{"language":"es","resolution":"1080","upscaling":"quality","textures":"2x","cap":"0","hud":false,"shortcuts":true,"gamePath":"/g","bookmark":"AAH+"}' >"$prefs/full.json"
printf '%s' '{"framegen":"3","cap":"0","language":null,"extra":[{"a":1e400}]}' >"$prefs/legacy.json"
printf '%s' '{"gamePath":"\u00e9\ud83d\ude00\u0000","bookmark":"===="}' >"$prefs/escapes.json"
printf '%s' '{"phase":"failed","error_code":"dump_unverified","executable_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","reported_app_version":"01.02"}' >"$files/unverified.json"
printf '%s' '{"phase":"generating","fraction":0.25,"completed":12,"total":345}' >"$files/progress.json"
printf '%s' '{"resolution":1,"scaling":3,"cap":60,"hud":false,"shortcuts":true}' >"$files/graphics.json"

"$build/bin/launcher_fuzz_preferences" -max_total_time="$seconds" -print_final_stats=1 "$prefs"
"$build/bin/launcher_fuzz_session_files" -max_total_time="$seconds" -print_final_stats=1 "$files"
