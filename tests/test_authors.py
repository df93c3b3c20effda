"""End-to-end tests of the authors' parts: the ignore files of a directory
package (its own `.korvaneignore` and the user's `ignore` beside the session
files), `korvane pack`, which builds the package and sends nothing, and
`korvane status`, which compares a directory with a published version by the
version's record alone."""

import io
import json
import os
import shutil
import stat
import subprocess
import zipfile

import pytest

from bundles import DIRECTORY_ATTR, UNIX, archive, combined_hash, declare_size, hex_digest, record
from conftest import (WINDOWS, assert_error, joined, needs_modes, needs_owners, needs_symlinks, needs_xdg,
                      not_on_windows)
from test_publish import VALIDATE, posted_bundle, read_form

WORK = "algebra-notes"
LIMITS = "Package exceeds file/count/expanded-size limits"
TAKEN = "Output exists; refusing to overwrite: "
NO_MAIN = "No main.tex at the root; the service refuses a package without one"
# What pull, and pack and status of a ZIP, say of a .korvaneignore at the
# root that the author did not write.
PULLED_IGNORE = ("The version holds .korvaneignore, which now decides what pack, status and push leave out of "
                 "this folder, and may take back with '!' what your own ignore file leaves out: read it before "
                 "publishing from here")
ZIP_IGNORE = ("The package holds .korvaneignore: in a folder pulled from a version made of it, that file will "
              "decide what pack, status and push leave out, and may take back with '!' what a user's own "
              "ignore file leaves out")
NOT_PRIVATE = 'Session directory is not private (it must belong to you and be writable only by you): "{}"'
MIB = 1024 * 1024

# A LaTeX project as its author builds it: the sources, and what the build
# leaves beside them.
SOURCES = {
    "main.tex": b"\\documentclass{article}\n\\input{chapters/one}\n",
    "chapters/one.tex": b"One.\n",
    "chapters/build/keep.tex": b"not the root's build\n",
    "figure.pdf": b"%PDF-1.5 a figure the text needs\n",
}
BUILT = {
    "main.pdf": b"%PDF-1.5 the paper\n",
    "main.aux": b"\\relax\n",
    "main.log": b"This is pdfTeX\n",
    "chapters/one.aux": b"\\relax\n",
    "build/main.pdf": b"%PDF-1.5\n",
    "_minted-main/default.pygstyle": b"style\n",
}
IGNORE = b"# what the build leaves\n*.pdf\n!figure.pdf\n*.aux\n*.log\n/build/\n_minted-main/\n"


class Link:
    def __init__(self, at, target):
        self.at, self.target = at, target


def write_tree(root, files):
    for path, data in files.items():
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_bytes(data)


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "paper"
    write_tree(root, {**SOURCES, **BUILT})
    (root / ".korvaneignore").write_bytes(IGNORE)
    if not WINDOWS:
        # An ignored folder is never looked into: a link and a name the path
        # rule refuses would each stop the package.
        os.symlink("/etc/passwd", root / "_minted-main" / "link")
        (root / "_minted-main" / "con.pyg").write_bytes(b"reserved on Windows\n")
    return root


def walk_order(files):
    """Paths in the walk's order: each folder's names in byte order, a
    folder's contents right after its name."""
    return sorted(files, key=lambda p: [part.encode() for part in p.split("/")])


def test_pack_is_what_upload_sends(service, korvane, project, tmp_path):
    zip_path = tmp_path / "paper.zip"
    # No origin and no session: pack talks to no service.
    code, out, err = korvane("pack", str(project), "-o", str(zip_path), env={"KORVANE_URL": None})
    assert (code, err) == (0, b""), err
    assert service.calls() == []
    answer = json.loads(out)
    assert [f["path"] for f in answer["files"]] == walk_order(SOURCES)
    for f in answer["files"]:
        assert (f["bytes"], f["sha256"]) == (len(SOURCES[f["path"]]), hex_digest(SOURCES[f["path"]]))
    assert answer["file_count"] == len(SOURCES)
    assert answer["total_bytes"] == sum(len(d) for d in SOURCES.values())
    assert answer["sha256"] == combined_hash(SOURCES)
    packed = zip_path.read_bytes()
    assert answer["zip_bytes"] == len(packed)
    assert answer["output"] == str(zip_path)

    service.session()
    service.route("POST", "/api/works", status=201, json={"id": "w1x", "version": 1})
    code, _, err = korvane("upload", str(project))
    assert (code, err) == (0, b"")
    posts = [r for r in service.requests if r.method == "POST"]
    assert len(posts) == 1
    assert read_form(posts[0])[1] == packed


def test_pack_writes_no_file_over_another_or_after_a_failure(korvane, tmp_path):
    project = tmp_path / "paper"
    write_tree(project, SOURCES)
    taken = tmp_path / "taken.zip"
    taken.write_bytes(b"mine")
    assert_error(korvane("pack", str(project), "-o", str(taken), env={"KORVANE_URL": None}), TAKEN + str(taken))
    assert taken.read_bytes() == b"mine"

    write_tree(project, {f"f{i:03}.tex": b"x" for i in range(201)})
    fresh = tmp_path / "fresh.zip"
    assert_error(korvane("pack", str(project), "-o", str(fresh), env={"KORVANE_URL": None}),
                 f"Package has {len(SOURCES) + 201} files (at most 200)")
    assert not fresh.exists()


