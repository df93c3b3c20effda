#!/usr/bin/env bash
# korvane as one static executable for any Linux, linux/amd64 or
# linux/arm64 (cross-built, tested under qemu-aarch64-static):
#   scripts/portable.sh ARCH            sets up, builds, runs the unit tests
#                                       and the end-to-end suite (with its
#                                       bare-root test) against it
#   scripts/portable.sh ARCH build      sets up and builds only
#   scripts/portable.sh ARCH --package  sets up, builds korvane and makes
#                                       dist/korvane-VERSION-linux-ARCH.tar.gz,
#                                       its .debug, the .deb, the .rpm and the
#                                       build record (.buildinfo), and updates
#                                       dist/SHA256SUMS
# The build lands in build-linux-ARCH/: korvane (stripped, its debug
# information beside it in korvane-VERSION-linux-ARCH.debug), its
# short-time-out twin and the unit tests; for arm64 also korvane-qemu and korvane-short-timeout-qemu,
# the wrappers that run them under qemu (the end-to-end tests use them as
# KORVANE_BIN).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  echo "usage: scripts/portable.sh amd64|arm64 [build | --package]" >&2
  exit 2
}
arch=${1:-}
mode=test
case $arch in
  amd64 | arm64) ;;
  *) usage ;;
esac
case ${2:-} in
  "") ;;
  build) mode=build ;;
  --package) mode=package ;;
  *) usage ;;
esac

say() { echo "== linux/$arch: $*"; }

scripts/setup.sh --package
prefix=$(scripts/portable/deps.sh "$arch" | tail -n1)

say "build"
out=build-linux-$arch
# A build tree is for one prefix: its key follows the libraries and the
# toolchain file, whose compiler and linker flags only a new tree takes up
# (CMake keeps the first ones in its cache). Another key, a new tree.
key=$(basename "$prefix")
if [[ -e $out && "$(cat "$out/.korvane-prefix-key" 2>/dev/null)" != "$key" ]]; then
  rm -rf "$out"
fi
# Through "current": no path of one key's prefix stays in a tree's cache.
prefix=$(dirname "$prefix")/current
nice -n 15 cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-static.cmake \
  -DKORVANE_LINUX_ARCH="$arch" -DKORVANE_LINUX_PREFIX="$prefix" -DKORVANE_PORTABLE=ON \
  -DCMAKE_BUILD_TYPE=Release -DKORVANE_WERROR=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null
echo "$key" >"$out/.korvane-prefix-key"
# The packages want only what is installed: korvane, the man page and the
# changelog; the tests' executables come with the other modes.
exes=(korvane korvane_short_timeout korvane_tests)
if [[ $mode == package ]]; then
  exes=(korvane)
  nice -n 15 cmake --build "$out" --target korvane man_page changelog
else
  nice -n 15 cmake --build "$out"
fi

# Static means static: no program interpreter, no library to load.
for exe in "${exes[@]}"; do
  headers=$(readelf -lhd "$out/$exe")
  if grep -q 'Requesting program interpreter' <<<"$headers" || grep -q '(NEEDED)' <<<"$headers"; then
    echo "$out/$exe is not static:" >&2
    grep -E 'program interpreter|\(NEEDED\)' <<<"$headers" >&2
    exit 1
  fi
done

# How the end-to-end tests run each executable: itself on amd64, under qemu
# on arm64.
run_bin=$root/$out/korvane
run_short=$root/$out/korvane_short_timeout
run=()
if [[ $arch == arm64 ]]; then
  for name in korvane korvane_short_timeout; do
    wrapper=$out/${name//_/-}-qemu
    cat >"$wrapper" <<WRAPPER
#!/bin/sh
# Runs $name, a linux/arm64 executable, under qemu, as the end-to-end tests need it.
exec qemu-aarch64-static "$root/$out/$name" "\$@"
WRAPPER
    chmod +x "$wrapper"
  done
  run_bin=$root/$out/korvane-qemu
  run_short=$root/$out/korvane-short-timeout-qemu
  run=(qemu-aarch64-static)
fi

if [[ $mode == package ]]; then
  scripts/portable/package.sh "$arch" "$out" "$prefix"
  exit 0
fi
if [[ $mode == build ]]; then
  exit 0
fi

say "version: $("${run[@]}" "$out/korvane" version)"

say "unit tests"
nice -n 15 "${run[@]}" "$out/korvane_tests" --gtest_brief=1

# tests/test_bare_root.py among them: korvane in a bare root made with chroot.
say "end-to-end tests"
KORVANE_BIN=$run_bin KORVANE_SHORT_TIMEOUT_BIN=$run_short KORVANE_BUILD_DIR=$root/$out \
  KORVANE_TARGET=linux-static KORVANE_ARCH=$arch nice -n 15 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests

say "the tarball, the .deb and the .rpm"
made=$(scripts/portable/package.sh "$arch" "$out" "$prefix")
echo "$made"
tarball=$(grep '\.tar\.gz$' <<<"$made")
listing=$(tar -tzf "$tarball")
for want in korvane korvane.1 korvane.bash _korvane korvane.fish LICENSE README.txt licenses/curl.txt \
  licenses/openssl.txt licenses/zlib.txt licenses/libzip.txt licenses/libdeflate.txt licenses/uriparser.txt \
  licenses/glibc.txt licenses/gcc-runtime.txt; do
  grep -qx "korvane-[0-9.]*-linux-$arch/$want" <<<"$listing" || { echo "$tarball lacks $want" >&2; exit 1; }
done
deb=$(grep '\.deb$' <<<"$made")
listing=$(dpkg-deb -c "$deb")
grep -q '/usr/share/doc/korvane/licenses/korvane.txt$' <<<"$listing" || { echo "$deb lacks the licence" >&2; exit 1; }
(cd dist && sha256sum --quiet -c SHA256SUMS)
say "done in $SECONDS s"
