#!/usr/bin/env bash
# Sets up, builds and runs korvane's main job: a whole round trip against a
# local sandbox service (sandbox/server.py) with a fresh data directory.
# Alice publishes examples/algebra-notes and a second version, Bob proposes a
# revision and comments, Alice merges, and a pull of the latest version is
# verified against the files it came from.
# With KORVANE_BIN set, that korvane makes the trip instead of a fresh build
# (scripts/windows.sh sends korvane.exe this way, through wine).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n ${KORVANE_BIN:-} ]]; then
  korvane_bin=$KORVANE_BIN
else
  scripts/setup.sh
  scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  korvane_bin=$PWD/build/korvane
fi
ALICE_PASSWORD=alice-correct-horse
BOB_PASSWORD=bob-battery-staple
tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-run.XXXXXX")
sandbox_pid=

finish() {
  local status=$?
  if [[ -n $sandbox_pid ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  if [[ $status -eq 0 ]]; then
    rm -rf "$tmp"
  else
    echo "run: failed; the sandbox's log is $tmp/sandbox.log" >&2
  fi
}
trap finish EXIT

# The words, quoted where a shell needs it.
quoted() {
  local words=() word
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
      words+=("$word")
    else
      words+=("'${word//\'/\'\\\'\'}'")
    fi
  done
  printf '%s' "${words[*]}"
}

# Prints a command line as one would type it.
show() {
  printf '\n$ %s\n' "$(quoted "$@")"
}

# korvane ARGS...: shows the command, then runs it.
korvane() {
  show korvane "$@"
  "$korvane_bin" "$@"
}

# capture VAR ARGS...: as korvane, and keeps the JSON in VAR as well.
capture() {
  local -n into=$1
  shift
  show korvane "$@"
  into=$("$korvane_bin" "$@")
  printf '%s\n' "$into"
}

# secret VARIABLE ARGS...: as korvane, with the password that VARIABLE holds
# on standard input.
secret() {
  local name=$1
  shift
  printf '\n$ printf '\''%%s\\n'\'' "$%s" | korvane %s\n' "$name" "$(quoted "$@")"
  printf '%s\n' "${!name}" | "$korvane_bin" "$@"
}

# member JSON NAME: one top-level member of a JSON object.
member() {
  python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"
}

# as USER: the session directory of USER from here on.
as() {
  export KORVANE_CONFIG=$tmp/$1-config
  printf '\n# as %s\n$ export KORVANE_CONFIG=%s\n' "$1" "$KORVANE_CONFIG"
}

# The sandbox on a free loopback port; it prints its origin when it listens.
exec {sandbox_out}< <(exec python3 sandbox/server.py --port 0 --data "$tmp/data" 2>"$tmp/sandbox.log")
sandbox_pid=$!
read -r -t 30 origin <&"$sandbox_out"
exec {sandbox_out}<&-
export KORVANE_URL=$origin
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost  # the sandbox is local
show python3 sandbox/server.py --port 0 --data "$tmp/data"
echo "$origin"
printf '$ export KORVANE_URL=%s\n' "$origin"

as alice
secret ALICE_PASSWORD register --username alice --display-name 'Alice Example' --password-stdin --accept-terms
korvane whoami
korvane validate examples/algebra-notes
capture uploaded upload examples/algebra-notes
work=$(member "$uploaded" work_id)
korvane read "$work"

# The second version: a chapter on fields.
v2=$tmp/algebra-notes-v2
cp -R examples/algebra-notes "$v2"
cat >"$v2/chapters/fields.tex" <<'EOF'
\section{Fields}

\begin{definition}
A \emph{field} is a commutative ring in which $0 \neq 1$ and every nonzero
element has a multiplicative inverse.
\end{definition}

\begin{lemma}
A field has no zero divisors.
\end{lemma}

\begin{proof}
If $ab = 0$ and $a \neq 0$, then $b = a^{-1} a b = 0$.
\end{proof}
EOF
sed -i 's|\\input{chapters/rings}|&\n\\input{chapters/fields}|' "$v2/main.tex"
korvane push "$work" "$v2" --base-version 1 --note "Add a chapter on fields"
korvane history "$work"

as bob
secret BOB_PASSWORD register --username bob --display-name 'Bob Reviewer' --password-stdin --accept-terms
korvane logout
korvane whoami
secret BOB_PASSWORD login --username bob --password-stdin

# Bob's proposal: a proof of Lagrange's theorem on top of version 2.
proposal=$tmp/bob-proposal
cp -R "$v2" "$proposal"
cat >>"$proposal/chapters/groups.tex" <<'EOF'

\begin{proof}
The left cosets $gH$ of $H$ partition $G$, and $h \mapsto gh$ is a
bijection from $H$ onto $gH$. So $G$ is the disjoint union of
$[G : H]$ sets of $|H|$ elements each, and $|G| = [G : H]\,|H|$.
\end{proof}
EOF
capture proposed propose "$work" "$proposal" --base-version 2 --title "Prove Lagrange's theorem" \
  --note "Adds the coset argument"
revision=$(member "$proposed" revision_id)
capture commented comment "$work" --file examples/comment.json --version 2
comment=$(member "$commented" comment_id)
korvane comment-state "$work" "$comment" --state suspected

as alice
korvane revision "$work" "$revision"
korvane merge "$work" "$revision"
korvane comment-state "$work" "$comment" --state fixed
korvane comments "$work"
korvane cite "$work"
korvane list --field algebra
capture pulled pull "$work" -o "$tmp/pulled"

# The pulled files are Bob's proposal as merged (hidden files are never
# published, so .latexmkrc stays behind).
show diff -r --exclude='.*' "$proposal" "$tmp/pulled"
diff -r --exclude='.*' "$proposal" "$tmp/pulled"
echo "(no differences)"
printf '\nverified: %s version %s, sha256 %s\n' "$work" "$(member "$pulled" version)" \
  "$(member "$pulled" sha256)"

kill -TERM "$sandbox_pid"
wait "$sandbox_pid"
sandbox_pid=
echo "sandbox stopped"