@needs_symlinks
def test_pack_output_follows_links_to_its_folder_never_at_the_file(korvane, tmp_path):
    project = tmp_path / "paper"
    write_tree(project, SOURCES)
    real = tmp_path / "real"
    real.mkdir()
    via = tmp_path / "via"
    via.symlink_to(real)
    code, out, err = korvane("pack", str(project), "-o", str(via / "paper.zip"), env={"KORVANE_URL": None})
    assert (code, err) == (0, b""), err
    assert stat.S_ISREG(os.lstat(real / "paper.zip").st_mode)
    assert json.loads(out)["zip_bytes"] == os.path.getsize(real / "paper.zip")
    # A folder missing below the link is made where the link leads.
    code, out, err = korvane("pack", str(project), "-o", str(via / "new" / "paper.zip"), env={"KORVANE_URL": None})
    assert (code, err) == (0, b""), err
    assert stat.S_ISREG(os.lstat(real / "new" / "paper.zip").st_mode)

    # A link where the file goes, to a file or to nothing, is refused and
    # nothing is written through it.
    victim = tmp_path / "victim.zip"
    victim.write_bytes(b"mine")
    (real / "to-file.zip").symlink_to(victim)
    (real / "dangling.zip").symlink_to(tmp_path / "nowhere.zip")
    for name in ("to-file.zip", "dangling.zip"):
        assert_error(korvane("pack", str(project), "-o", str(via / name), env={"KORVANE_URL": None}),
                     TAKEN + str(via / name))
    assert victim.read_bytes() == b"mine"
    assert not os.path.lexists(tmp_path / "nowhere.zip")


def pack(korvane, *args, cwd=None):
    code, out, err = korvane("pack", *args, cwd=cwd, env={"KORVANE_URL": None})
    assert (code, err) == (0, b""), err
    return json.loads(out)


def test_pack_output_is_a_new_file_where_named(korvane, tmp_path):
    work = tmp_path / "work"
    write_tree(work / "paper", SOURCES)
    # The answer goes to standard output: the package never does.
    assert_error(korvane("pack", "paper", "-o", "-", cwd=work, env={"KORVANE_URL": None}),
                 "Output - would be standard output, which carries the answer; name a file")
    assert os.listdir(work) == ["paper"]

    # Missing folders on the way are made, as pull makes them; the answer
    # names the file as it was given.
    answer = pack(korvane, "paper", "-o", joined("out", "v1", "paper.zip"), cwd=work)
    made = work / "out" / "v1" / "paper.zip"
    assert answer["output"] == joined("out", "v1", "paper.zip")
    assert answer["zip_bytes"] == made.stat().st_size
    if not WINDOWS:
        assert [stat.S_IMODE(os.stat(work / d).st_mode) for d in ("out", "out/v1")] == [0o700, 0o700]
    assert "output" not in pack(korvane, "paper", cwd=work)


@needs_symlinks
def test_pack_output_refuses_a_link_to_nowhere_before_packing(korvane, tmp_path):
    write_tree(tmp_path / "paper", SOURCES)
    (tmp_path / "dangling.zip").symlink_to(tmp_path / "nowhere" / "x.zip")
    assert_error(korvane("pack", "paper", "-o", "dangling.zip", cwd=tmp_path, env={"KORVANE_URL": None}),
                 TAKEN + "dangling.zip")
    assert not (tmp_path / "nowhere").exists()


def sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def over_count(root):
    write_tree(root, {"main.tex": b"m", **{f"ch/f{i:03}.tex": b"x" for i in range(249)}})


def over_file(root):
    write_tree(root, {"main.tex": b"m"})
    sparse(root / "data" / "big.bin", 13_000_000)


def over_total(root):
    write_tree(root, {"main.tex": b"m"})
    for name in ("a.bin", "b.bin", "c.bin"):
        sparse(root / name, 12 * MIB)


def zip_of(entries, declared=()):
    """A ZIP of (name, data) entries, each (name, size) of `declared`
    declaring that size whatever its data."""
    def make(path):
        data = archive(entries)
        for name, size in declared:
            data = declare_size(data, name, size)
        path.write_bytes(data)
    return make


# (label, what makes the package at a path, pack's message), each past one
# limit; a count or total past its limit is told whole.
OVER_LIMITS = [
    ("folder: count", over_count, "Package has 250 files (at most 200)"),
    ("folder: one file", over_file, "data/big.bin is 13000000 bytes (at most 12 MiB)"),
    ("folder: total", over_total, f"Package files total {36 * MIB + 1} bytes (at most 32 MiB)"),
    ("zip: count", zip_of([(f"f{i:03}.tex", b"x") for i in range(201)]), "Package has 201 files (at most 200)"),
    ("zip: one file", zip_of([("main.tex", b"m"), ("data/big.bin", b"0" * 1000)], [("data/big.bin", 13_000_000)]),
     "data/big.bin is 13000000 bytes (at most 12 MiB)"),
    ("zip: total", zip_of([(n, b"0" * 12 * MIB) for n in "abc"] + [("main.tex", b"m")]),
     f"Package files total {36 * MIB + 1} bytes (at most 32 MiB)"),
]


