"""The README's tour, pasted as a reader would: its sandbox start block and
then every `$ ` line of its console blocks, in order, in one bash shell, in a
fresh directory holding what a clone gives (examples/ and sandbox/). Each
command's output must be the one the README shows, but for the port, the
scratch directory's random name, generated IDs and times. A line that is
only `…` in a shown output stands for any number of lines.

`/usr/bin/python3 tests/test_readme.py` (with KORVANE_BIN set as for the
tests) prints the session as it runs now, port and scratch name already
replaced, for updating the README's outputs.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import KORVANE_BIN, not_on_windows

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
# What the tour may use of a clone.
CLONE_PARTS = ("examples", "sandbox")
TOUR_TIME = 180  # seconds for the whole session; only a guard against a hang
STEP = "@@korvane-readme-step {}@@"
STEP_LINE = re.compile(r"@@korvane-readme-step (\d+)@@\n")
ELLIPSIS = "…"

# Variables of the reader's own setup that must not reach the session.
HIDDEN = ("KORVANE_URL", "KORVANE_CONFIG", "KORVANE_NO_PROGRESS", "XDG_CONFIG_HOME", "HOME",
          "TMPDIR", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy", "all_proxy",
          "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "CDPATH", "BASH_ENV",
          "ENV")

# What differs from run to run, and what stands for it. Applied in order, to
# the shown and the got output alike.
MASKS = [
    (re.compile(r"/tmp/tmp\.[A-Za-z0-9]{10}"), "/tmp/tmp.AbCdEfGhIj"),
    (re.compile(r"127\.0\.0\.1:[0-9]+"), "127.0.0.1:PORT"),
    (re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"), "TIME"),
    (re.compile(r'(?<="year": )[0-9]{4}|(?<=year = \{)[0-9]{4}|(?<= \()[0-9]{4}(?=\)\.)'), "YEAR"),
    # revision and comment IDs
    (re.compile(r"(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])"), "ID"),
    # a work ID's random end, and the same in a BibTeX key
    (re.compile(r"(?<=[a-z0-9]-)[0-9a-f]{6}(?![0-9a-z-])"), "RANDOM"),
    (re.compile(r"(?<=@misc\{)([a-z0-9]+?)[0-9a-f]{6}(?=v[0-9]+,)"), r"\1RANDOM"),
    # the platform of the build that runs the tour (the README shows linux/amd64)
    (re.compile(r"(?<=^Korvane CLI )([0-9.]+) \(linux/[a-z0-9]+\)$", re.MULTILINE), r"\1 (PLATFORM)"),
]


def mask(text, masks=MASKS):
    for pattern, stand_in in masks:
        text = pattern.sub(stand_in, text)
    return text


def fenced_blocks(text):
    """(language, body) of every fenced block, in order."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)


def sandbox_block(text):
    """The sh block that starts the sandbox."""
    found = [body for language, body in fenced_blocks(text)
             if language == "sh" and "sandbox/server.py --port 0" in body]
    assert len(found) == 1, "the README should have one sh block that starts the sandbox"
    return found[0]


def console_steps(text):
    """(command, shown output) of every `$ ` line of the console blocks."""
    steps = []
    for language, body in fenced_blocks(text):
        if language != "console":
            continue
        assert body.startswith("$ "), f"a console block starts with output: {body[:60]!r}"
        for line in body.splitlines(keepends=True):
            if line.startswith("$ "):
                steps.append([line[2:].rstrip("\n"), ""])
            else:
                steps[-1][1] += line
    return [tuple(step) for step in steps]


