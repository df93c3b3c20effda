#!/usr/bin/env bash
# Installs the Debian packages that korvane's build, tests and benchmarks
# need. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build
  libssl-dev liburiparser-dev libcurl4-openssl-dev libzip-dev libdeflate-dev
  libgtest-dev libbenchmark-dev
  python3 python3-pytest time openssl  # openssl makes the TLS tests' certificates
  jq  # the README's tour, which tests/test_readme.py runs
  groff-base zsh fish dpkg-dev file  # the man page, completion and .deb tests
  nginx-light  # a proxy with a limit on body sizes, run by tests/test_expect.py as a user would
  git patch  # the diff tests apply its patches with both
)
case "${1:-}" in
  --bench) packages+=(hyperfine zip unzip curl) ;;
  --fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
  --check) packages+=(clang-tidy-19 clang-format-19 cppcheck) ;;
  # the portable build's .rpm, lintian for its .deb, strace for the files its tests see it open
  --package) packages+=(rpm lintian strace) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

. "$(dirname "$0")/shared.sh"
if [[ ${as_root[0]:-} == needs_root ]]; then
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
