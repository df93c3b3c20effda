#!/usr/bin/env bash
# Proves a portable release reproducible: builds linux/ARCH's packages a
# second time, from a copy of this checkout in another folder (another path,
# the same library cache) and under another umask (077, which lets no one
# but the owner read what is made), and compares every file with dist/:
#   scripts/portable/reproduce.sh ARCH
# after scripts/portable.sh ARCH or scripts/portable.sh ARCH --package made
# dist/. Fails, naming them, when any file differs. The copy holds what git
# knows of the checkout (tracked and untracked files it does not ignore),
# as the working tree has them; it is removed unless something differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${1:-}
case $arch in
  amd64 | arm64) ;;
  *)
    echo "usage: scripts/portable/reproduce.sh amd64|arm64" >&2
    exit 2
    ;;
esac

. scripts/shared.sh
# Both builds take the same time and name the same commit; the copy has no
# history to take them from.
release_epoch
KORVANE_COMMIT=$(release_commit)
export KORVANE_COMMIT

copy=$(mktemp -d "${TMPDIR:-/tmp}/korvane-again.XXXXXX")
keep=no
trap '[[ $keep == yes ]] || rm -rf "$copy"' EXIT
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$copy" -xf -

echo "== linux/$arch: the packages again, in $copy, under umask 077"
start=$SECONDS
(cd "$copy" && umask 077 && scripts/portable.sh "$arch" --package)
echo "== linux/$arch: the second build took $((SECONDS - start)) s"

mapfile -t made < <(cd "$copy/dist" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | LC_ALL=C sort)
[[ ${#made[@]} -gt 0 ]] || { echo "reproduce: the second build made nothing in $copy/dist" >&2; keep=yes; exit 1; }
differ=()
for file in "${made[@]}"; do
  cmp -s "dist/$file" "$copy/dist/$file" || differ+=("$file")
done
if [[ ${#differ[@]} -gt 0 ]]; then
  keep=yes
  echo "reproduce: not the same bytes from $PWD and from $copy (kept to compare):" >&2
  printf '  dist/%s\n' "${differ[@]}" >&2
  echo "(dist/ must come from this commit, as the working tree has it, and SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)" >&2
  exit 1
fi
echo "== linux/$arch: the same bytes twice:"
(cd dist && sha256sum "${made[@]}")
