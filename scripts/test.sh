#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end tests in the
# release build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer, Release builds with g++ and clang (warnings are
# errors in all of them), the static checks, a short run of every fuzz
# target, the windows/amd64 build with its tests under wine, and the static
# linux/amd64 and linux/arm64 builds (arm64 under qemu) with their tests and
# packages, the amd64 packages built twice, in two folders, to the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/setup.sh --check
scripts/setup.sh --fuzz

echo "== release build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j2

echo "== sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== warnings: the Release builds a packager makes, with g++ and with clang"
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release
scripts/build.sh build-clang -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Release

echo "== static checks"
scripts/check.sh build

echo "== fuzzing, briefly"
fuzz/run.sh "${KORVANE_FUZZ_SECONDS:-15}"

echo "== windows/amd64: cross-built, tested under wine"
scripts/windows.sh

echo "== linux/amd64 and linux/arm64: static, tested (arm64 under qemu), packaged"
scripts/portable.sh amd64
# The same packages, byte for byte, from a copy of the checkout elsewhere.
scripts/portable/reproduce.sh amd64
scripts/portable.sh arm64
