"""End-to-end tests of `korvane diff`: a directory or a ZIP file against a
version, and two versions, every version verified as pull verifies it. The
patch is held to what git and GNU patch do with it: applied to a pulled
copy of the old side, it gives the new side byte for byte."""

import io
import json
import os
import pathlib
import shutil
import subprocess
import zipfile

import pytest

from bundles import archive, record
from conftest import EMULATOR, KORVANE_BIN, SANITIZED, SLOWDOWN, WINDOWS, assert_error, needs_symlinks

WORK = "algebra-notes"

# The old side, published as version 3.
OLD = {
    "main.tex": b"\\documentclass{article}\n\\begin{document}\n\\input{chapters/one}\nHello.\n\\end{document}\n",
    "chapters/one.tex": b"".join(b"Line %d of the first chapter.\n" % i for i in range(1, 41)),
    "crlf.tex": b"one\r\ntwo\r\nthree\r\nfour\r\n",
    "no-final-newline.tex": b"first\nmiddle\nlast",
    "gains-final-newline.tex": b"a\nb",
    "loses-final-newline.tex": b"a\nb\n",
    "empty-then-text.tex": b"",
    "text-then-empty.tex": b"some text\n",
    "removed.tex": b"gone\n",
    "removed-empty.tex": b"",
    "old folder/gone.tex": b"the folder goes too\n",
    "old name.tex": b"moved\ncontent\n",
    "with space/a file.tex": b"x\n",
    "th\u00e9or\u00e8me.tex": "\u00e9nonc\u00e9\n".encode(),
    "unchanged.tex": b"same\n",
    "figure.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
    "latin1.tex": "caf\u00e9\n".encode("latin-1"),
}

# The new side: every kind of change, each file once.
NEW = dict(OLD)
NEW.update({
    "chapters/one.tex": OLD["chapters/one.tex"].replace(b"Line 7 ", b"Line seven ").replace(
        b"Line 30 of the first chapter.\n", b"") + b"An added last line.\n",
    "crlf.tex": b"one\r\nTWO\r\nthree\r\nfour\r\n",
    "no-final-newline.tex": b"first\nmiddle\nlast, changed",
    "gains-final-newline.tex": b"a\nb\n",
    "loses-final-newline.tex": b"a\nb",
    "empty-then-text.tex": b"now text\n",
    "text-then-empty.tex": b"",
    "new name.tex": b"moved\ncontent\n",
    "with space/a file.tex": b"y\n",
    "th\u00e9or\u00e8me.tex": "\u00e9nonc\u00e9 chang\u00e9\n".encode(),
    "added.tex": b"new\r\nfile\r\n",
    "appendix/new/extra.tex": b"in a new folder\n",
    "added-empty.tex": b"",
    "figure.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR changed",
    "added.png": b"\0\1\2",
    "latin1.tex": "caf\u00e9s\n".encode("latin-1"),
})
for gone in ("removed.tex", "removed-empty.tex", "old folder/gone.tex", "old name.tex"):
    del NEW[gone]

ADDED = ["added-empty.tex", "added.png", "added.tex", "appendix/new/extra.tex", "new name.tex"]
REMOVED = ["old folder/gone.tex", "old name.tex", "removed-empty.tex", "removed.tex"]
CHANGED = sorted(["chapters/one.tex", "crlf.tex", "no-final-newline.tex", "gains-final-newline.tex",
                  "loses-final-newline.tex", "empty-then-text.tex", "text-then-empty.tex",
                  "with space/a file.tex", "th\u00e9or\u00e8me.tex", "figure.png", "latin1.tex"],
                 key=str.encode)
# Contents that are not UTF-8 text are named, not shown: no patch carries them.
BINARY = {"figure.png", "added.png", "latin1.tex"}

TIME = "/usr/bin/time"
# The most memory a diff may hold, as a multiple of the bytes of both sides'
# files: they, the bundle, the patch and the answer, each held once.
MEMORY_BOUND = 8

