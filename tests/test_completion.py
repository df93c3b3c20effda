"""The shell completions in completions/: bash's function driven as bash
calls it, fish's through `complete -C`, zsh's syntax and per-command option
lists; every one held to the parser's commands and options."""

import re
import shutil
import subprocess

import pytest

from command_line import ALIASES, COMMANDS, FLAG_OPTIONS, ROOT, VALUE_OPTIONS, options_of

COMPLETIONS = ROOT / "completions"
BASH = COMPLETIONS / "korvane.bash"
ZSH = COMPLETIONS / "_korvane"
FISH = COMPLETIONS / "korvane.fish"


@pytest.fixture
def tree(tmp_path):
    """A directory to complete file names in."""
    (tmp_path / "notes" / "chapters").mkdir(parents=True)
    (tmp_path / "figures").mkdir()
    for name in ("work.zip", "OLD.ZIP", "feedback.json", "notes.tex"):
        (tmp_path / name).write_text("x")
    return tmp_path


def comp_words(line):
    """The words bash hands a completion function for `line`, the cursor at
    its end: split at blanks, and at runs of "=" and ":" as COMP_WORDBREAKS
    says ("http://h:9" is "http", ":", "//h", ":", "9")."""
    words = []
    for token in line.split(" "):
        pieces = re.split(r"([=:]+)", token)
        words += [p for p in pieces if p] or [""]
    return words


# Runs the function as bash does at a Tab, and prints the answers as
# readline lists them: it marks a folder with a "/" of its own when the
# function said the answers are file names (compopt -o filenames, which
# works only inside a real completion, so a stand-in records it here).
BASH_DRIVER = r"""
source "$1"; shift
filenames=0
compopt() { [[ "$*" == *"-o filenames"* ]] && filenames=1; return 0; }
COMP_LINE=$1; COMP_POINT=${#1}; shift
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_korvane
for answer in "${COMPREPLY[@]}"; do
    ((filenames)) && [[ -d $answer ]] && answer+=/
    printf '%s\n' "$answer"
done
"""


def bash_complete(line, cwd):
    words = comp_words(line)
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", str(BASH), line, *words],
                          capture_output=True, text=True, cwd=cwd, timeout=30)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return sorted(w for w in done.stdout.split("\n") if w)


