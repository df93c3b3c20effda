#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end tests in the
# release build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer, Release builds with g++ and clang (warnings are
# errors in all of them), the static checks, a short run of every fuzz
# target, the windows/amd64 build with its tests under wine, and the static
# linux/amd64 and linux/arm64 builds (arm64 under qemu) with their tests and
# packages, the amd64 packages built twice, in two folders and under two
# umasks, to the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

# Names each stage and says how long the one before it took, so that what
# each leg costs shows in CI's log.
leg_name=
leg_start=$SECONDS
leg() {
  if [ -n "$leg_name" ]; then echo "-- $leg_name took $((SECONDS - leg_start)) s"; fi
  leg_name=$1
  leg_start=$SECONDS
  if [ -n "$1" ]; then echo "== $1"; fi
}

leg "set-up"
scripts/setup.sh
scripts/setup.sh --check
scripts/setup.sh --fuzz

leg "release build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j2

leg "sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

leg "warnings: the Release builds a packager makes, with g++ and with clang"
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release
scripts/build.sh build-clang -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Release

leg "static checks"
scripts/check.sh build

leg "fuzzing, briefly"
fuzz/run.sh "${KORVANE_FUZZ_SECONDS:-15}"

leg "windows/amd64: cross-built, tested under wine"
scripts/windows.sh

leg "linux/amd64: static, tested, packaged"
scripts/portable.sh amd64

leg "linux/amd64 again: the same packages, byte for byte, from a copy of the checkout elsewhere, under umask 077"
scripts/portable/reproduce.sh amd64

leg "linux/arm64: static, tested under qemu, packaged"
scripts/portable.sh arm64
leg ""
echo "== all passed in $SECONDS s"
