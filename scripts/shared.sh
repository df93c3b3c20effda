# shellcheck shell=bash
# What korvane's scripts share, sourced by them and never run by itself:
# how a command runs as root, and korvane's version.

# A command runs as root as it is when the script is root, else through
# sudo; with neither, `needs_root` stands in and says so when it is used.
# shellcheck disable=SC2034  # as_root is for the scripts that source this
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  as_root=(needs_root)
fi
needs_root() {
  echo "need root or sudo to run: $*" >&2
  exit 1
}

# korvane's version, as CMakeLists.txt gives it to the project; run from
# the top of the tree.
korvane_version() {
  local version
  version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  [[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; return 1; }
  echo "$version"
}

# The time a release's files carry (file times in the archives, the .rpm's
# build time): SOURCE_DATE_EPOCH when set, else the time of the last
# commit, so that the same commit gives the same bytes whenever it is
# built. Exported for the tools that read it (rpmbuild, cpack).
release_epoch() {
  if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
      { echo "not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2; return 1; }
  fi
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || { echo "SOURCE_DATE_EPOCH is not a number: $SOURCE_DATE_EPOCH" >&2; return 1; }
  export SOURCE_DATE_EPOCH
}

# apt-get as root that waits for another package manager rather than failing
# at once: unattended upgrades hold the locks for minutes on a freshly booted
# machine. apt's own option waits for dpkg's lock; `apt-get update` takes the
# package lists' lock as well, which that option does not cover, so a run
# refused a lock is tried again, for ten minutes in all.
apt_get() {
  local deadline=$((SECONDS + 600)) err status
  err=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=600 "$@" </dev/null 2>"$err" || status=$?
    if [[ $status -ne 0 ]] && grep -q 'Could not get lock' "$err" && ((SECONDS < deadline)); then
      echo "apt-get: another package manager holds its lock; waiting" >&2
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}

# The commit a release is built from, as its build record names it:
# KORVANE_COMMIT when set (a copy of the checkout without its history, as
# scripts/portable/reproduce.sh builds in, is told it), else HEAD, marked
# when the working tree differs from it.
release_commit() {
  local commit
  if [[ -n ${KORVANE_COMMIT:-} ]]; then
    echo "$KORVANE_COMMIT"
  elif commit=$(git rev-parse --verify -q HEAD 2>/dev/null); then
    if [[ -n $(git status --porcelain 2>/dev/null) ]]; then
      commit+=" with changes not committed"
    fi
    echo "$commit"
  else
    echo "unknown (not a git checkout)"
  fi
}
