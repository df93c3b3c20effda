#!/usr/bin/env bash
# Sets up the static build of korvane for linux/amd64 or linux/arm64 on
# Debian 12:
#   scripts/portable/deps.sh ARCH        (ARCH amd64 or arm64)
# installs the compilers and Debian's static archives of the target's
# architecture (as root, or through sudo): glibc, libstdc++, OpenSSL, zlib,
# libdeflate and GoogleTest; for arm64 the aarch64-linux-gnu cross compilers,
# the :arm64 multiarch development packages and qemu-user-static. Then it
# builds libcurl (HTTP and HTTPS on OpenSSL), libzip and uriparser from
# Debian's own source packages, once, into
#   ${XDG_CACHE_HOME:-$HOME/.cache}/korvane-linux/ARCH/<key>
# where the key follows from the versions (scripts/deps/common.sh, the same
# as the Windows build's), the compiler, the versions of the packages a
# release is made with (the static archives' among them), this recipe and
# the toolchain file. Those packages are first brought up to date (or, with
# KORVANE_BUILD_RECORD naming a release's build record, to its versions). A finished prefix is reused as it is;
# "current" beside it points at the last one built, which is where
# cmake/linux-static.cmake looks. The prefix is printed on the last line.
set -euo pipefail

arch=${1:-}
case $arch in
  amd64 | arm64) ;;
  *)
    echo "usage: scripts/portable/deps.sh amd64|arm64" >&2
    exit 2
    ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
# The versions, the fallback and the steps both targets share.
. "$here/../deps/common.sh"

# Changes whenever the way the libraries are built changes.
recipe=5

# Debian's static archives of the target, by package: glibc's (for arm64
# the cross compiler's), OpenSSL's, zlib's, libdeflate's and GoogleTest's.
packages=(dpkg-dev cmake ninja-build make patch xz-utils)
if [[ $arch == arm64 ]]; then
  foreign=arm64
  cc=aarch64-linux-gnu-gcc
  archives=(libc6-dev:arm64 linux-libc-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64 libgtest-dev:arm64)
  packages+=(g++-aarch64-linux-gnu qemu-user-static "${archives[@]}")
else
  cc=gcc
  archives=(libc6-dev:amd64 libssl-dev:amd64 zlib1g-dev:amd64 libdeflate-dev:amd64 libgtest-dev:amd64)
  packages+=(g++ "${archives[@]}")
fi
jobs=2
toolchain=$(cd "$here/../../cmake" && pwd)/linux-static.cmake

install_packages
debsrc_entries
read -ra release <<<"$(release_packages "linux-$arch")"
bring_up_to_date "${release[@]}"

# --- The cache -----------------------------------------------------------------
cache=${XDG_CACHE_HOME:-$HOME/.cache}/korvane-linux
compiler_id="$($cc --version | head -n1) $(dpkg-query -W -f='${Package} ${Version}\n' "${release[@]}" | tr '\n' ' ')"
toolchain_id="toolchain $(sha256sum <"$toolchain" | cut -c1-16)"
key_lines=("linux/$arch" "${versions[@]}" "fallback uriparser ${fallback[uriparser]}" "recipe $recipe" "$compiler_id"
  "$toolchain_id")
key=$(printf '%s\n' "${key_lines[@]}" | sha256sum | cut -c1-16)
prefix=$cache/$arch/$key
mkdir -p "$cache/$arch"

if [[ -f $prefix/.complete ]]; then
  say "reusing $prefix"
  ln -sfn "$key" "$cache/$arch/current"
  echo "$prefix"
  exit 0
fi

# libdeflate is Debian's own static archive here: only the others are built.
fetch_sources libzip uriparser curl

# --- Builds ----------------------------------------------------------------------
mkdir -p "$prefix/include" "$prefix/lib"
build=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$build"' EXIT
cmake_target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKORVANE_LINUX_ARCH="$arch" -DKORVANE_LINUX_PREFIX="$prefix")

build_curl() {
  # HTTP and HTTPS only, TLS by OpenSSL; nothing else linked in. No CA
  # bundle or directory of the build machine is built in, and OpenSSL's
  # own default places are not consulted: korvane names the certificates
  # to trust at every exchange. Nor does OpenSSL read a configuration file
  # at the place Debian's build names (/usr/lib/ssl): on another system
  # that file, if any, was written for another OpenSSL (korvane itself
  # starts OpenSSL without one, before anything else can: the switch here
  # only keeps libcurl from asking for one). A proxy may ask for Basic,
  # Digest or NTLM; NTLM costs curl's own MD4 and OpenSSL's DES, both
  # already in, and no library more. Negotiate would need GSS-API.
  cmake_build curl "${tree[curl]}" "${curl_common[@]}" \
    -DCURL_USE_OPENSSL=ON -DENABLE_THREADED_RESOLVER=ON -DCURL_CA_FALLBACK=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
}

timed libzip build_libzip
timed uriparser build_uriparser
timed curl build_curl

finish_prefix "${key_lines[@]}"
echo "$prefix"
