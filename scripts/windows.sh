#!/usr/bin/env bash
# korvane for windows/amd64, cross-built here and tested under wine:
#   scripts/windows.sh            sets up, builds, runs the unit tests and the
#                                 end-to-end suite under wine
#   scripts/windows.sh build      sets up and builds only
#   scripts/windows.sh --package  sets up, builds and makes
#                                 dist/korvane-VERSION-windows-amd64.zip
#                                 and its build record (.buildinfo)
#                                 (and writes dist/SHA256SUMS anew)
# The build lands in build-windows/: korvane.exe, its short-time-out twin,
# the unit tests, and korvane-wine, korvane-short-timeout-wine, the wrappers
# that run them under wine (the end-to-end tests use them as KORVANE_BIN).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=test
case ${1:-} in
  "") ;;
  build) mode=build ;;
  --package) mode=package ;;
  *)
    echo "usage: scripts/windows.sh [build | --package]" >&2
    exit 2
    ;;
esac

say() { echo "== windows: $*"; }

scripts/setup.sh
prefix=$(scripts/windows/deps.sh | tail -n1)

say "build"
out=build-windows
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKORVANE_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DKORVANE_WERROR=ON \
  -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$out"

# The executable may import system DLLs only.
imports=$(x86_64-w64-mingw32-objdump -p "$out/korvane.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll | ntdll.dll | advapi32.dll | bcrypt.dll | crypt32.dll | ole32.dll | shell32.dll | ws2_32.dll | \
      secur32.dll | msvcrt.dll | user32.dll | iphlpapi.dll | normaliz.dll | wldap32.dll | \
      api-ms-win-*.dll) ;;
    *)
      echo "korvane.exe imports $dll, which is not part of Windows" >&2
      exit 1
      ;;
  esac
done

# Wine, quiet and private: a scratch prefix unless one is given, no debug
# lines on standard error, no Mono or Gecko installer.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [[ -z ${WINEPREFIX:-} ]]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
  export WINEPREFIX
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
fi
for name in korvane korvane_short_timeout; do
  wrapper=$out/${name//_/-}-wine
  cat >"$wrapper" <<EOF
#!/bin/sh
# Runs $name.exe under wine, as the end-to-end tests need it.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPREFIX="\${WINEPREFIX:-$WINEPREFIX}"
exec wine "$root/$out/$name.exe" "\$@"
EOF
  chmod +x "$wrapper"
done

if [[ $mode == package ]]; then
  scripts/windows/package.sh "$out" "$prefix"
  scripts/checksums.sh
  exit 0
fi
if [[ $mode == build ]]; then
  exit 0
fi

say "wine prefix $WINEPREFIX"
# The prefix made once, then one server kept for every run (each run would
# otherwise start its own, for two seconds), its chatter kept off the
# tests' output.
wineboot -i >/dev/null 2>&1 || true
wineserver -w
setsid wineserver -p </dev/null >/dev/null 2>&1 &

say "unit tests"
wine "$out/korvane_tests.exe" --gtest_brief=1

say "end-to-end tests"
KORVANE_BIN=$root/$out/korvane-wine KORVANE_SHORT_TIMEOUT_BIN=$root/$out/korvane-short-timeout-wine \
  KORVANE_TARGET=windows /usr/bin/python3 -m pytest -q -p no:cacheprovider tests

say "the round trip of scripts/run.sh, with korvane.exe"
KORVANE_BIN=$root/$out/korvane-wine scripts/run.sh >"$out/run.log" 2>&1 || {
  tail -n 40 "$out/run.log" >&2
  exit 1
}
tail -n 2 "$out/run.log"

say "the ZIP"
zip=$(scripts/windows/package.sh "$out" "$prefix" | grep '\.zip$')
listing=$(unzip -Z1 "$zip")
for want in korvane.exe README.txt manual.txt licenses/curl.txt licenses/libzip.txt licenses/libdeflate.txt \
  licenses/uriparser.txt licenses/zlib.txt licenses/mingw-w64.txt licenses/gcc-runtime.txt; do
  grep -qx "korvane-[0-9.]*-windows-amd64/$want" <<<"$listing" || { echo "$zip lacks $want" >&2; exit 1; }
done
echo "$zip"
scripts/checksums.sh
say "done in $SECONDS s"