MIXED = ("diff compares DIRECTORY_OR_ZIP with --version N, or two versions with --from-version and "
         "--to-version")


def serve(service, version, files, bundle=None):
    service.route("GET", f"/api/works/{WORK}/versions/{version}", json=record(WORK, version, files))
    service.route("GET", f"/api/works/{WORK}/versions/{version}/bundle", body=bundle or archive(files.items()),
                  headers=[("Content-Type", "application/zip")])


def write_tree(root, files):
    for path, data in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return root


def read_tree(root):
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = pathlib.Path(directory) / name
            found[path.relative_to(root).as_posix()] = path.read_bytes()
    return found


def answer_of(result):
    code, out, err = result
    assert (code, err) == (0, b""), err
    return json.loads(out)


def without_binary(patch):
    """The patch less the files it names as binary, which no patch carries."""
    pieces = patch.split("diff --git ")
    kept = [p for p in pieces[1:] if "\nBinary files " not in p]
    return "".join("diff --git " + p for p in kept)


def apply_patch(tool, patch, directory):
    """Applies `patch` inside `directory` with git apply or GNU patch -p1."""
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    patch_file = directory.parent / f"{directory.name}.patch"
    patch_file.write_bytes(patch.encode())
    if tool == "git":
        # Never a repository above the folder: git would take paths from its top.
        env = {**os.environ, "GIT_CEILING_DIRECTORIES": str(directory.parent)}
        command = ["git", "apply", str(patch_file)]
    else:
        env = dict(os.environ)
        command = ["patch", "-p1", "--batch", "--no-backup-if-mismatch", "-i", str(patch_file)]
    done = subprocess.run(command, cwd=directory, env=env, capture_output=True, timeout=600)
    assert done.returncode == 0, done.stderr.decode(errors="replace") + done.stdout.decode(errors="replace")


def pulled_copy(korvane, tmp_path, version, name):
    """The old side as korvane pull writes it."""
    output = tmp_path / name
    answer_of(korvane("pull", WORK, "--version", str(version), "-o", str(output)))
    return output


def expected_after_patch(old, new):
    """What a patch leaves of `old`: `new`, except where a file is binary,
    whose old bytes (or absence) stay."""
    result = {p: d for p, d in new.items() if p not in BINARY}
    result.update({p: d for p, d in old.items() if p in BINARY})
    return result


def test_directory_against_version(service, korvane, tmp_path):
    serve(service, 3, OLD)
    folder = write_tree(tmp_path / "paper", NEW)
    (folder / ".latexmkrc").write_bytes(b"hidden: never in a package\n")

    answer = answer_of(korvane("diff", WORK, str(folder), "--version", "3"))

    assert service.calls() == [f"GET /api/works/{WORK}/versions/3", f"GET /api/works/{WORK}/versions/3/bundle"]
    patch = answer.pop("patch")
    assert answer == {"work_id": WORK, "version": 3, "added": ADDED, "removed": REMOVED, "changed": CHANGED,
                      "unchanged": 2, "same": False}
    for name in BINARY:
        assert "Binary files " in patch.split(f"diff --git a/{name} b/{name}\n", 1)[1].split("diff --git", 1)[0]
    assert "diff --git \"a/th\\303\\251or\\303\\250me.tex\" \"b/th\\303\\251or\\303\\250me.tex\"\n" in patch
    assert "--- a/with space/a file.tex\t\n" in patch
    assert "diff --git a/added-empty.tex b/added-empty.tex\nnew file mode 100644\nindex 0000000..e69de29\ndiff" in patch
    assert ".latexmkrc" not in patch

    for tool in ("git", "patch"):
        copy = pulled_copy(korvane, tmp_path, 3, f"old-{tool}")
        apply_patch(tool, without_binary(patch), copy)
        assert read_tree(copy) == expected_after_patch(OLD, NEW), tool


