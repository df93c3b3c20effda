#!/usr/bin/env bash
# Times `korvane diff` of a folder against its version beside what a user
# would script without it: `korvane pull` of the version and GNU `diff -ruN`
# of the two folders. The work is the text-heavy one of make_work.py (200
# files, 32 MiB), with 5 % of its lines changed; the peak memory of both
# is printed beside the size of the files compared.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_work.py "$work/text" text
python3 bench/change_lines.py "$work/text/work" "$work/changed" 5

exec 3< <(python3 bench/serve.py /dev/null "$work/text" "$work/text")
server=$!
read -r origin <&3
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
export KORVANE_CONFIG=$work/config KORVANE_NO_PROGRESS=1

echo "== diff of 200 files, 32 MiB, 5 % of lines changed, against their version: korvane diff vs korvane pull and diff -ruN"
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $work/pulled" \
  "build/korvane diff text-work $work/changed --url $origin" \
  "build/korvane pull text-work -o $work/pulled --url $origin && { diff -ruN $work/pulled $work/changed || test \$? = 1; }" \
  --output=null
rm -rf "$work/pulled"
files=$(du -sb "$work/changed" | cut -f1)
/usr/bin/time -f "korvane diff: %M KiB peak ($files bytes of files on each side)" \
  build/korvane diff text-work "$work/changed" --url "$origin" >"$work/answer.json"
echo "patch: $(jq -r .patch "$work/answer.json" | wc -c) bytes"
/usr/bin/time -f "korvane pull: %M KiB peak" build/korvane pull text-work -o "$work/pulled" --url "$origin" >/dev/null
/usr/bin/time -f "diff -ruN: %M KiB peak" diff -ruN "$work/pulled" "$work/changed" >/dev/null || true