@pytest.mark.parametrize("make, message", [row[1:] for row in OVER_LIMITS], ids=[row[0] for row in OVER_LIMITS])
def test_pack_explains_the_limit_that_validate_names_as_before(service, korvane, tmp_path, make, message):
    package = tmp_path / "package"
    make(package)
    assert_error(korvane("pack", "package", cwd=tmp_path, env={"KORVANE_URL": None}), message)
    if package.is_dir():
        service.session()
        service.route("POST", VALIDATE, json={})
        assert_error(korvane("validate", "package", cwd=tmp_path), LIMITS)
        assert [c for c in service.calls() if not c.startswith("GET ")] == []


# (label, the package's files, whether pack warns of no main.tex)
ROOT_MAIN = [
    ("main.tex at the root", {"main.tex": b"m", "ch/one.tex": b"1"}, False),
    ("only Main.tex", {"Main.tex": b"m"}, True),
    ("main.tex in a folder", {"src/main.tex": b"m"}, True),
]


@pytest.mark.parametrize("kind", ["folder", "zip"])
@pytest.mark.parametrize("files, warned", [row[1:] for row in ROOT_MAIN], ids=[row[0] for row in ROOT_MAIN])
def test_pack_warns_without_a_root_main_tex(korvane, tmp_path, kind, files, warned):
    if kind == "folder":
        write_tree(tmp_path / "package", files)
    else:
        (tmp_path / "package").write_bytes(archive(files.items()))
    answer = pack(korvane, str(tmp_path / "package"))
    assert answer.get("warning") == (NO_MAIN if warned else None)
    assert answer["sha256"] == combined_hash(files)


def test_pack_and_status_read_a_zip_as_it_is(service, korvane, tmp_path):
    entries = list(reversed(SOURCES.items()))  # not in byte order
    zip_path = tmp_path / "paper.zip"
    zip_path.write_bytes(archive(entries))
    copy = tmp_path / "sent" / "copy.zip"
    answer = pack(korvane, str(zip_path), "-o", str(copy))
    assert answer == {
        "files": [{"path": p, "bytes": len(d), "sha256": hex_digest(d)} for p, d in entries],
        "file_count": len(SOURCES), "total_bytes": sum(len(d) for d in SOURCES.values()),
        "sha256": combined_hash(SOURCES), "zip_bytes": zip_path.stat().st_size, "output": str(copy),
    }
    assert copy.read_bytes() == zip_path.read_bytes()
    assert_error(korvane("pack", str(zip_path), "-o", str(copy), env={"KORVANE_URL": None}), TAKEN + str(copy))

    serve_version(service, 3, SOURCES)
    serve_version(service, 2, {"main.tex": b"old\n", "gone.tex": b"g"}, latest=False)
    same = status(korvane, str(zip_path))
    assert (same["same"], same["unchanged"], same["local_sha256"]) == (True, len(SOURCES), combined_hash(SOURCES))
    older = status(korvane, str(zip_path), "--version", "2")
    assert (older["added"], older["removed"], older["changed"], older["same"]) == (
        sorted(p for p in SOURCES if p != "main.tex"), ["gone.tex"], ["main.tex"], False)
    # Only the records were asked for, never a bundle.
    assert not [c for c in service.calls() if c.endswith("/bundle")]


# (label, the ZIP's entries, the error of pack and of status)
ZIP_REFUSED = [
    # A folder entry adds no file, but its name is still held to the path rule.
    ("a folder entry out of the package", [("main.tex", b"m"), ("../", b"")], 'Unsafe path: "../"'),
    ("a folder entry with a reserved name", [("main.tex", b"m"), ("con/", b""), ("con/a.tex", b"a")],
     'Reserved Windows path: "con/"'),
    ("a folder entry with an empty segment", [("main.tex", b"m"), ("a//", b"")], 'Unsafe path: "a//"'),
    ("a folder by its attributes", [("main.tex", b"m"), ("notes", b"", DIRECTORY_ATTR)],
     "Unsafe, duplicate or ambiguous ZIP path"),
    ("names that differ in case", [("main.tex", b"m"), ("Main.tex", b"M")],
     'Package holds "main.tex" and "Main.tex", one name but for letter case; the service refuses such a package'),
    ("a file beside a folder of its name", [("main.tex", b"m"), ("a/b.tex", b"b"), ("a", b"a")],
     'Package holds "a" as a file and as the folder of "a/b.tex"; the service refuses such a package'),
    ("a way out", [("main.tex", b"m"), ("../escape.tex", b"x")], 'Unsafe path: "../escape.tex"'),
    ("a reserved name", [("con.tex", b"m")], 'Reserved Windows path: "con.tex"'),
]


@pytest.mark.parametrize("entries, message", [row[1:] for row in ZIP_REFUSED], ids=[row[0] for row in ZIP_REFUSED])
def test_pack_and_status_refuse_a_zip_no_version_could_hold(service, korvane, tmp_path, entries, message):
    (tmp_path / "paper.zip").write_bytes(archive(entries))
    assert_error(korvane("pack", "paper.zip", "-o", "out.zip", cwd=tmp_path, env={"KORVANE_URL": None}), message)
    assert not (tmp_path / "out.zip").exists()
    serve_version(service, 1, {"main.tex": b"m"})
    assert_error(korvane("status", WORK, "paper.zip", cwd=tmp_path), message)
    assert service.calls() == []


