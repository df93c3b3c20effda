# shellcheck shell=bash
# The steps that scripts/windows/deps.sh and scripts/portable/deps.sh share:
# sourced by both, never run by itself. It installs Debian packages and
# brings those a release is made with up to date, makes deb-src entries from
# the machine's own Debian entries, fetches and unpacks the source packages
# (apt checks each file against the signed index), and builds each library
# once into a prefix of the version-keyed cache. The packaging scripts
# source it for the release's build record (build_record).
#
# The sourcing script sets `packages` (what to install) and, before
# fetch_sources, `cache` (the cache folder; sources go to $cache/src), then
# the prefix and the build helpers use `prefix`, `build` and `jobs`.

# The exact source versions, the same for every target. bookworm's curl is
# 7.88.1 with Debian's security fixes: it has everything korvane asks of
# libcurl (the newest is CURLOPT_PROTOCOLS_STR, 7.85) and Schannel with
# TLS 1.3 for Windows. The Linux builds take Debian's own static
# libdeflate.a (the same 1.14-1), libssl.a, libcrypto.a and libz.a.
versions=(
  libdeflate=1.14-1
  libzip=1.7.3-1
  uriparser=0.9.7+dfsg-2
  curl=7.88.1-10+deb12u15
)
# Where the archive no longer serves a version's files, the source named
# here is taken instead, from another Debian release: a deb-src entry for it
# in a private apt state (the machine's own apt setup is left alone), and
# every file it came with checked against that release's signed index.
# bookworm's uriparser tarballs are gone from the mirrors; trixie's 0.9.8
# (which also mends two integer overflows of 0.9.7's query composition,
# CVE-2024-34402 and CVE-2024-34403) is served without its .dsc, so it is
# unpacked and patched here as dpkg-source would.
declare -A fallback=(
  [uriparser]="trixie 0.9.8+dfsg-2"
)

say() { echo "deps: $*" >&2; }
die() { say "$*"; exit 1; }

# as_root: root, or sudo.
. "$(dirname "${BASH_SOURCE[0]}")/../shared.sh"

# What is written here for the machine (the deb-src entries, apt's lists)
# and into the library cache is for every user to read, whatever the umask
# of the shell that runs the build.
umask 022

# apt_get (shared.sh) waits for another apt on the machine (an unattended
# upgrade, a second leg's set-up) rather than failing at once.