def test_two_versions(service, korvane, tmp_path):
    serve(service, 3, OLD)
    serve(service, 5, NEW)

    answer = answer_of(korvane("diff", WORK, "--from-version", "3", "--to-version", "5"))

    patch = answer.pop("patch")
    assert answer == {"work_id": WORK, "from_version": 3, "to_version": 5, "added": ADDED, "removed": REMOVED,
                      "changed": CHANGED, "unchanged": 2, "same": False}
    for tool in ("git", "patch"):
        copy = pulled_copy(korvane, tmp_path, 3, f"old-{tool}")
        apply_patch(tool, without_binary(patch), copy)
        assert read_tree(copy) == expected_after_patch(OLD, NEW), tool

    # The other way round undoes it.
    back = answer_of(korvane("diff", WORK, "--from-version", "5", "--to-version", "3"))
    assert (back["added"], back["removed"]) == (REMOVED, ADDED)
    copy = pulled_copy(korvane, tmp_path, 5, "new-git")
    apply_patch("git", without_binary(back["patch"]), copy)
    assert read_tree(copy) == expected_after_patch(NEW, OLD)


def test_zip_against_latest_version(service, korvane, tmp_path):
    service.route("GET", f"/api/works/{WORK}", json=record(WORK, 3, OLD))
    serve(service, 3, OLD)
    package = tmp_path / "paper.zip"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as zf:
        for path, data in NEW.items():
            zf.writestr(path, data)
    package.write_bytes(buffer.getvalue())

    answer = answer_of(korvane("diff", WORK, str(package)))

    assert service.calls() == [f"GET /api/works/{WORK}", f"GET /api/works/{WORK}/versions/3/bundle"]
    assert (answer["version"], answer["added"], answer["removed"], answer["changed"]) == (3, ADDED, REMOVED, CHANGED)
    copy = pulled_copy(korvane, tmp_path, 3, "old")
    apply_patch("git", without_binary(answer["patch"]), copy)
    assert read_tree(copy) == expected_after_patch(OLD, NEW)


def test_same_files_make_no_patch(service, korvane, tmp_path):
    serve(service, 3, OLD)
    answer = answer_of(korvane("diff", WORK, str(write_tree(tmp_path / "paper", OLD)), "--version", "3"))
    assert answer == {"work_id": WORK, "version": 3, "added": [], "removed": [], "changed": [],
                      "unchanged": len(OLD), "same": True, "patch": ""}


@pytest.mark.parametrize("side", ["old", "new"])
def test_a_refused_hash_stops_the_diff(service, korvane, tmp_path, side):
    tampered = dict(OLD if side == "old" else NEW)
    tampered["main.tex"] += b"% not what the record says\n"
    serve(service, 3, OLD, bundle=archive(tampered.items()) if side == "old" else None)
    serve(service, 5, NEW, bundle=archive(tampered.items()) if side == "new" else None)

    assert_error(korvane("diff", WORK, "--from-version", "3", "--to-version", "5"),
                 "Hash/inventory mismatch: main.tex")
    folder = write_tree(tmp_path / "paper", NEW)
    if side == "old":
        assert_error(korvane("diff", WORK, str(folder), "--version", "3"), "Hash/inventory mismatch: main.tex")


# (command line after `diff`, the error); nothing is sent for any of them.
REFUSED = [
    ([], "diff expects 1 or 2 positional argument(s); see man korvane"),
    ([WORK, "a", "b"], "diff expects 1 or 2 positional argument(s); see man korvane"),
    (["Not-A-Work", "paper"], "Invalid work ID"),
    ([WORK], "--from-version is required"),
    ([WORK, "--from-version", "3"], "--to-version is required"),
    ([WORK, "--from-version", "0", "--to-version", "3"], "--from-version must be a positive integer"),
    ([WORK, "paper", "--from-version", "3"], MIXED),
    ([WORK, "--version", "2", "--from-version", "3", "--to-version", "5"], MIXED),
    ([WORK, "paper", "--version", "x"], "--version must be a positive integer"),
    ([WORK, "missing-folder"], None),
]


