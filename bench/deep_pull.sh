#!/usr/bin/env bash
# The pull of the deepest trees a bundle can ask for: one file 32,700
# folders deep, three such chains, and a pull that fails once it has made a
# chain of 6,000 folders and has to remove it. Prints each one's time, its
# processor time and its peak memory. KORVANE names the executable
# (build/korvane by default); the trees are made below TMPDIR (/tmp by
# default), whose file system's own cost of making and removing a folder
# is part of the time: /dev/shm leaves korvane's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
korvane=${KORVANE:-build/korvane}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_deep.py "$work/works/deep" 32700
python3 bench/make_deep.py "$work/works/three-deep" 32700 3
python3 bench/make_deep.py "$work/works/failing" 6000 failing
: >"$work/empty.json"
exec 3< <(python3 bench/serve.py "$work/empty.json" "" "" "$work/works")
server=$!
read -r origin <&3
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
export KORVANE_CONFIG=$work/config

# One pull into a fresh folder, then the folder removed (rm -rf is safe
# at any depth).
measure() {
  local what=$1 work_id=$2
  /usr/bin/time -f "$what: %e s, processor %U s user + %S s system, %M KiB peak" \
    "$korvane" pull "$work_id" -o "$work/out" --url "$origin" >/dev/null 2>"$work/err" || true
  tail -n 1 "$work/err"
  if [ -e "$work/out" ]; then
    echo "  (the output holds $(find "$work/out" -mindepth 1 | wc -l) folders and files)"
    rm -rf "$work/out"
  fi
}

echo "== deep pulls in $(df --output=fstype "$work" | tail -n 1) (targets: depth 32,700 within 2 s and 100 MB;"
echo "   the failed pull of 6,000 folders, clean-up included, within 2 s)"
measure "one file 32,700 folders deep" deep
measure "three chains of 32,700 folders" three-deep
measure "failed after 6,000 folders, all removed" failing