def clean_environment(home, tmp, bin_dir):
    env = {k: v for k, v in os.environ.items() if k not in HIDDEN}
    env.update(HOME=str(home), TMPDIR=str(tmp), LC_ALL="C.UTF-8",
               PATH=str(bin_dir) + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
    return env


def end_group(group):
    """Ends the session's process group: the shell and the sandbox it left
    running in the background."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(group, signum)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def run_session(text, place, commands, name=str):
    """Runs the README's sandbox start block and then `commands` (shell
    text, each perhaps of several lines) in one bash shell in `place` (a
    fresh directory), and returns what each printed, standard output and
    error together, and what the start block printed; it fails the test
    when the session does not end in time, naming where it was (`name`
    gives a command's text for that)."""
    for folder in ("clone", "home", "tmp", "bin"):
        (place / folder).mkdir()
    clone = place / "clone"
    for part in CLONE_PARTS:
        shutil.copytree(ROOT / part, clone / part, ignore=shutil.ignore_patterns("__pycache__"))
    (place / "bin" / "korvane").symlink_to(pathlib.Path(KORVANE_BIN).resolve())
    script = [sandbox_block(text)]
    for number, command in enumerate(commands):
        script += [f"printf '%s\\n' '{STEP.format(number)}'", command]
    (place / "session.sh").write_text("\n".join(script) + "\n")
    env = clean_environment(place / "home", place / "tmp", place / "bin")
    shell = subprocess.Popen(["bash", "--noprofile", "--norc", str(place / "session.sh")], cwd=clone,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    finished = True
    try:
        out, _ = shell.communicate(timeout=TOUR_TIME)
    except subprocess.TimeoutExpired:
        finished = False
    finally:
        end_group(shell.pid)
    if not finished:
        out, _ = shell.communicate()
    shell.wait()
    text = out.decode(errors="replace").replace(str(place / "tmp"), "/tmp")
    got = STEP_LINE.split(text)
    outputs = [""] * len(commands)
    for number, output in zip(got[1::2], got[2::2]):
        outputs[int(number)] = output
    if not finished:
        last = int(got[-2]) if len(got) > 1 else None
        pytest.fail(f"the session did not end within {TOUR_TIME} s; it was at "
                    + (name(last) if last is not None else "the sandbox's start block"))
    return outputs, got[0]


def run_tour(text, place):
    """Runs the README's session in `place` (a fresh directory) and returns
    the steps and what each printed, standard output and error together."""
    steps = console_steps(text)
    outputs, before = run_session(text, place, [command for command, _ in steps],
                                  lambda number: f"$ {steps[number][0]}")
    return steps, outputs, before


def matches(shown, got):
    """Whether `got` is `shown`, a `…` line of `shown` standing for any lines."""
    pattern = "".join(r"(?:[^\n]*\n)*?" if line.strip() == ELLIPSIS else re.escape(line)
                      for line in shown.splitlines(keepends=True))
    return re.fullmatch(pattern, got) is not None


@not_on_windows("the tour's shell lines are for a Linux shell")
def test_the_readme_tour_runs_as_shown(tmp_path):
    assert shutil.which("jq"), "the tour needs jq; scripts/setup.sh installs it"
    steps, outputs, before = run_tour(README.read_text(), tmp_path)
    assert len(steps) > 20, "the README's tour is missing"
    wrong = [f"$ {command}\n--- shown:\n{shown}--- got:\n{mask(got)}"
             for (command, shown), got in zip(steps, outputs)
             if not matches(mask(shown), mask(got))]
    assert not wrong, (f"{len(wrong)} of {len(steps)} commands of the README's tour print "
                       f"something else (start block said {before!r}):\n\n" + "\n".join(wrong))


def recipe_steps(text):
    """The three paragraphs of the README's recipe for publishing what
    changed: the user's ignore file set up once, the pull that starts a
    folder, and the push on the version it came from."""
    found = [body for language, body in fenced_blocks(text)
             if language == "sh" and "# Publish only when something changed" in body]
    assert len(found) == 1, "the README should have one sh block with the recipe for publishing what changed"
    paragraphs = [p.strip("\n") for p in found[0].split("\n\n")]
    once = [p for p in paragraphs if '>>"$ignore"' in p]
    pull = [p for p in paragraphs if "korvane pull" in p]
    push = [p for p in paragraphs if "korvane push" in p]
    assert len(once) == 1, "the recipe should set up the user's ignore file first"
    assert len(pull) == 1 and len(push) == 1, "the recipe should start with a pull and publish with a push"
    return once[0], pull[0], push[0]


# Alice publishes her folder `paper` and lets Bob push to it; she then
# follows the recipe in the same place: it pulls version 1 into a folder of
# its own, where she changes a chapter and builds the paper.
RECIPE_SETUP = [
    "printf 'pw-example-1\\n' | korvane register --username alice --password-stdin --accept-terms >/dev/null",
    "cp -r examples/algebra-notes paper",
    'work=$(korvane upload paper | jq -r .work_id)',
    "KORVANE_CONFIG=\"$scratch/bob\" sh -c \"printf 'pw-example-2\\n' | korvane register --username bob "
    "--password-stdin --accept-terms\" >/dev/null",
    'korvane collaborator "$work" bob >/dev/null',
]
RECIPE_EDIT = "printf '%s\\n' '' 'Every subgroup of a cyclic group is cyclic.' >>\"works/$work/chapters/groups.tex\""
# What latexmk leaves beside main.tex; none of it is listed, warned of or
# published.
LATEX_BUILD = ('(cd "works/$work" && touch main.aux main.log main.pdf main.synctex.gz main.fls main.fdb_latexmk '
               'main.out main.toc main.blg main.xdv chapters/groups.aux)')
AS_BUILT = ('korvane status "$work" "works/$work" --version "$(cat "works/$work.version")" '
            "| jq -c '[.added, .changed, .warning]'")
# Bob publishes version 2 from his own copy meanwhile.
COLLABORATOR_PUSH = (
    'KORVANE_CONFIG="$scratch/bob" korvane pull "$work" -o "$scratch/bob-copy" >/dev/null && '
    "printf '%s\\n' '\\section{Fields}' >\"$scratch/bob-copy/chapters/fields.tex\" && "
    'KORVANE_CONFIG="$scratch/bob" korvane push "$work" "$scratch/bob-copy" --base-version 1 '
    "--note 'Add fields' >/dev/null"
)
WHERE_IT_STANDS = ('printf "kept %s, latest %s\\n" "$(cat "works/$work.version")" '
                   '"$(korvane read "$work" | jq -r \'[.version, .change_note] | join(": ")\')"')
PUBLISHED = "korvane read \"$work\" | jq -c '[.files[].path]'"


@not_on_windows("the recipe is for a Linux shell")
@pytest.mark.parametrize("collaborator_first", [False, True], ids=["alone", "collaborator-first"])
def test_the_readme_recipe_publishes_on_the_version_the_folder_came_from(tmp_path, collaborator_first):
    assert shutil.which("jq"), "the recipe needs jq; scripts/setup.sh installs it"
    text = README.read_text()
    once, pull, push = recipe_steps(text)
    commands = [*RECIPE_SETUP, once, pull, RECIPE_EDIT, LATEX_BUILD, AS_BUILT,
                COLLABORATOR_PUSH if collaborator_first else ":", push, WHERE_IT_STANDS, PUBLISHED, push,
                WHERE_IT_STANDS]
    outputs, before = run_session(text, tmp_path, commands, lambda number: commands[number])
    quiet = len(RECIPE_SETUP) + 4
    assert outputs[:quiet] == [""] * quiet, before
    assert outputs[quiet] == '[[],["chapters/groups.tex"],null]\n'
    pushed, stands, published, again, stands_again = outputs[-5:]
    sources = ["chapters/groups.tex", "chapters/rings.tex", "main.tex", "references.bib"]
    if collaborator_first:
        # Refused, and Bob's version stays the latest; so again.
        refused = '{"error":"Stale base version; latest is 2","status":409}\n'
        assert (pushed, stands) == (refused, "kept 1, latest 2: Add fields\n")
        assert published == json.dumps(["chapters/fields.tex", *sources], separators=(",", ":")) + "\n"
        assert (again, stands_again) == (refused, stands)
    else:
        # Published as version 2, without the build's output; then nothing
        # changed since, so nothing goes.
        assert (pushed, stands) == ("", "kept 2, latest 2: Weekly update\n")
        assert published == json.dumps(sources, separators=(",", ":")) + "\n"
        assert (again, stands_again) == ("", stands)


if __name__ == "__main__":
    import tempfile
    with tempfile.TemporaryDirectory() as place:
        steps, outputs, before = run_tour(README.read_text(), pathlib.Path(place))
    sys.stdout.write(before)
    for (command, _), got in zip(steps, outputs):
        sys.stdout.write(f"$ {command}\n{mask(got, MASKS[:2])}")
