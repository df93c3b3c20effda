#!/usr/bin/env bash
# Sets up the cross build of korvane for windows/amd64 on Debian 12:
#   scripts/windows/deps.sh
# installs the mingw-w64 cross compiler, the mingw zlib and wine (as root,
# or through sudo), then builds the static libraries that korvane links on
# Windows from Debian's own source packages, once, into
#   ${XDG_CACHE_HOME:-$HOME/.cache}/korvane-mingw/<key>
# where the key follows from the versions (scripts/deps/common.sh), the
# compiler, the versions of the packages a release is made with, this recipe
# and the toolchain file. Those packages are first brought up to date (or,
# with KORVANE_BUILD_RECORD naming a release's build record, to its
# versions). A finished prefix is reused as it is; "current" beside it
# points at the last one built, which is where cmake/mingw-w64-x86_64.cmake
# looks.
# The prefix is printed on the last line.
#
# Sources come from `apt-get source`, through a deb-src entry made from the
# machine's own Debian entries, so apt checks every file against the signed
# index. A version that the archive no longer carries stops the script with
# its name: update the version there rather than take another one silently.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# The versions, the fallback and the steps both targets share.
. "$here/../deps/common.sh"

# Changes whenever the way the libraries are built changes.
recipe=5

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev cmake ninja-build make patch xz-utils tmux zip unzip googletest)
# The -posix compilers have std::thread; once both variants are installed
# the plain names point at -win32, which has not. Always name them.
cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix
host=x86_64-w64-mingw32
jobs=2

toolchain=$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake

install_packages
debsrc_entries
read -ra release <<<"$(release_packages windows-amd64)"
bring_up_to_date "${release[@]}"

# --- The cache -----------------------------------------------------------------
cache=${XDG_CACHE_HOME:-$HOME/.cache}/korvane-mingw
compiler_id="$($cc --version | head -n1) $(dpkg-query -W -f='${Package} ${Version}\n' "${release[@]}" | tr '\n' ' ')"
toolchain_id="toolchain $(sha256sum <"$toolchain" | cut -c1-16)"
key=$(printf '%s\n' "${versions[@]}" "fallback uriparser ${fallback[uriparser]}" "recipe $recipe" "$compiler_id" "$toolchain_id" | sha256sum | cut -c1-16)
prefix=$cache/$key
mkdir -p "$cache"

if [[ -f $prefix/.complete ]]; then
  say "reusing $prefix"
  ln -sfn "$key" "$cache/current"
  echo "$prefix"
  exit 0
fi

fetch_sources

# --- Builds ----------------------------------------------------------------------
mkdir -p "$prefix/include" "$prefix/lib"
build=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$build"' EXIT
cmake_target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKORVANE_MINGW_PREFIX="$prefix")

build_libdeflate() {
  # Its Makefile names the static library libdeflatestatic.lib for mingw;
  # installed as libdeflate.a, the linker and find_library take it.
  local src=${tree[libdeflate]}
  cp -a "$src" "$build/libdeflate"
  nice make -C "$build/libdeflate" -j "$jobs" CC="$cc" AR="$host-gcc-ar-posix" \
    CFLAGS="-O2 $(prefix_maps)" libdeflatestatic.lib &&
    install -m644 "$build/libdeflate/libdeflate.h" "$prefix/include/" &&
    install -m644 "$build/libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
}

build_curl() {
  # HTTP and HTTPS only, TLS by Schannel with the system's certificate
  # store; nothing else linked in. SSPI (secur32, part of Windows) lets a
  # proxy that asks for NTLM or Negotiate have them with the user's own
  # Windows login, as the system's own programs do.
  cmake_build curl "${tree[curl]}" "${curl_common[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_WINDOWS_SSPI=ON -DENABLE_UNICODE=ON
}

timed libdeflate build_libdeflate
timed libzip build_libzip
timed uriparser build_uriparser
timed curl build_curl

finish_prefix "${versions[@]}" "fallback uriparser ${fallback[uriparser]}" "recipe $recipe" "$compiler_id" "$toolchain_id"
echo "$prefix"