# --- Debian packages -------------------------------------------------------
# Installs what of `packages` is missing; `updated` tells whether the
# package index was read anew. A package of another architecture
# (name:arm64) needs that architecture added first: `foreign` names it.
install_packages() {
  local missing=() p
  updated=no
  if [[ -n ${foreign:-} ]] && ! { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx "$foreign"; then
    say "adding the $foreign architecture to dpkg"
    "${as_root[@]}" dpkg --add-architecture "$foreign"
    missing+=(--update)
  fi
  for p in "${packages[@]}"; do
    is_installed "$p" || missing+=("$p")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  [[ ${missing[0]} == --update ]] && missing=("${missing[@]:1}")
  apt_get update -qq
  updated=yes
  [[ ${#missing[@]} -gt 0 ]] || return 0
  say "installing ${missing[*]}"
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# --- What a release's bytes depend on ----------------------------------------
# The Debian packages whose files go into a release or write it, for
# TARGET (linux-amd64, linux-arm64, windows-amd64): the compilers and
# linkers, the headers and static archives linked in, and the tools that
# make the archives and packages. Before a build they are brought up to date
# (bring_up_to_date); the release lists their versions in its build record
# (build_record), which a rebuild installs again.
release_packages() {
  local tools=(cmake cmake-data ninja-build)
  case $1 in
    linux-amd64)
      echo gcc-12 g++-12 cpp-12 libgcc-12-dev:amd64 libstdc++-12-dev:amd64 binutils-x86-64-linux-gnu \
        libbinutils:amd64 libc6-dev:amd64 linux-libc-dev:amd64 libssl-dev:amd64 zlib1g-dev:amd64 \
        libdeflate-dev:amd64 "${tools[@]}" libarchive13:amd64 gzip tar rpm
      ;;
    linux-arm64)
      echo gcc-12-aarch64-linux-gnu g++-12-aarch64-linux-gnu cpp-12-aarch64-linux-gnu \
        libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross binutils-aarch64-linux-gnu \
        libc6-dev:arm64 linux-libc-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64 \
        "${tools[@]}" libarchive13:amd64 gzip tar rpm
      ;;
    windows-amd64)
      echo gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime \
        binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev "${tools[@]}" groff-base zip
      ;;
    *) die "no such target: $1" ;;
  esac
}

# Brings the packages named (and, of a multiarch package, its halves of the
# other architectures dpkg has, which keep one version) to the newest
# version the archive serves, so that a release carries every security
# update of what it links, whenever it is built. With KORVANE_BUILD_RECORD
# naming a release's build record, installs the versions that lists instead,
# to build that release again.
bring_up_to_date() {
  if [[ -n ${KORVANE_BUILD_RECORD:-} ]]; then
    install_recorded "$KORVANE_BUILD_RECORD"
    return
  fi
  if [[ ${as_root[0]:-} == needs_root ]]; then
    say "neither root nor sudo: building with the packages as installed, not brought up to date"
    return 0
  fi
  local wanted=() p a arches before after
  arches=$(dpkg --print-architecture && dpkg --print-foreign-architectures)
  for p in "$@"; do
    if [[ $p == *:* ]]; then
      for a in $arches; do
        if is_installed "${p%:*}:$a"; then wanted+=("${p%:*}:$a"); fi
      done
    else
      wanted+=("$p")
    fi
  done
  [[ ${updated:-no} == yes ]] || apt_get update -qq
  updated=yes
  before=$(dpkg-query -W -f='${binary:Package} ${Version}\n' "${wanted[@]}")
  apt_get install -y -qq --only-upgrade --no-install-recommends "${wanted[@]}" >/dev/null
  after=$(dpkg-query -W -f='${binary:Package} ${Version}\n' "${wanted[@]}")
  if [[ $before != "$after" ]]; then
    say "brought up to date: $(diff <(echo "$before") <(echo "$after") | awk '/^>/ { printf "%s %s, ", $2, $3 }' |
      sed 's/, $//')"
  fi
}

# Installs the versions of a build record's `package` lines. Going back, apt
# moves no other package by itself, so the others built from the same
# source at the same version as one named (libc6 beside libc6-dev, the
# other architecture's half) go back with it.
install_recorded() {
  local record=$1 want now request missing names
  [[ -r $record ]] || die "cannot read the build record $record"
  want=$(awk '$1 == "package" && NF >= 5 { print $2, $3, $5 }' "$record")
  [[ -n $want ]] || die "$record lists no package"
  now=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version} ${source:Package}\n' |
    awk '$1 == "ii" { print $2, $3, $4 }')
  request=$(awk 'NR == FNR { have[$1] = $2; of[$3, $2] = of[$3, $2] " " $1; next }
    have[$1] != $2 {
      print $1 "=" $2
      if ($1 in have) { n = split(of[$3, have[$1]], same, " "); for (i = 1; i <= n; i++) print same[i] "=" $2 }
    }' <(echo "$now") <(echo "$want") | sort -u)
  if [[ -n $request ]]; then
    [[ ${as_root[0]:-} != needs_root ]] || die "need root or sudo to install the versions of $record"
    say "installing the versions of $(basename "$record"): $(tr '\n' ' ' <<<"$request")"
    [[ ${updated:-no} == yes ]] || apt_get update -qq
    updated=yes
    # shellcheck disable=SC2086  # one request a word
    apt_get install -y -qq --allow-downgrades --no-install-recommends $request >/dev/null ||
      die "apt cannot install them: the archive may no longer serve those versions (snapshot.debian.org does: docs/portable.md)"
  fi
  read -ra names <<<"$(awk '{ print $1 }' <<<"$want" | tr '\n' ' ')"
  now=$(dpkg-query -W -f='${binary:Package} ${Version}\n' "${names[@]}" 2>/dev/null || true)
  missing=$(awk 'NR == FNR { have[$1] = $2; next } have[$1] != $2 { printf "%s %s, ", $1, $2 }' \
    <(echo "$now") <(echo "$want") | sed 's/, $//')
  [[ -z $missing ]] || die "not installed at the version recorded: $missing"
}

