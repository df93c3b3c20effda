#!/usr/bin/env bash
# Makes the release artifacts of a portable build:
#   scripts/portable/package.sh ARCH BUILD_DIR
# (scripts/portable.sh ARCH --package calls it):
#   dist/korvane-VERSION-linux-ARCH.tar.gz   korvane, the man page, the three
#                                            completions, LICENSE, the licences
#                                            of what is linked in, a README
#   dist/korvane_VERSION_ARCH.deb            from cpack; lintian finds no error
#   dist/korvane-VERSION-1.MACHINE.rpm       from cpack
# and writes dist/SHA256SUMS anew over everything in dist/.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=$1
build=$2

. scripts/shared.sh
version=$(korvane_version)
name=korvane-$version-linux-$arch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist
strip=strip
[[ $arch == arm64 ]] && strip=aarch64-linux-gnu-strip

# The tarball, from what `cmake --install` puts in place.
cmake --install "$build" --prefix "$stage/root" >/dev/null
dir=$stage/$name
mkdir -p "$dir/licenses"
$strip -o "$dir/korvane" "$stage/root/bin/korvane"
gzip -dc "$stage/root/share/man/man1/korvane.1.gz" >"$dir/korvane.1"
cp completions/korvane.bash completions/_korvane completions/korvane.fish "$dir/"
cp LICENSE "$dir/LICENSE"
cp "$stage"/root/share/doc/korvane/licenses/*.txt "$dir/licenses/"
rm -f "$dir/licenses/korvane.txt"
sed "s/@VERSION@/$version/g; s/@ARCH@/$arch/g" scripts/portable/README.txt >"$dir/README.txt"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-0}" \
  -cf - "$name" | gzip -9 -n >"dist/$name.tar.gz"
echo "dist/$name.tar.gz"

# The .deb and the .rpm.
(cd "$build" && cpack -B "$stage/cpack" >"$stage/cpack.log" 2>&1) || { cat "$stage/cpack.log" >&2; exit 1; }
deb=$(find "$stage/cpack" -maxdepth 1 -name '*.deb')
rpm=$(find "$stage/cpack" -maxdepth 1 -name '*.rpm')
[[ -n $deb && -n $rpm ]] || { echo "package: cpack made no .deb or no .rpm" >&2; exit 1; }
cp "$deb" "$rpm" dist/
echo "dist/$(basename "$deb")"
echo "dist/$(basename "$rpm")"
if command -v lintian >/dev/null; then
  lintian --fail-on error "dist/$(basename "$deb")" >&2
fi

scripts/checksums.sh
