#!/usr/bin/env bash
# Installs every Debian package the build and the tests use (native and arm64 multiarch).
# Idempotent: a machine that already has them spends a second here. With --bench, also what the
# benchmark report draws its chart with (not needed by the build or the tests).
set -euo pipefail

native_pkgs=(
  cmake ninja-build g++ gcc binutils pkg-config python3 openssl file time
  libzydis-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libssl3 libcurl4-openssl-dev nlohmann-json3-dev zlib1g libffi8 libllvm15
  clang libclang-rt-14-dev llvm
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libgl-dev
  fontconfig libfontconfig-dev fonts-linuxlibertine icnsutils
)
arm64_pkgs=(
  libc6:arm64 libstdc++6:arm64 libzydis-dev:arm64 zlib1g:arm64 libssl3:arm64
  libssl-dev:arm64 libcurl4-openssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libbenchmark-dev:arm64
)

bench_pkgs=()
[ "${1:-}" = "--bench" ] && bench_pkgs=(python3-matplotlib)

missing=()
for p in "${native_pkgs[@]}" "${arm64_pkgs[@]}" "${bench_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx arm64 || $SUDO dpkg --add-architecture arm64
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
