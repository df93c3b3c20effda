#!/usr/bin/env bash
# Writes dist/SHA256SUMS anew over every artifact in dist/; a download is
# checked with `sha256sum -c --ignore-missing SHA256SUMS` beside it.
set -euo pipefail
cd "$(dirname "$0")/../dist"
find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | LC_ALL=C sort | xargs -r sha256sum >SHA256SUMS.new
mv SHA256SUMS.new SHA256SUMS
echo "dist/SHA256SUMS"
