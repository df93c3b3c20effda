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