# The build record of a release for TARGET (release_packages), its
# libraries from PREFIX: what a rebuild needs to give the same bytes. It
# holds nothing of the machine or the time it was built on, so that it is
# the same bytes from one build to the next too. Run from the top of the tree.
build_record() {
  local target=$1 prefix=$2 version packages again
  version=$(korvane_version)
  read -ra packages <<<"$(release_packages "$target")"
  [[ -f $prefix/versions.txt ]] || die "no versions.txt in $prefix"
  case $target in
    linux-*) again="scripts/portable.sh ${target#linux-} --package" ;;
    *) again="scripts/windows.sh --package" ;;
  esac
  (
    . /etc/os-release
    cat <<EOF
# How korvane $version for ${target/-//} was built: the same commit, built
# on Debian with the package versions below, gives the same bytes. To build
# it again (docs/portable.md and docs/windows.md say more), as root or with sudo:
#   git checkout COMMIT
#   KORVANE_BUILD_RECORD=/path/to/this/file $again
release korvane $version ${target/-//}
commit $(release_commit)
source-date-epoch $SOURCE_DATE_EPOCH
system debian ${VERSION_ID:-unknown} ${VERSION_CODENAME:-unknown}
EOF
  )
  grep -E '^(recipe|built) ' "$prefix/versions.txt" | sed 's/^recipe/library-recipe/'
  # dpkg-query lists a package it knows of but has not installed without a
  # version.
  dpkg-query -W -f='package ${binary:Package} ${Version} source ${source:Package} ${source:Version}\n' \
    "${packages[@]}" | awk '{ print } NF != 6 { bad = 1 } END { exit bad }' ||
    die "not all of ${packages[*]} are installed"
}

# --- deb-src entries ---------------------------------------------------------
# The machine's own entries for its release, with deb-src in place of deb:
# deb822 stanzas into one .sources file, one-line entries into one .list.
debsrc_entries() {
  . /etc/os-release
  codename=${VERSION_CODENAME:?deps: /etc/os-release names no release}
  local src_sources=/etc/apt/sources.list.d/korvane-deb-src.sources
  local src_list=/etc/apt/sources.list.d/korvane-deb-src.list
  want_sources=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ $f == "$src_sources" || ! -r $f ]] && continue
      awk -v codename="$codename" 'BEGIN { RS = ""; FS = "\n" }
        { deb = 0; ours = 0; out = ""
          for (i = 1; i <= NF; i++) {
            line = $i
            if (line ~ /^Types:/) { if (line ~ /[ \t]deb([ \t]|$)/) deb = 1; line = "Types: deb-src" }
            if (line ~ /^Suites:/ && line ~ ("[ \t]" codename "([- \t]|$)")) ours = 1
            if (line ~ /^Enabled:[ \t]*no/) deb = 0
            out = out line "\n"
          }
          if (deb && ours) printf "%s\n", out }' "$f"
    done
  )
  want_list=$(
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [[ $f == "$src_list" || ! -r $f ]] && continue
      grep -E "^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+$codename([-[:space:]/]|$)" "$f" |
        sed 's/^deb[[:space:]]/deb-src /' || true
    done
  )
  [[ -n $want_sources$want_list ]] || die "no Debian $codename entry in the apt sources to make deb-src entries from"
  changed=no
  put "$src_sources" "$want_sources"
  put "$src_list" "$want_list"
  if [[ $changed == yes ]] ||
    { [[ $updated == no ]] && ! apt-cache showsrc "${versions[0]%%=*}" 2>/dev/null | grep -q '^Package:'; }; then
    apt_get update -qq
    updated=yes
  fi
}

# Writes `content` to `file` (or removes it when empty) unless it holds it.
put() {
  local file=$1 content=$2
  if [[ -z $content ]]; then
    [[ -e $file ]] && { "${as_root[@]}" rm -f "$file"; changed=yes; }
  elif [[ ! -r $file || "$(cat "$file")" != "$content" ]]; then
    say "writing deb-src entries to $file"
    printf '%s\n' "$content" | "${as_root[@]}" tee "$file" >/dev/null
    changed=yes
  fi
  return 0
}

