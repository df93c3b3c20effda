"""Ignore lines as git reads them: each line of a table against a few
paths, what `korvane pack` leaves out held to the answer the table gives,
and, where git is installed, to what `git check-ignore` says of the same
line and paths in a scratch repository."""

import json
import shutil
import subprocess

import pytest

from conftest import assert_error, joined

GIT = shutil.which("git")
needs_git = pytest.mark.skipif(GIT is None, reason="git is not installed: its answers cannot be compared")

# (line, the files of the package beside main.tex, those left out)
LINES = [
    # Named classes, in their ASCII meaning, alone or among other bytes.
    ("[[:digit:]]", ["1", "a", "x/2", "12"], ["1", "x/2"]),
    ("f[[:alpha:]]", ["fa", "f1", "fZ"], ["fa", "fZ"]),
    ("[[:digit:][:upper:]]", ["1", "A", "a"], ["1", "A"]),
    ("[![:digit:]]", ["1", "a"], ["a"]),
    ("[[:digit:]-z]", ["1", "-", "z", "y"], ["1", "-", "z"]),
    ("x[[:punct:]]", ["x.", "x_", "xa"], ["x.", "x_"]),
    ("x[[:xdigit:]][[:lower:]]", ["xfa", "xga", "xfA"], ["xfa"]),
    # A `[:` with no `:]` before the next `]` is a byte like another.
    ("x[[:a]", ["x[", "xa", "xb"], ["x[", "xa"]),
    # A range that runs backwards takes its first byte alone.
    ("[z-a]", ["z", "a", "m"], ["z"]),
    ("[z-ab]", ["z", "a", "m", "b"], ["z", "b"]),
    ("[z-a-c]", ["z", "b", "-", "c"], ["z", "-", "c"]),
    # A slash in brackets anchors the line and takes no byte.
    ("[a/b]", ["a", "b", "c", "x/a", "x/b"], ["a", "b"]),
    ("x[a/b]y", ["xay", "xby", "d/xay"], ["xay", "xby"]),
    ("x[!/]y", ["xay", "d/xay"], ["xay"]),
    ("a[/]b", ["ab"], []),
    # An escaped slash separates names, as a slash does.
    ("a\\/b", ["a/b", "a/c", "x/a/b"], ["a/b"]),
    ("a\\/b/", ["a/b/c", "a/bc"], ["a/b/c"]),
    # Stars alone between slashes, two or more, are `**`; glued to a name
    # as its end, one `*`.
    ("***/b", ["b", "x/b", "x/y/b"], ["b", "x/b", "x/y/b"]),
    ("a/***/b", ["a/b", "a/x/b", "a/x/y/b"], ["a/b", "a/x/b", "a/x/y/b"]),
    ("a***", ["a", "ab", "x/ab", "ba"], ["a", "ab", "x/ab"]),
    ("a/x**y", ["a/xy", "a/xzy", "a/x/y"], ["a/xy", "a/xzy"]),
    ("a/**x/b", ["a/x/b", "a/yx/b", "a/y/x/b"], ["a/x/b", "a/yx/b"]),
]

# Lines git reads but never matches anything with: korvane refuses them,
# saying why.
REFUSED = [
    ("[[:foo:]]", ["f", "o"], "'[:foo:]' is not a class of bytes, so the pattern matches nothing"),
    ("[[:digit:]", ["1", "["], "'[' without its ']'"),
    ("a[/", ["a", "a["], "'[' without its ']'"),
    ("\\/a", ["a"], "a pattern that begins or ends with '\\/' matches nothing"),
    ("a\\/", ["a", "b/a"], "a pattern that begins or ends with '\\/' matches nothing"),
    ("a\\/\\/b", ["a/b"], "two slashes in a row"),
]


def write_files(root, files):
    for name in ["main.tex", *files]:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"x\n")


def git_ignores(tmp_path, line, files):
    """The files `git check-ignore` says `line` leaves out, in a repository
    of its own that takes names as they are written."""
    repo = tmp_path / "git"
    subprocess.run([GIT, "init", "-q", str(repo)], check=True)
    subprocess.run([GIT, "-C", str(repo), "config", "core.ignorecase", "false"], check=True)
    write_files(repo, files)
    (repo / ".gitignore").write_text(line + "\n")
    # Exit status 1: none of them is ignored.
    done = subprocess.run([GIT, "-C", str(repo), "check-ignore", "--no-index", "--", *files],
                          capture_output=True, check=False)
    assert done.returncode in (0, 1), done.stderr
    return sorted(done.stdout.decode().splitlines())


def korvane_ignores(run, tmp_path, line, files):
    package = tmp_path / "paper"
    write_files(package, files)
    (package / ".korvaneignore").write_text(line + "\n")
    code, out, err = run("pack", "paper", cwd=tmp_path, env={"KORVANE_URL": None})
    assert (code, err) == (0, b""), err
    packed = {f["path"] for f in json.loads(out)["files"]}
    return sorted(name for name in files if name not in packed)


@pytest.mark.parametrize("line, files, left_out", LINES, ids=[r[0] for r in LINES])
def test_ignore_line(run, tmp_path, line, files, left_out):
    assert korvane_ignores(run, tmp_path, line, files) == sorted(left_out)


@needs_git
@pytest.mark.parametrize("line, files, left_out", LINES, ids=[r[0] for r in LINES])
def test_git_reads_the_line_alike(tmp_path, line, files, left_out):
    assert git_ignores(tmp_path, line, files) == sorted(left_out)


@pytest.mark.parametrize("line, files, reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_line_that_matches_nothing_is_refused(run, tmp_path, line, files, reason):
    write_files(tmp_path / "paper", files)
    (tmp_path / "paper" / ".korvaneignore").write_text("*.log\n" + line + "\n")
    result = run("pack", "paper", cwd=tmp_path, env={"KORVANE_URL": None})
    assert_error(result, joined("paper", ".korvaneignore") + ":2: " + reason)
    if GIT is not None:
        assert git_ignores(tmp_path, line, files) == []


def test_stars_glued_to_a_name_stay_within_it(run, tmp_path):
    # git lets `x**/b` cross a slash; korvane counts a `**` only as a
    # whole name between slashes, and otherwise as one `*`.
    assert korvane_ignores(run, tmp_path, "x**/b", ["x/b", "xy/b", "x/y/b"]) == ["x/b", "xy/b"]
