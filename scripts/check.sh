#!/usr/bin/env bash
# Static checks of korvane's own code: the layout rules (platform headers
# only in platform files, each room including only what it may use), the
# formatting (.clang-format, clang-format 19), cppcheck and clang-tidy (the
# checks in .clang-tidy). Needs a configured build tree for the compile
# commands: scripts/check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh --check
[[ -f "$build/compile_commands.json" ]] || scripts/build.sh "$build"

echo "== layout"
python3 scripts/check_layout.py

echo "== formatting"
git ls-files -- 'cli/*.cpp' 'cli/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' |
  xargs clang-format-19 --dry-run --Werror

echo "== cppcheck"
# cppcheck reads TRY's statement expression as an unused std::move result.
cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ -I . --quiet \
  --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem --suppress=ignoredReturnValue \
  --library=googletest cli/ fuzz/ bench/

echo "== clang-tidy"
run-clang-tidy-19 -p "$build" -quiet -j "$(nproc)" "$PWD/cli/.*\.cpp$" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u
  echo "clang-tidy found problems; the whole report is in $build/clang-tidy.log" >&2
  exit 1
}
echo "clean"
