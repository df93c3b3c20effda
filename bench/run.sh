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

python3 bench/make_work.py "$work"
python3 bench/make_work.py "$work/text" text

echo "== an exchange with a local service (whole process): korvane vs curl"
exec 3< <(python3 bench/serve.py "$doc" "$work" "$work/text")
server=$!
read -r origin <&3
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
export KORVANE_CONFIG=$work/config
hyperfine -N --warmup 5 --runs 50 \
  "build/korvane read small --url $origin" "curl -s $origin/api/works/small" --output=null
hyperfine --warmup 2 --runs 10 \
  "build/korvane read big --url $origin" "curl -s $origin/api/works/big | jq -S ." --output=null

echo "== peak memory on the worst-shaped answers (target: at most 8 times the answer)"
worst=$(curl -s "$origin/api/works/worst" | wc -c)
/usr/bin/time -f "korvane api GET, [0,0,...] of $worst bytes: %M KiB" \
  build/korvane api GET /api/works/worst --url "$origin" >/dev/null
worst=$(curl -s "$origin/api/works/worst-files" | wc -c)
/usr/bin/time -f "korvane pull, files [0,0,...] in $worst bytes: %M KiB" \
  build/korvane pull worst-files -o "$work/worst" --url "$origin" >/dev/null 2>&1 || true
/usr/bin/time -f "korvane cite, files [0,0,...] in $worst bytes: %M KiB" \
  build/korvane cite worst-files --url "$origin" >/dev/null 2>&1 || true

echo "== pull of 200 files, 32 MiB: korvane vs curl, unzip and sha256sum"
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $work/pulled" \
  "build/korvane pull bench-work -o $work/pulled --url $origin" \
  "curl -s $origin/api/works/bench-work/versions/1/bundle -o $work/b.zip && unzip -q $work/b.zip -d $work/pulled && find $work/pulled -type f -exec sha256sum {} + >/dev/null"
rm -rf "$work/pulled"
/usr/bin/time -f "korvane pull: %M KiB peak (bundle $(stat -c %s "$work/bundle.zip") bytes)" \
  build/korvane pull bench-work -o "$work/pulled" --url "$origin" >/dev/null

echo "== pull of a text-heavy work (200 files, 32 MiB, bundle $(stat -c %s "$work/text/bundle.zip") bytes): korvane vs curl, unzip and sha256sum"
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $work/pulled" \
  "build/korvane pull text-work -o $work/pulled --url $origin" \
  "curl -s $origin/api/works/text-work/versions/1/bundle -o $work/b.zip && unzip -q $work/b.zip -d $work/pulled && find $work/pulled -type f -exec sha256sum {} + >/dev/null"
rm -rf "$work/pulled"
/usr/bin/time -f "korvane pull: %M KiB peak (bundle $(stat -c %s "$work/text/bundle.zip") bytes)" \
  build/korvane pull text-work -o "$work/pulled" --url "$origin" >/dev/null
rm -rf "$work/pulled"

KORVANE=build/korvane bench/deep_pull.sh

echo "== upload of the same 200 files: korvane vs zip -5 and curl -F"
hyperfine --warmup 1 --runs 10 \
  "build/korvane upload $work/work --url $origin" \
  "cd $work && rm -f w.zip && zip -q -r -5 w.zip work && curl -s -F bundle=@w.zip $origin/api/works"

echo "== status of the same 200 files against their version: korvane vs sha256sum and curl of the record"
hyperfine --warmup 1 --runs 10 \
  "build/korvane status bench-work $work/work --url $origin" \
  "curl -s $origin/api/works/bench-work -o $work/r.json && find $work/work -type f -exec sha256sum {} + >/dev/null"
hyperfine --warmup 1 --runs 10 \
  "build/korvane status text-work $work/text/work --url $origin" \
  "curl -s $origin/api/works/text-work -o $work/r.json && find $work/text/work -type f -exec sha256sum {} + >/dev/null"

echo "== in process"
build/korvane_bench
