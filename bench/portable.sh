#!/usr/bin/env bash
# The portable executable beside the Debian-linked one, as whole processes:
#   bench/portable.sh [PORTABLE] [DYNAMIC]
# (build-linux-amd64/korvane and build/korvane unless named; both must be
# built). Prints hyperfine's figures for `version` beside `curl --version`,
# one small GET beside `curl -s`, and the pull and the upload of 200 files
# (32 MiB) with each build. Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
portable=${1:-build-linux-amd64/korvane}
dynamic=${2:-build/korvane}
scripts/setup.sh --bench
for exe in "$portable" "$dynamic"; do
  [[ -x $exe ]] || { echo "bench: no $exe: build it first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/works.json
python3 - "$doc" <<'PY'
import json, sys
json.dump([{"work_id": f"w{i}", "version": 1} for i in range(10)], open(sys.argv[1], "w"))
PY
python3 bench/make_work.py "$work"
python3 bench/make_work.py "$work/text" text

echo "== start-up: version vs curl --version"
hyperfine -N --warmup 20 --runs 300 "$portable version" "$dynamic version" "curl --version" --output=null

exec 3< <(python3 bench/serve.py "$doc" "$work" "$work/text")
server=$!
read -r origin <&3
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
export KORVANE_CONFIG=$work/config

echo "== one small GET: korvane read vs curl -s"
hyperfine -N --warmup 5 --runs 100 \
  "$portable read small --url $origin" "$dynamic read small --url $origin" "curl -s $origin/api/works/small" \
  --output=null

echo "== pull of the text-heavy work (200 files, 32 MiB)"
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $work/pulled" \
  "$portable pull text-work -o $work/pulled --url $origin" \
  "$dynamic pull text-work -o $work/pulled --url $origin"
rm -rf "$work/pulled"

echo "== upload of 200 files"
hyperfine --warmup 1 --runs 10 \
  "$portable upload $work/work --url $origin" "$dynamic upload $work/work --url $origin"
