#!/usr/bin/env bash
# Makes dist/korvane-VERSION-windows-amd64.zip from a Windows build:
#   scripts/windows/package.sh BUILD_DIR PREFIX
# (scripts/windows.sh --package calls it). The archive holds korvane.exe,
# the licences of korvane and of everything linked into it, a short README,
# and the manual as plain text (manual.txt), since Windows has no man. The
# same commit gives the same bytes, whoever builds it and wherever: the
# members in one order, each with the time SOURCE_DATE_EPOCH (the last
# commit's time unless set) and a fixed mode, no owner recorded. Beside it
# goes dist/korvane-VERSION-windows-amd64.buildinfo, the build record: the
# commit, the versions of the sources built and of the Debian packages used.
set -euo pipefail
# The modes are set below; what is made on the way follows this umask, not
# the one of whoever's shell runs this.
umask 022
cd "$(dirname "$0")/../.."
build=$1
prefix=$2

. scripts/shared.sh
. scripts/deps/common.sh
version=$(korvane_version)
release_epoch
name=korvane-$version-windows-amd64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licenses" dist

x86_64-w64-mingw32-strip -o "$stage/$name/korvane.exe" "$build/korvane.exe"

# Each library's Debian copyright file: the full statement of its licence,
# as Debian ships it with the package it was built from.
src=$(dirname "$(readlink -f "$prefix")")/src
for lib in curl libzip libdeflate uriparser; do
  copyright=$(find "$src" -maxdepth 4 -path "*/${lib}_*/*/debian/copyright" | sort | tail -n1)
  [[ -n $copyright ]] || { echo "package: no licence of $lib under $src" >&2; exit 1; }
  cp "$copyright" "$stage/$name/licenses/$lib.txt"
done
# The mingw zlib, the mingw-w64 runtime and winpthreads, and GCC's runtime
# libraries (libstdc++, libgcc), linked in statically.
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/$name/licenses/zlib.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/$name/licenses/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/$name/licenses/gcc-runtime.txt"
[[ -f LICENSE ]] && cp LICENSE "$stage/$name/licenses/korvane.txt"

sed "s/@VERSION@/$version/g" scripts/windows/README.txt | sed 's/$/\r/' >"$stage/$name/README.txt"
# The man page set as plain ASCII text, without bold or underlining
# (groff-base, which scripts/setup.sh installs, has no HTML device), in its
# Windows form: the page's own conditionals on the windows register swap the
# Unix shell's lines for cmd's and add a section on Windows.
groff -man -Tascii -P -cbou -rwindows=1 doc/korvane.1 | sed 's/$/\r/' >"$stage/$name/manual.txt"

rm -f "dist/$name.zip"
# ZIP keeps local times: zip reckons them in UTC, whatever the machine's
# zone.
(cd "$stage" && chmod -R u=rwX,go=rX "$name" && chmod 755 "$name/korvane.exe" &&
  find "$name" -exec touch -d "@$SOURCE_DATE_EPOCH" {} + &&
  find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$OLDPWD/dist/$name.zip")
echo "dist/$name.zip"

# What built it, for whoever builds it again.
build_record windows-amd64 "$(readlink -f "$prefix")" >"dist/$name.buildinfo"
echo "dist/$name.buildinfo"
