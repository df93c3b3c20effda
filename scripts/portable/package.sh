#!/usr/bin/env bash
# Makes the release artifacts of a portable build:
#   scripts/portable/package.sh ARCH BUILD_DIR PREFIX
# (scripts/portable.sh ARCH --package calls it; PREFIX holds the libraries
# built for it):
#   dist/korvane-VERSION-linux-ARCH.tar.gz    korvane, the man page, the three
#                                             completions, LICENSE, the licences
#                                             of what is linked in, a README
#   dist/korvane-VERSION-linux-ARCH.debug     the executable's debug information
#   dist/korvane_VERSION_ARCH.deb             from cpack; lintian finds no error
#   dist/korvane-VERSION-1.MACHINE.rpm        from cpack, checked with rpm
#   dist/korvane-VERSION-linux-ARCH.buildinfo the build record: the commit, the
#                                             versions of the sources built and
#                                             of the Debian packages used
# and writes dist/SHA256SUMS anew over everything in dist/. The same commit
# gives the same bytes, whoever builds it and wherever: every file time is
# SOURCE_DATE_EPOCH (the last commit's time unless set), every owner root,
# every mode fixed, and the archives list their members in one order.
set -euo pipefail
# The .deb's own members (debian-binary, the control and data archives)
# take the modes of the files cpack writes for them, which follow the umask:
# whoever runs this, a release is made under this one.
umask 022
cd "$(dirname "$0")/../.."
arch=$1
build=$2
prefix=$(readlink -f "$3")

. scripts/shared.sh
. scripts/deps/common.sh
version=$(korvane_version)
release_epoch
name=korvane-$version-linux-$arch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p dist

# The executable is stripped as it is built; its debug information, which
# it names, goes beside the packages.
install -m 644 "$build/$name.debug" "dist/$name.debug"
echo "dist/$name.debug"

# The tarball, from what `cmake --install` puts in place.
cmake --install "$build" --prefix "$stage/root" >/dev/null
dir=$stage/$name
mkdir -p "$dir/licenses"
cp "$stage/root/bin/korvane" "$dir/korvane"
build_id() { readelf -n "$1" | awk '/Build ID:/ { print $3 }'; }
if readelf -S "$dir/korvane" | grep -q '\.debug_info' ||
  ! readelf -p .gnu_debuglink "$dir/korvane" 2>/dev/null | grep -q "\] *$name\.debug$" ||
  [[ -z $(build_id "$dir/korvane") || $(build_id "$dir/korvane") != $(build_id "dist/$name.debug") ]]; then
  echo "package: korvane is not stripped, or does not name $name.debug, or has not its build ID" >&2
  exit 1
fi
gzip -dc "$stage/root/share/man/man1/korvane.1.gz" >"$dir/korvane.1"
cp completions/korvane.bash completions/_korvane completions/korvane.fish "$dir/"
cp LICENSE "$dir/LICENSE"
cp "$stage"/root/share/doc/korvane/licenses/*.txt "$dir/licenses/"
rm -f "$dir/licenses/korvane.txt"
sed "s/@VERSION@/$version/g; s/@ARCH@/$arch/g" scripts/portable/README.txt >"$dir/README.txt"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --mtime="@$SOURCE_DATE_EPOCH" \
  --format=gnu -cf - "$name" | gzip -9 -n >"dist/$name.tar.gz"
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

# The .rpm as Fedora-like systems want it: the .deb's summary and
# description, bash-completion recommended, zsh's completion where their zsh
# looks, and no folder claimed that the system or another package owns
# (removing korvane would otherwise remove it, or conflict).
rpm_fail() { echo "package: $(basename "$rpm"): $*" >&2; exit 1; }
info=$(rpm -qpi "$rpm" 2>/dev/null)
grep -qx "Summary *: $(sed -n 's/^ *set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' CMakeLists.txt)" <<<"$info" ||
  rpm_fail "not the summary of the .deb: $(grep '^Summary' <<<"$info")"
grep -q '^korvane talks to a web service' <<<"$info" || rpm_fail "not the description of the .deb"
weak=$(rpm -qp --recommends "$rpm" 2>/dev/null)
[[ $weak == bash-completion ]] || rpm_fail "recommends '$weak', not bash-completion"
files=$(rpm -qpl "$rpm" 2>/dev/null)
for want in /usr/bin/korvane /usr/share/man/man1/korvane.1.gz /usr/share/bash-completion/completions/korvane \
  /usr/share/zsh/site-functions/_korvane /usr/share/fish/vendor_completions.d/korvane.fish \
  /usr/share/doc/korvane/licenses/korvane.txt; do
  grep -qx "$want" <<<"$files" || rpm_fail "lacks $want"
done
grep -q -e vendor-completions -e lintian <<<"$files" && rpm_fail "holds files for Debian only: $(grep -e vendor-completions -e lintian <<<"$files")"
modes=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null)
owned=$(awk '/^d/ { print $2 }' <<<"$modes")
[[ $owned == /usr/share/doc/korvane$'\n'/usr/share/doc/korvane/licenses ]] ||
  rpm_fail "owns folders that are not korvane's own: $(tr '\n' ' ' <<<"$owned")"

# Both packages: folders drwxr-xr-x, files rw-r--r-- but the executable,
# whatever the umask of whoever built them.
odd_modes() { awk '!($1 == "drwxr-xr-x" || $1 == "-rw-r--r--" || ($1 == "-rwxr-xr-x" && $2 ~ /\/bin\/korvane$/))'; }
odd=$(odd_modes <<<"$modes")
[[ -z $odd ]] || rpm_fail "modes not fixed: $odd"
odd=$(dpkg-deb -c "dist/$(basename "$deb")" | awk '{ print $1, $6 }' | odd_modes)
[[ -z $odd ]] || { echo "package: $(basename "$deb"): modes not fixed: $odd" >&2; exit 1; }

# One executable, the same bytes wherever it is shipped.
for shipped in "$(tar -xzOf "dist/$name.tar.gz" "$name/korvane" | sha256sum)" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/korvane | sha256sum)" \
  "$(rpm2archive - <"$rpm" | tar -xzOf - ./usr/bin/korvane | sha256sum)"; do
  [[ $shipped == "$(sha256sum <"$build/korvane")" ]] ||
    { echo "package: the tarball, the .deb and the .rpm do not hold the same korvane as $build/korvane" >&2; exit 1; }
done

# What built them, for whoever builds them again.
build_record "linux-$arch" "$prefix" >"dist/$name.buildinfo"
echo "dist/$name.buildinfo"

scripts/checksums.sh
