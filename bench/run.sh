#!/usr/bin/env bash
# Times korvane's heavy paths as whole processes beside well-known tools,
# and runs the in-process benchmarks. Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_BENCH=ON

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/works.json
build/korvane_reindent --generate "$doc"
echo "document: $(stat -c %s "$doc") bytes of work records"

echo "== re-indenting the document (whole process): korvane vs jq -S ."
hyperfine -N --warmup 2 --runs 10 \
  "build/korvane_reindent $doc" "jq -S . $doc" --output=null
echo "== peak memory (max RSS)"
/usr/bin/time -f "korvane: %M KiB" build/korvane_reindent "$doc" >/dev/null
/usr/bin/time -f "jq -S .: %M KiB" jq -S . "$doc" >/dev/null

echo "== start-up: korvane version vs curl --version"
hyperfine -N --warmup 20 --runs 300 "build/korvane version" "curl --version" --output=null

echo "== an exchange with a local service (whole process): korvane vs curl"
exec 3< <(python3 bench/serve.py "$doc")
server=$!
read -r origin <&3
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
export KORVANE_CONFIG=$work/config
hyperfine -N --warmup 5 --runs 50 \
  "build/korvane read small --url $origin" "curl -s $origin/api/works/small" --output=null
hyperfine --warmup 2 --runs 10 \
  "build/korvane read big --url $origin" "curl -s $origin/api/works/big | jq -S ." --output=null

echo "== in process"
build/korvane_bench