TEX = b"\\documentclass{article}\n"


def error_of(result):
    """The error object of a failed run, its text decoded."""
    code, out, err = result
    assert (code, out) == (1, b""), err
    return json.loads(err)


def folder_zip(entries, system=UNIX):
    """A ZIP as `zip -r` (made on Unix, system 3) or Explorer (MS-DOS,
    system 0) writes it: each name that ends in "/" a folder entry, empty and
    stored, with a folder's attributes; the files deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.create_system = system
            folder = name.endswith("/")
            info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            mode = (0o040755 if folder else 0o100644) << 16 if system == UNIX else 0
            info.external_attr = mode | (0x10 if folder else 0x20)
            zf.writestr(info, data)
    return out.getvalue()


# (label, the system that made the ZIP, its entries): the service reads a
# folder entry as adding no file, and so do pack and status, which list them.
FOLDER_ENTRIES = [
    ("zip -r: a folder entry before its files", UNIX,
     [("main.tex", TEX), ("sections/", b""), ("sections/intro.tex", b"Intro.\n")]),
    ("Explorer: the MS-DOS folder bit", 0,
     [("sections/", b""), ("sections/intro.tex", b"Intro.\n"), ("main.tex", TEX)]),
    ("nested folders and an empty one", UNIX,
     [("main.tex", TEX), ("a/", b""), ("a/b/", b""), ("a/b/c.tex", b"c\n"), ("empty/", b"")]),
    ("zip -r -D: no folder entries", UNIX, [("main.tex", TEX), ("sections/intro.tex", b"Intro.\n")]),
    # The service counts files, not entries.
    ("200 files and their folder", UNIX,
     [("main.tex", TEX), ("ch/", b""), *[(f"ch/{i:03}.tex", b"x") for i in range(199)]]),
]


@pytest.mark.parametrize("system, entries", [r[1:] for r in FOLDER_ENTRIES], ids=[r[0] for r in FOLDER_ENTRIES])
def test_pack_and_status_read_folder_entries_as_the_service_does(service, korvane, tmp_path, system, entries):
    (tmp_path / "paper.zip").write_bytes(folder_zip(entries, system))
    files = {name: data for name, data in entries if not name.endswith("/")}
    folders = [name for name, _ in entries if name.endswith("/")]
    answer = pack(korvane, str(tmp_path / "paper.zip"))
    assert [f["path"] for f in answer["files"]] == list(files)
    assert (answer["file_count"], answer["sha256"]) == (len(files), combined_hash(files))
    assert answer.get("folders") == (folders or None)
    assert "warning" not in answer
    serve_version(service, 1, files)
    assert status(korvane, str(tmp_path / "paper.zip"))["same"] is True


@pytest.mark.skipif(not shutil.which("zip"), reason="needs Info-ZIP's zip")
@pytest.mark.parametrize("options, folders", [([], ["chapters/", "chapters/build/"]), (["-D"], None)],
                         ids=["zip -r", "zip -r -D"])
def test_pack_and_status_read_a_zip_made_by_zip_r(service, korvane, tmp_path, options, folders):
    write_tree(tmp_path / "paper", SOURCES)
    subprocess.run(["zip", "-q", "-r", *options, str(tmp_path / "paper.zip"), "."], cwd=tmp_path / "paper",
                   check=True)
    answer = pack(korvane, str(tmp_path / "paper.zip"))
    assert sorted(f["path"] for f in answer["files"]) == sorted(SOURCES)
    assert answer["sha256"] == combined_hash(SOURCES)
    assert (sorted(answer["folders"]) if "folders" in answer else None) == folders
    serve_version(service, 1, SOURCES)
    assert status(korvane, str(tmp_path / "paper.zip"))["same"] is True


CASE_TWINS = 'Package holds "{}" and "{}", one name but for letter case; the service refuses such a package'
FILE_AND_FOLDER = 'Package holds "{}" as a file and as the folder of "{}"; the service refuses such a package'

# (label, the package's files, the error of pack and of status, or None
# where the service takes the package)
CLASHES = [
    ("names that differ in case", {"main.tex": TEX, "Gaps.pdf": b"G", "gaps.pdf": b"g"},
     CASE_TWINS.format("Gaps.pdf", "gaps.pdf")),
    ("accented names that differ in case", {"main.tex": TEX, "Th\u00e9or\u00e8me.tex": b"T", "TH\u00c9OR\u00c8ME.tex": b"t"},
     CASE_TWINS.format("TH\u00c9OR\u00c8ME.tex", "Th\u00e9or\u00e8me.tex")),
    ("a file beside a folder of its name but for case", {"Notes": b"n", "main.tex": TEX, "notes/a.tex": b"a"},
     FILE_AND_FOLDER.format("Notes", "notes/a.tex")),
    ("folders that differ in case", {"Ch/one.tex": b"1", "ch/two.tex": b"2", "main.tex": TEX}, None),
    ("a name that begins another", {"a": b"a", "a.d/b.tex": b"b", "ab/c.tex": b"c", "main.tex": TEX}, None),
]


@pytest.mark.parametrize("kind", [
    pytest.param("folder", marks=not_on_windows("names that differ only in case: one name on Windows")), "zip"])
@pytest.mark.parametrize("files, message", [r[1:] for r in CLASHES], ids=[r[0] for r in CLASHES])
def test_pack_and_status_refuse_what_the_service_refuses(service, korvane, tmp_path, kind, files, message):
    files = {p: files[p] for p in walk_order(files)}
    package = tmp_path / "paper"
    if kind == "folder":
        write_tree(package, files)
    else:
        package.write_bytes(archive(files.items()))
    serve_version(service, 1, {"main.tex": TEX})
    if message is None:
        assert pack(korvane, str(package))["sha256"] == combined_hash(files)
        assert status(korvane, str(package))["added"] == sorted(p for p in files if p != "main.tex")
        return
    assert error_of(korvane("pack", str(package), env={"KORVANE_URL": None})) == {"error": message}
    assert error_of(korvane("status", WORK, str(package))) == {"error": message}
    assert service.calls() == []
    # validate sends the package as it always has: the service's answer is
    # the refusal.
    service.session()
    refusal = {"error": "Duplicate path in package (ignoring case)", "status": 400}
    service.route("POST", VALIDATE, status=400, json={"error": refusal["error"]})
    assert error_of(korvane("validate", str(package))) == refusal
    assert [c for c in service.calls() if c.startswith("POST ")] == [f"POST {VALIDATE}"]


BUILD_WARNING = ("Files that look like TeX build output would be published: {names}; leave them out with "
                 "patterns in your ignore file, {user}, or in the folder's .korvaneignore")
ZIP_BUILD_WARNING = ("Files that look like TeX build output would be published: {names}; a ZIP goes as it is, "
                     "so make it without them, or give korvane the folder with patterns for them in your "
                     "ignore file, {user}")
BUILT_BY_LATEX = ("aux", "log", "out", "toc", "blg", "fls", "fdb_latexmk", "synctex.gz", "xdv", "pdf")

# (label, the package's files, the paths the warning names: at most twenty,
# and how many more)
BUILD_OUTPUT = [
    ("what a LaTeX build leaves beside main.tex",
     {"main.tex": TEX, **{f"main.{e}": b"built" for e in BUILT_BY_LATEX}, "main.bbl": b"journals want it",
      "figure.pdf": b"%PDF- a figure"},
     [f"main.{e}" for e in sorted(BUILT_BY_LATEX)], 0),
    ("a chapter built on its own",
     {"main.tex": TEX, "ch/one.tex": b"1", "ch/one.pdf": b"p", "ch/two.pdf": b"p", "one.pdf": b"p"},
     ["ch/one.pdf"], 0),
    ("nothing built", {"main.tex": TEX, "refs.bib": b"", "main.bbl": b"", "log": b"", "data.log.csv": b"",
                       "main.tex.pdf": b""}, [], 0),
    ("more than twenty", {"main.tex": TEX, **{f"ch{i:02}.aux": b"a" for i in range(25)}},
     [f"ch{i:02}.aux" for i in range(20)], 5),
]


def build_warning(template, names, more, user):
    listed = ", ".join(names) + (f" and {more} more" if more else "")
    return template.format(names=listed, user=user)


@pytest.mark.parametrize("kind", ["folder", "zip"])
@pytest.mark.parametrize("files, names, more", [r[1:] for r in BUILD_OUTPUT], ids=[r[0] for r in BUILD_OUTPUT])
def test_pack_and_status_warn_of_build_output(service, korvane, tmp_path, kind, files, names, more):
    files = {p: files[p] for p in walk_order(files)}
    package = tmp_path / "paper"
    if kind == "folder":
        write_tree(package, files)
    else:
        package.write_bytes(archive(files.items()))
    template = BUILD_WARNING if kind == "folder" else ZIP_BUILD_WARNING
    expected = build_warning(template, names, more, joined(korvane.config, "ignore")) if names else None
    assert pack(korvane, str(package)).get("warning") == expected
    serve_version(service, 1, {"main.tex": TEX})
    assert status(korvane, str(package)).get("warning") == expected
    if kind == "folder" and names:
        # Where the warning says, they are left out, and no longer named.
        (korvane.config / "ignore").write_bytes(b"".join(b"*.%s\n" % e.encode() for e in BUILT_BY_LATEX))
        answer = pack(korvane, str(package))
        assert "warning" not in answer
        assert not any(f["path"] in names for f in answer["files"])


MACOS_WARNING = ("Files that macOS adds to a ZIP would be published: {}; give korvane the folder instead, "
                 "which leaves hidden files out, or make the ZIP without them")


# (label, the ZIP's entries, its warnings in their order)
MACOS = [
    ("Finder's copy of a folder",
     [("paper/", b""), ("paper/main.tex", TEX), ("paper/main.pdf", b"%PDF"), ("__MACOSX/", b""),
      ("__MACOSX/paper/", b""), ("__MACOSX/paper/._main.tex", b"AppleDouble"), ("paper/.DS_Store", b"ds")],
     [NO_MAIN, ZIP_BUILD_WARNING.format(names="paper/main.pdf", user="{user}"),
      MACOS_WARNING.format("__MACOSX/paper/._main.tex, paper/.DS_Store")]),
    ("a .DS_Store at the root", [("main.tex", TEX), (".DS_Store", b"ds")], [MACOS_WARNING.format(".DS_Store")]),
    ("names that only look alike", [("main.tex", TEX), ("x__MACOSX/a.tex", b"a"), ("a.DS_Store", b"a")], []),
]


@pytest.mark.parametrize("entries, warnings", [r[1:] for r in MACOS], ids=[r[0] for r in MACOS])
def test_pack_warns_of_what_macos_adds_to_a_zip(korvane, tmp_path, entries, warnings):
    (tmp_path / "paper.zip").write_bytes(folder_zip(entries))
    answer = pack(korvane, str(tmp_path / "paper.zip"))
    user = joined(korvane.config, "ignore")
    # Several warnings are one text, a line each, in a fixed order.
    assert answer.get("warning") == ("\n".join(w.replace("{user}", user) for w in warnings) or None)
    assert [f["path"] for f in answer["files"]] == [n for n, _ in entries if not n.endswith("/")]


def test_bad_ignore_file_stops_the_upload(service, korvane, tmp_path):
    project = tmp_path / "paper"
    write_tree(project, SOURCES)
    (project / ".korvaneignore").write_bytes(b"*.pdf\n\n*.[ch\n")
    service.session()
    for command in (["pack", "paper"], ["upload", "paper"],
                    ["push", WORK, "paper", "--base-version", "1", "--note", "n"]):
        assert_error(korvane(*command, cwd=tmp_path), joined("paper", ".korvaneignore") + ":3: '[' without its ']'")
    assert [c for c in service.calls() if not c.startswith("GET ")] == []


def pack_answer(korvane, *args, **kwargs):
    code, out, err = korvane("pack", *args, **kwargs)
    assert (code, err) == (0, b""), err
    return json.loads(out)


def test_pack_lists_what_is_left_out_and_why(korvane, project, tmp_path):
    (project / "main.tex~").write_bytes(b"an editor's backup\n")
    (korvane.config / "ignore").write_bytes(b"*.log\n*~\n")
    answer = pack_answer(korvane, "paper", cwd=tmp_path, env={"KORVANE_URL": None})
    assert [f["path"] for f in answer["files"]] == walk_order(SOURCES)
    own, user = joined("paper", ".korvaneignore"), joined(korvane.config, "ignore")
    assert answer["left_out"] == [
        {"path": ".korvaneignore", "source": "hidden name"},
        {"path": "_minted-main/", "source": own, "line": 7, "pattern": "_minted-main/"},
        {"path": "build/", "source": own, "line": 6, "pattern": "/build/"},
        {"path": "chapters/one.aux", "source": own, "line": 4, "pattern": "*.aux"},
        {"path": "main.aux", "source": own, "line": 4, "pattern": "*.aux"},
        # The package's own file comes after the user's, so its pattern decides.
        {"path": "main.log", "source": own, "line": 5, "pattern": "*.log"},
        {"path": "main.pdf", "source": own, "line": 2, "pattern": "*.pdf"},
        {"path": "main.tex~", "source": user, "line": 2, "pattern": "*~"},
    ]


BOM = b"\xef\xbb\xbf"
TREE = {name: name.encode() + b"\n" for name in
        ("main.tex", "main.pdf", "figure.pdf", "main.log", "notes.tex", "build/x.tex", "\u00e9.tex")}
FOLDER = object()  # a folder where the user's ignore file would be

# (label, the user's ignore file, the package's own (None: none), and the
# files packed or the error, "{user}" and "{own}" standing for the two files'
# paths as korvane names them)
IGNORE_FILES = [
    ("byte order mark", None, BOM + b"*.pdf\n*.log\n", ["build/x.tex", "main.tex", "notes.tex", "\u00e9.tex"]),
    ("UTF-16", None, "*.pdf\n".encode("utf-16"), "{own}:1: not UTF-8 text"),
    ("UTF-16, big end first", None, b"\xfe\xff" + "*.pdf\n".encode("utf-16-be"), "{own}:1: not UTF-8 text"),
    ("NUL", None, b"*.pdf\n*.log\0\n", "{own}:2: not UTF-8 text"),
    ("Latin-1", None, b"# built\n*.pdf\nr\xe9sum\xe9.tex\n", "{own}:3: not UTF-8 text"),
    ("the user's alone", b"/build/\n", None, ["figure.pdf", "main.log", "main.pdf", "main.tex", "notes.tex",
                                             "\u00e9.tex"]),
    ("the user's first: the package's '!' takes a name back", b"*.pdf\n*.log\n", b"!figure.pdf\n",
     ["build/x.tex", "figure.pdf", "main.tex", "notes.tex", "\u00e9.tex"]),
    ("the user's first: its '!' comes before the package's pattern", b"*.log\n!figure.pdf\n", b"*.pdf\n",
     ["build/x.tex", "main.tex", "notes.tex", "\u00e9.tex"]),
    ("the user's with a byte order mark", BOM + b"*.log\n", b"*.pdf\n",
     ["build/x.tex", "main.tex", "notes.tex", "\u00e9.tex"]),
    ("the user's unreadable pattern", b"*.pdf\n*.[ch\n", b"*.log\n", "{user}:2: '[' without its ']'"),
    ("the user's in UTF-16", "*.pdf\n".encode("utf-16"), b"*.log\n", "{user}:1: not UTF-8 text"),
    ("the user's too large", b"#" * (64 * 1024 + 1), None, "{user}: larger than 64 KiB"),
    ("the user's a folder", FOLDER, None, "{user}: not a regular file"),
]


@pytest.mark.parametrize("user, own, expected", [r[1:] for r in IGNORE_FILES], ids=[r[0] for r in IGNORE_FILES])
def test_ignore_files(service, korvane, tmp_path, user, own, expected):
    write_tree(tmp_path / "paper", TREE)
    if own is not None:
        (tmp_path / "paper" / ".korvaneignore").write_bytes(own)
    if user is FOLDER:
        (korvane.config / "ignore").mkdir()
    elif user is not None:
        (korvane.config / "ignore").write_bytes(user)
    service.session()
    service.route("POST", "/api/bundles/validate", json={"id": "w1x", "version": 2})
    if isinstance(expected, str):
        message = expected.format(user=joined(korvane.config, "ignore"), own=joined("paper", ".korvaneignore"))
        for command in ("pack", "validate"):
            assert_error(korvane(command, "paper", cwd=tmp_path), message)
        assert [c for c in service.calls() if not c.startswith("GET ")] == []
        return
    assert [f["path"] for f in pack_answer(korvane, "paper", cwd=tmp_path)["files"]] == expected
    # Every command that packs a folder reads the same files.
    code, _, err = korvane("validate", "paper", cwd=tmp_path)
    assert (code, err) == (0, b""), err
    with zipfile.ZipFile(io.BytesIO(posted_bundle(service))) as sent:
        assert sent.namelist() == expected


ALL = sorted(TREE)
WITHOUT_LOG = [p for p in ALL if p != "main.log"]

# (label, environment, where the user's ignore file "*.log" is put below
# tmp_path, or a link there to dotfiles/ignore, the files packed, marks)
USER_IGNORE_PLACES = [
    ("KORVANE_CONFIG", {}, "config/ignore", WITHOUT_LOG),
    ("the configuration folder in HOME", {"KORVANE_CONFIG": None}, "home/.config/korvane/ignore", WITHOUT_LOG,
     needs_xdg),
    ("an empty KORVANE_CONFIG counts as none", {"KORVANE_CONFIG": ""}, "home/.config/korvane/ignore", WITHOUT_LOG,
     needs_xdg),
    ("XDG_CONFIG_HOME", {"KORVANE_CONFIG": None, "XDG_CONFIG_HOME": "{tmp}/xdg"}, "xdg/korvane/ignore", WITHOUT_LOG,
     needs_xdg),
    ("no folder to be found", {"KORVANE_CONFIG": None, "HOME": None}, "home/.config/korvane/ignore", ALL, needs_xdg),
    ("a link, followed", {}, Link("config/ignore", "dotfiles/ignore"), WITHOUT_LOG, needs_symlinks),
    ("a link that leads nowhere", {}, Link("config/ignore", "dotfiles/none"), ALL, needs_symlinks),
]


@pytest.mark.parametrize("env, place, expected",
                         [pytest.param(*r[1:4], id=r[0], marks=r[4:]) for r in USER_IGNORE_PLACES])
def test_where_the_user_ignore_file_is(korvane, tmp_path, env, place, expected):
    write_tree(tmp_path / "paper", TREE)
    if isinstance(place, Link):
        write_tree(tmp_path, {"dotfiles/ignore": b"*.log\n"})
        (tmp_path / place.at).symlink_to(tmp_path / place.target)
    else:
        write_tree(tmp_path, {place: b"*.log\n"})
    env = {name: value and value.format(tmp=tmp_path) for name, value in env.items()}
    assert [f["path"] for f in pack_answer(korvane, "paper", cwd=tmp_path, env=env)["files"]] == expected


# (label, files of a version or a ZIP, the warning of pull, of pack, of status)
FOREIGN_IGNORE = [
    ("at the root", {**SOURCES, ".korvaneignore": b"!*.key\n"}, PULLED_IGNORE, ZIP_IGNORE, ZIP_IGNORE),
    # The walk reads none but the root's.
    ("in a folder", {**SOURCES, "chapters/.korvaneignore": b"!*.key\n"}, None, None, None),
    ("at the root, and no main.tex", {"paper.tex": b"p", ".korvaneignore": b"!*.key\n"}, PULLED_IGNORE,
     NO_MAIN + "\n" + ZIP_IGNORE, ZIP_IGNORE),
]


@pytest.mark.parametrize("files, pulled, packed, compared", [r[1:] for r in FOREIGN_IGNORE],
                         ids=[r[0] for r in FOREIGN_IGNORE])
def test_an_ignore_file_someone_else_wrote_is_told(service, korvane, tmp_path, files, pulled, packed, compared):
    serve_version(service, 3, files)
    code, out, err = korvane("pull", WORK, "-o", "pulled", cwd=tmp_path)
    assert (code, err) == (0, b""), err
    assert json.loads(out).get("warning") == pulled
    (tmp_path / "paper.zip").write_bytes(archive(files.items()))
    assert pack_answer(korvane, "paper.zip", cwd=tmp_path).get("warning") == packed
    assert status(korvane, str(tmp_path / "paper.zip")).get("warning") == compared
    # Why it matters: the version's '!' takes back what the user's own
    # ignore file leaves out of the folder pulled.
    (korvane.config / "ignore").write_bytes(b"*.key\n")
    (tmp_path / "pulled" / "signing.key").write_bytes(b"secret\n")
    taken = "signing.key" in [f["path"] for f in pack_answer(korvane, "pulled", cwd=tmp_path)["files"]]
    assert taken == (pulled is not None)


def given_away(folder):
    if os.geteuid() != 0:
        pytest.skip("only root can give a folder to another user")
    os.chown(folder, 65534, 65534)


# (label, how the configuration folder that holds the user's ignore file is
# made someone else's, marks)
UNPRIVATE_CONFIG = [
    ("another user's", given_away, needs_owners),
    ("writable by all", lambda folder: os.chmod(folder, 0o777), needs_modes),
    ("writable by its group", lambda folder: os.chmod(folder, 0o770), needs_modes),
]


@pytest.mark.parametrize("make", [pytest.param(r[1], id=r[0], marks=r[2:]) for r in UNPRIVATE_CONFIG])
def test_the_user_ignore_file_counts_only_in_a_private_folder(service, korvane, tmp_path, make):
    # Its patterns decide what is published, as a session decides who
    # publishes: pack refuses the folder as the network commands do.
    write_tree(tmp_path / "paper", TREE)
    (korvane.config / "ignore").write_bytes(b"*.log\n")
    make(korvane.config)
    message = NOT_PRIVATE.format(korvane.config)
    assert_error(korvane("pack", "paper", cwd=tmp_path), message)
    assert_error(korvane("pack", "paper", "-o", "out.zip", cwd=tmp_path), message)
    assert not (tmp_path / "out.zip").exists()
    assert_error(korvane("read", "w1x"), message)
    assert service.calls() == []


def serve_version(service, version, files, latest=True):
    answer = record(WORK, version, files)
    if latest:
        service.route("GET", f"/api/works/{WORK}", json=answer)
    service.route("GET", f"/api/works/{WORK}/versions/{version}", json=answer)
    service.route("GET", f"/api/works/{WORK}/versions/{version}/bundle", body=archive(files.items()),
                  headers=[("Content-Type", "application/zip")])


def status(korvane, *args):
    code, out, err = korvane("status", WORK, *args)
    assert (code, err) == (0, b""), err
    return json.loads(out)


def test_status_against_a_pulled_version(service, korvane, tmp_path):
    serve_version(service, 3, SOURCES)
    serve_version(service, 2, {"main.tex": b"old\n"}, latest=False)
    pulled = tmp_path / "pulled"
    code, _, err = korvane("pull", WORK, "-o", str(pulled))
    assert (code, err) == (0, b""), err
    before = len(service.calls())

    assert status(korvane, str(pulled)) == {
        "work_id": WORK, "version": 3, "added": [], "removed": [], "changed": [], "unchanged": len(SOURCES),
        "local_sha256": combined_hash(SOURCES), "version_sha256": combined_hash(SOURCES), "same": True,
    }

    # One edited, one added, one removed; built files left out by the
    # ignore file are none of these.
    (pulled / "chapters" / "one.tex").write_bytes(b"One, edited.\n")
    (pulled / "chapters" / "two.tex").write_bytes(b"Two.\n")
    os.remove(pulled / "figure.pdf")
    write_tree(pulled, BUILT)
    (pulled / ".korvaneignore").write_bytes(b"*.pdf\n*.aux\n*.log\n/build/\n_minted-main/\n")
    now = {**SOURCES, "chapters/one.tex": b"One, edited.\n", "chapters/two.tex": b"Two.\n"}
    del now["figure.pdf"]
    answer = status(korvane, str(pulled))
    assert answer == {
        "work_id": WORK, "version": 3, "added": ["chapters/two.tex"], "removed": ["figure.pdf"],
        "changed": ["chapters/one.tex"], "unchanged": 2,
        "local_sha256": combined_hash(now), "version_sha256": combined_hash(SOURCES), "same": False,
    }
    older = status(korvane, str(pulled), "--version", "2")
    assert (older["version"], older["changed"], older["unchanged"]) == (2, ["main.tex"], 0)
    # Only the records were asked for, never a bundle.
    assert service.calls()[before:] == [f"GET /api/works/{WORK}", f"GET /api/works/{WORK}",
                                        f"GET /api/works/{WORK}/versions/2"]


@pytest.mark.parametrize("files, message", [
    ([{"path": "a.tex", "bytes": 1, "sha256": "0" * 64}] * 2, "Duplicate inventory entry"),
    ([{"path": f"f{i}", "bytes": 1, "sha256": "0" * 64} for i in range(202)], "Snapshot inventory mismatch"),
], ids=["duplicate", "more than a bundle holds"])
def test_status_refuses_an_inventory_no_version_can_have(service, korvane, tmp_path, files, message):
    write_tree(tmp_path / "paper", SOURCES)
    service.route("GET", f"/api/works/{WORK}", json={"work_id": WORK, "version": 1, "files": files, "sha256": ""})
    assert_error(korvane("status", WORK, str(tmp_path / "paper")), message)