# --- Sources -------------------------------------------------------------------
# Unpacks one package into $srcroot unless it is there; prints its tree.
fetch() {
  local name=$1 version=$2 dir=$srcroot/${1}_$2
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq --only-source "$name=$version" >"$dir/fetch.log" 2>&1); then
      grep '^E:' "$dir/fetch.log" >&2 || cat "$dir/fetch.log" >&2
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  tree_of "$dir" "$name $version"
}

tree_of() {
  local tree
  tree=$(find "$1" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [[ -n $tree ]] || { say "the source of $2 unpacked to nothing in $1"; return 1; }
  echo "$tree"
}

# Fetches `name` at `version` from Debian `suite` through a private apt
# state beside the sources; unpacks it as dpkg-source would when the archive
# serves the tarballs but not the .dsc. Every file is checked against the
# SHA-256 that the suite's signed index gives. Prints the tree.
fetch_from() {
  local name=$1 suite=$2 version=$3 dir=$srcroot/${1}_$3
  if [[ -f $dir/.unpacked ]]; then
    tree_of "$dir" "$name $version"
    return
  fi
  local state=$srcroot/apt-$suite
  local uri
  # The mirror of the machine's own Debian entries (not its security one).
  uri=$({
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' <<<"$want_sources"
    awk '{ for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; break } }' <<<"$want_list"
  } | grep -v -- '-security' | head -n1)
  [[ -n $uri ]] || { say "no Debian mirror in the apt sources to fetch $name from $suite"; return 1; }
  mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" >"$state/parts/$suite.sources"
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$state/parts"
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache")
  apt-get "${apt_opts[@]}" update -qq >"$state/update.log" 2>&1 ||
    { cat "$state/update.log" >&2; say "cannot read Debian $suite's source index"; return 1; }
  local sums
  sums=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" 2>/dev/null |
    awk -v v="$version" '/^Version:/ { ours = ($2 == v) } /^[A-Z]/ { inside = ($1 == "Checksums-Sha256:") ; next }
      ours && inside && NF == 3 { print $1, $3 }')
  [[ -n $sums ]] || { say "Debian $suite has no source of $name $version"; return 1; }
  rm -rf "$dir"
  mkdir -p "$dir/files"
  (cd "$dir/files" && apt-get "${apt_opts[@]}" source -qq --only-source "$name=$version" >"$dir/fetch.log" 2>&1) || true
  local hash file orig="" debian=""
  while read -r hash file; do
    [[ $file == *.dsc ]] && continue
    [[ -f $dir/files/$file ]] || { say "Debian $suite did not serve $file"; return 1; }
    echo "$hash  $dir/files/$file" | sha256sum --quiet -c - ||
      { say "$file does not match Debian $suite's index"; return 1; }
    case $file in
      *.orig.tar.*) orig=$file ;;
      *.debian.tar.*) debian=$file ;;
    esac
  done <<<"$sums"
  [[ -n $orig && -n $debian ]] || { say "$name $version from $suite is not a 3.0 (quilt) source"; return 1; }
  local tree=$dir/$name-${version%-*}
  mkdir -p "$tree"
  tar -xf "$dir/files/$orig" -C "$tree" --strip-components=1 &&
    tar -xf "$dir/files/$debian" -C "$tree" || return 1
  if [[ -f $tree/debian/patches/series ]]; then
    local patch
    while read -r patch _; do
      [[ -z $patch || $patch == \#* ]] && continue
      patch -d "$tree" -p1 -s <"$tree/debian/patches/$patch" || { say "patch $patch of $name does not apply"; return 1; }
    done <"$tree/debian/patches/series"
  fi
  rm -rf "$dir/files"
  touch "$dir/.unpacked"
  echo "$tree"
}

# Every source of `wanted` (names from `versions`; all of them when none is
# given) is tried; tree[name] is where each one that came is unpacked and
# `unfetched` lists the others, so that a later run builds only what is left.
declare -A tree fetched
unfetched=()
fetch_sources() {
  srcroot=$cache/src
  mkdir -p "$srcroot"
  local v t name suite version
  for v in "${versions[@]}"; do
    name=${v%%=*}
    if [[ $# -gt 0 ]] && ! printf '%s\n' "$@" | grep -qx "$name"; then
      continue
    fi
    if t=$(fetch "$name" "${v#*=}"); then
      tree[$name]=$t
      fetched[$name]="${v#*=} $codename"
    elif [[ -n ${fallback[$name]:-} ]] &&
      say "$name ${v#*=} is not served by the archive; taking the fallback: Debian ${fallback[$name]}" &&
      t=$(fetch_from "$name" ${fallback[$name]}); then
      tree[$name]=$t
      read -r suite version <<<"${fallback[$name]}"
      fetched[$name]="$version $suite"
    else
      say "cannot fetch the source of $name ${v#*=}"
      unfetched+=("$name ${v#*=}")
    fi
  done
}

# --- Builds ----------------------------------------------------------------------
times=()

# Runs one library's build (the command after its name) unless the prefix
# holds it (a stamp marks it), its log kept aside and its time noted.
timed() {
  local name=$1 start end
  shift
  [[ -n ${tree[$name]:-} ]] || return 0
  if [[ -f $prefix/.built-$name ]]; then
    say "$name already in $prefix"
    return 0
  fi
  say "building $name"
  start=$(date +%s.%N)
  if ! "$@" >"$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log" >&2
    die "building $name failed"
  fi
  end=$(date +%s.%N)
  times+=("$(awk -v n="$name" -v a="$start" -v b="$end" 'BEGIN { printf "%s %.1f s", n, b - a }')")
  say "${times[-1]}"
  echo "${times[-1]}" >"$prefix/.built-$name"
}

# The compiler switches that keep the paths of this machine out of what is
# built (file names in debug information and in __FILE__): the sources, in
# the cache of whoever builds, and the build trees, in a folder of a random
# name, go by fixed names. The prefix's own path the toolchain files map.
# The build trees' map comes last, so it is the one taken there.
prefix_maps() {
  echo "-ffile-prefix-map=$srcroot=/usr/src/korvane-deps -ffile-prefix-map=$build=/usr/src/korvane-deps/build"
}

# Configures, builds and installs one CMake project into the prefix, with
# the target's `cmake_target` options (its toolchain file) before the
# project's own. CMake puts CFLAGS and CXXFLAGS before the toolchain
# file's flags.
cmake_build() {
  local name=$1 src=$2 maps
  shift 2
  maps=$(prefix_maps)
  CFLAGS=$maps CXXFLAGS=$maps nice cmake -S "$src" -B "$build/$name" -G Ninja "${cmake_target[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" &&
    nice cmake --build "$build/$name" -j "$jobs" &&
    cmake --install "$build/$name"
}

# The switches of libcurl's build that both targets share: HTTP and HTTPS
# only, no TLS library but the one each target names after these, no CA
# bundle or directory of the build machine built in, and nothing else
# linked in (no compression, HTTP/2 or HTTP/3, IDN, SSH, LDAP or GSS-API).
curl_common=(
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON
  -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF
  -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF
  -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)

build_libzip() {
  # Only reading and writing archives: no encryption, no bzip2, xz or zstd,
  # no tools; zlib is the target's.
  cmake_build libzip "${tree[libzip]}" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_uriparser() {
  cmake_build uriparser "${tree[uriparser]}" \
    -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF \
    -DURIPARSER_BUILD_TOOLS=OFF -DURIPARSER_BUILD_CHAR=ON -DURIPARSER_BUILD_WCHAR_T=OFF
}

# Marks the prefix complete once every source came, with what went into it
# in versions.txt: the version of each source built and the Debian release
# it came from (a fallback's, when taken), the lines of the key, then each
# library's build time. Points "current" beside it at it.
finish_prefix() {
  if [[ ${#unfetched[@]} -gt 0 ]]; then
    die "not complete: no source for $(printf '%s, ' "${unfetched[@]}" | sed 's/, $//'); the others are in $prefix"
  fi
  local v
  {
    for v in "${versions[@]}"; do
      [[ -z ${fetched[${v%%=*}]:-} ]] || echo "built ${v%%=*} ${fetched[${v%%=*}]}"
    done
    printf '%s\n' "$@"
    cat "$prefix"/.built-*
  } >"$prefix/versions.txt"
  touch "$prefix/.complete"
  ln -sfn "$key" "$(dirname "$prefix")/current"
  say "done${times[*]:+: ${times[*]}}"
}