@pytest.mark.parametrize("args, message", REFUSED, ids=[" ".join(r[0]) or "none" for r in REFUSED])
def test_refused_before_anything_is_sent(service, korvane, tmp_path, args, message):
    write_tree(tmp_path / "paper", {"main.tex": b"x\n"})
    code, out, err = korvane("diff", *args, cwd=tmp_path)
    if message is None:
        assert (code, out) == (1, b"") and json.loads(err)["error"]
    else:
        assert_error((code, out, err), message)
    assert service.calls() == []


@needs_symlinks
def test_a_package_pack_refuses_is_refused(service, korvane, tmp_path):
    folder = write_tree(tmp_path / "paper", {"main.tex": b"x\n"})
    os.symlink("main.tex", folder / "link.tex")
    assert_error(korvane("diff", WORK, "paper", cwd=tmp_path), "Symlink in package: paper/link.tex")
    assert service.calls() == []


def random_lines(seed, size, width=79):
    """`size` bytes of distinct lines of printable text."""
    lines = []
    total = 0
    n = 0
    while total < size - width - 1:
        line = (f"{seed}:{n}:" + os.urandom(width // 2).hex())[:width] + "\n"
        lines.append(line.encode())
        total += len(line)
        n += 1
    return b"".join(lines)


# The inputs that would cost a naive diff the most: every line of the
# largest file rewritten; one line of the largest size; the most files,
# every line of each rewritten. Each must give an exact patch; the bench
# (bench/diff.sh) holds the time and the memory to their figures.
HOSTILE = [
    ("12 MiB rewritten line by line",
     lambda: ({"big.tex": random_lines("old", 12 << 20)}, {"big.tex": random_lines("new", 12 << 20)})),
    ("one line of 12 MiB",
     lambda: ({"line.tex": b"x" * (12 << 20)}, {"line.tex": b"x" * (6 << 20) + b"y" + b"x" * ((6 << 20) - 1)})),
    ("200 files of 160 KiB all changed",
     lambda: tuple({f"f{i:03}.tex": random_lines(f"{side}{i}", 160 << 10) for i in range(200)}
                   for side in ("old", "new"))),
]


@pytest.mark.parametrize("make", [h[1] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_inputs_give_exact_patches_in_bounded_memory(service, korvane, tmp_path, make):
    old, new = make()
    serve(service, 3, old)
    folder = write_tree(tmp_path / "paper", new)

    answer, peak = measured(korvane, tmp_path, "diff", WORK, str(folder), "--version", "3")

    copy = write_tree(tmp_path / "old", old)
    apply_patch("git", answer["patch"], copy)
    assert read_tree(copy) == new
    inputs = sum(map(len, old.values())) + sum(map(len, new.values()))
    if peak is not None:
        assert peak <= MEMORY_BOUND * inputs, f"peak {peak} bytes for {inputs} bytes of files"


def measured(korvane, tmp_path, *args):
    """Runs korvane, with no guard on its time but a generous one against a
    hang; yields its answer and its peak memory in bytes, read by GNU time
    (not from this process's rusage, which a child inherits across exec).
    The peak is None without GNU time, and where it would be another
    program's: the sanitizers' bookkeeping, wine's or qemu's."""
    answer_file = tmp_path / "answer.json"
    report = tmp_path / "peak"
    timed = shutil.which(TIME) is not None and not (SANITIZED or WINDOWS or EMULATOR)
    command = ([TIME, "-f", "%M", "-o", str(report)] if timed else []) + [KORVANE_BIN, *args]
    with open(answer_file, "wb") as out:
        done = subprocess.run(command, env=korvane.environment(), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, timeout=600 * SLOWDOWN)
    assert (done.returncode, done.stderr) == (0, b""), done.stderr
    peak = int(report.read_text().split()[-1]) * 1024 if timed else None
    return json.loads(answer_file.read_bytes()), peak
