#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60):
#   fuzz/run.sh [SECONDS] [TARGET...]
# The corpus grows in build-fuzz/corpus/<target>; a crash is written to
# build-fuzz/crashes/ and ends the script with an error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(json args safe_path set_cookie session_file api_path verify ignore diff)

scripts/setup.sh --fuzz
scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++-19 -DKORVANE_FUZZ=ON \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
python3 fuzz/make_seeds.py build-fuzz/seeds
mkdir -p build-fuzz/crashes
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  echo "== $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=4096 \
    -artifact_prefix="build-fuzz/crashes/${t}-" -print_final_stats=1 \
    "build-fuzz/corpus/$t" "build-fuzz/seeds/$t" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written" || true
  if ls "build-fuzz/crashes/${t}-"* >/dev/null 2>&1; then
    echo "fuzz: $t found a crash; see build-fuzz/crashes/" >&2
    exit 1
  fi
done