# (command line, the cursor at its end; what bash offers)
BASH_CASES = [
    ("korvane pu", ["pull", "push"]),
    ("korvane comm", ["comment", "comment-state", "comments"]),
    ("korvane --url http://127.0.0.1:9 my", ["my-works"]),
    # bash hands the origin over in pieces, broken at each ":".
    ("korvane --url http://127.0.0.1:8080 pa", ["pack"]),
    ("korvane --url=https://korvane.example:443 pu", ["pull", "push"]),
    ("korvane --url http://127.0.0.1:8080 pack no", ["notes/"]),
    ("korvane --url http://127.0.0.1:8080 pull w1x -", ["--output", "--url", "--version", "-o"]),
    ("korvane --", ["--help", "--url", "--version"]),
    ("korvane list --l", ["--limit"]),
    ("korvane pull w1x -", ["--output", "--url", "--version", "-o"]),
    # pull makes a new directory: existing ones are places to go into.
    ("korvane pull w1x -o ", ["figures/", "notes/"]),
    ("korvane pull w1x --output no", ["notes/"]),
    ("korvane pull w1x --output=", ["figures/", "notes/"]),
    ("korvane pull w1x -o notes/", ["notes/chapters/"]),
    ("korvane status w1x ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane pack ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    # pack writes a ZIP file, perhaps into a new folder.
    ("korvane pack notes -o ", ["OLD.ZIP", "feedback.json", "figures/", "notes.tex", "notes/", "work.zip"]),
    ("korvane pack notes --output=notes/", ["notes/chapters/"]),
    ("korvane -o w", ["work.zip"]),
    ("korvane upload ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane validate no", ["notes/"]),
    ("korvane push w1x ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane push ", []),
    ("korvane push w1x work.zip ", []),
    ("korvane propose --note fix w1x ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane comment w1x --file f", ["feedback.json", "figures/"]),
    ("korvane api --file=fe", ["feedback.json"]),
    ("korvane comment-state w1x 0123 --state c", ["closed", "confirmed", "counterexample"]),
    ("korvane api p", ["PATCH", "POST", "PUT"]),
    ("korvane api get ", []),
    ("korvane read w1x --version ", []),
    ("korvane -- --", []),
    ("korvane read -- -", []),
]


@pytest.mark.parametrize("line,offered", BASH_CASES, ids=[c[0] for c in BASH_CASES])
def test_bash_completes(line, offered, tree):
    assert bash_complete(line, tree) == offered


def test_bash_answers_only_the_piece_after_a_colon(tmp_path):
    # readline puts the answer in place of what follows the last ":", so an
    # answer that repeats "v1:" would make "v1:v1:draft".
    (tmp_path / "v1:draft").mkdir()
    assert bash_complete("korvane pack v1:d", tmp_path) == ["draft"]


@pytest.mark.parametrize("command", COMMANDS)
def test_bash_offers_the_options_each_command_reads(command, tmp_path):
    expected = {"--" + o for o in options_of(command)}
    expected |= {alias for alias, option in ALIASES.items() if option in options_of(command)}
    assert set(bash_complete(f"korvane {command} -", tmp_path)) == expected


def test_bash_offers_every_command_first(tmp_path):
    assert bash_complete("korvane ", tmp_path) == sorted(COMMANDS)


@pytest.mark.parametrize("option", VALUE_OPTIONS + FLAG_OPTIONS)
def test_bash_skips_the_value_of_exactly_the_value_options(option, tmp_path):
    # A value option takes the next word, so "pu" is that value; after a
    # flag it is the command word.
    after = bash_complete(f"korvane --{option} pu", tmp_path)
    after_value = bash_complete(f"korvane --{option} x pu", tmp_path)
    if option in VALUE_OPTIONS:
        assert after_value == ["pull", "push"]
        assert "pull" not in after
    else:
        assert after == ["pull", "push"]


def fish_complete(line, cwd):
    fish = shutil.which("fish")
    if fish is None:
        pytest.skip("fish is not installed")
    done = subprocess.run([fish, "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]', str(FISH), line],
                          capture_output=True, text=True, cwd=cwd, timeout=30)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return sorted(entry.split("\t")[0] for entry in done.stdout.split("\n") if entry)


FISH_CASES = [
    ("korvane pu", ["pull", "push"]),
    ("korvane --url http://127.0.0.1:8080 pa", ["pack"]),
    ("korvane pull w1x -o ", ["figures/", "notes/"]),
    ("korvane pull w1x -o notes/", ["notes/chapters/"]),
    ("korvane status w1x ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane pack ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    # pack writes a ZIP file, perhaps into a new folder.
    ("korvane pack notes -o ", ["OLD.ZIP", "feedback.json", "figures/", "notes.tex", "notes/", "work.zip"]),
    ("korvane upload ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane push w1x ", ["OLD.ZIP", "figures/", "notes/", "work.zip"]),
    ("korvane push ", []),
    ("korvane comment w1x --file fe", ["feedback.json"]),
    ("korvane comment-state w1x 0123 --state co", ["confirmed", "counterexample"]),
    ("korvane api ", ["DELETE", "GET", "PATCH", "POST", "PUT"]),
]


@pytest.mark.parametrize("line,offered", FISH_CASES, ids=[c[0] for c in FISH_CASES])
def test_fish_completes(line, offered, tree):
    assert fish_complete(line, tree) == offered


@pytest.mark.parametrize("command", COMMANDS)
def test_fish_offers_the_options_each_command_reads(command, tmp_path):
    assert set(fish_complete(f"korvane {command} --", tmp_path)) == {"--" + o for o in options_of(command)}


def test_fish_offers_every_command_first(tmp_path):
    assert fish_complete("korvane ", tmp_path) == sorted(COMMANDS)


def test_zsh_reads_it():
    zsh = shutil.which("zsh")
    if zsh is None:
        pytest.skip("zsh is not installed")
    done = subprocess.run([zsh, "-n", str(ZSH)], capture_output=True, timeout=30)
    assert (done.returncode, done.stderr) == (0, b"")


def test_zsh_lists_each_command_with_the_options_it_reads():
    source = ZSH.read_text()
    listed = source.split("commands=(", 1)[1].split("\n  )", 1)[0]
    described = re.findall(r"^    '([\w-]+):", listed, re.M)
    assert sorted(described) == sorted(COMMANDS)
    # One branch of the case over the command word per group of commands;
    # --url is in every branch's _arguments through $url.
    body = source.split("case $words[1] in", 1)[1].split("\n      esac", 1)[0]
    branches = re.findall(r"^        ([\w| -]+)\)\n(.*?);;", body, re.M | re.S)
    seen = []
    for patterns, text in branches:
        options = {"--" + o for o in re.findall(r"--([\w-]+)=?[}']*\[", text)}
        for command in (p.strip() for p in patterns.split("|")):
            seen.append(command)
            reads = set(options_of(command)) - {"url"}
            assert options == {"--" + o for o in reads}, command
    assert {c for c in COMMANDS if set(options_of(c)) - {"url"}} <= set(seen)
