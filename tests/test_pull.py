"""End-to-end tests of `korvane pull`: a version's bundle is fetched, checked
against the version record, and written into a new directory that is removed
again when anything goes wrong."""

import json
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

import pytest

from bundles import (DIRECTORY_ATTR, SYMLINK_ATTR, archive, declare_size, enormous, flip_crc,
                     flip_data, hex_digest, record, rename, unicode_path)
from conftest import (KORVANE_BIN, SANITIZED, WINDOWS, assert_error, assert_success, native_path, needs_deep_paths,
                      needs_signals, needs_symlinks)
from test_answer_memory import TIME, measured

WORK = "algebra-notes"
METADATA = f"GET /api/works/{WORK}"

TOO_MANY = "Too many ZIP entries"
AMBIGUOUS = "Unsafe, duplicate or ambiguous ZIP path"
EXPANDED = "ZIP exceeds expanded-size limits"
INVENTORY = "Snapshot inventory mismatch"
DUPLICATE = "Duplicate inventory entry"
HASH = "Hash/inventory mismatch: "
COMBINED = "Combined snapshot hash mismatch"
INVALID_VERSION = "Invalid work version"
EXISTS = "Output exists; refusing to overwrite: "
RESERVED = "Reserved Windows path: "
DEVICE_PATH = "Output is a device path, not a folder: "
LONGER_THAN_LIMIT = "ZIP file exceeds limit"

ENTRY_LIMIT = 12_582_912
TOTAL_LIMIT = 34_603_008

FILES = {"main.tex": b"\\documentclass{article}\n", "chapters/one.tex": b"One.\n"}

# Paths whose byte order differs from their order in the archive (written
# reversed) and from case-insensitive order, with nesting and an empty file.
SNAPSHOT = {
    "main.tex": b"\\input{chapters/one}\n",
    "B.tex": b"upper case sorts first\n",
    "a.tex": b"a\n",
    "a-b.tex": b"a-b\n",
    "a/x.tex": b"below a\n",
    "chapters/deep/two.tex": bytes(range(256)) * 4,
    "\u00e9.tex": "\u00e9\n".encode(),
    "empty.tex": b"",
}


def bundle_call(version):
    return f"GET /api/works/{WORK}/versions/{version}/bundle"


def serve(service, answer, bundle, target=f"/api/works/{WORK}"):
    service.route("GET", target, json=answer)
    service.route("GET", f"/api/works/{WORK}/versions/{answer.get('version')}/bundle", body=bundle,
                  headers=[("Content-Type", "application/zip")])


def workdir(tmp_path):
    """An empty working directory apart from the runner's own files."""
    work = tmp_path / "work"
    work.mkdir()
    return work


def assert_error_object(result):
    code, out, err = result
    assert (code, out) == (1, b"")
    assert err.endswith(b"\n") and err.count(b"\n") == 1
    error = json.loads(err)
    assert list(error) == ["error"] and isinstance(error["error"], str) and error["error"]


def result_bytes(output, answer, work_id=WORK, shown=None):
    made = {"output": shown or native_path(output), "sha256": answer["sha256"], "verified_hashes": True,
            "version": answer["version"], "work_id": work_id}
    return (json.dumps(made, indent=2, ensure_ascii=False) + "\n").encode()


def mode(path, wanted):
    """The permission bits of `path`, or `wanted` against korvane.exe, whose
    files get Windows access lists instead."""
    return wanted if WINDOWS else stat.S_IMODE(os.lstat(path).st_mode)


def assert_pulled(directory, files):
    """`directory` holds exactly `files`: regular files 0600 in directories 0700."""
    assert stat.S_ISDIR(os.lstat(directory).st_mode) and mode(directory, 0o700) == 0o700
    found = {}
    for root, dirs, names in os.walk(directory):
        for name in dirs:
            path = os.path.join(root, name)
            assert stat.S_ISDIR(os.lstat(path).st_mode) and mode(path, 0o700) == 0o700, path
        for name in names:
            path = os.path.join(root, name)
            assert stat.S_ISREG(os.lstat(path).st_mode) and mode(path, 0o600) == 0o600, path
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    assert found == files


# (name, command line after the work, version answered, work_id in the record,
# metadata target, output directory relative to the working directory)
JOURNEYS = [
    ("default directory", [], 3, WORK, f"/api/works/{WORK}", "algebra-notes-v3"),
    ("--version answered by another", ["--version", "2"], 5, WORK,
     f"/api/works/{WORK}/versions/2", "algebra-notes-v5"),
    ("-o empty", ["-o", ""], 3, WORK, f"/api/works/{WORK}", "algebra-notes-v3"),
    ("-o with missing parent", ["-o", "out/notes"], 3, WORK, f"/api/works/{WORK}", "out/notes"),
    ("record names another work", [], 3, "other-work", f"/api/works/{WORK}", "algebra-notes-v3"),
    # A trailing slash or a run of slashes names the same directory.
    ("-o with a trailing slash", ["-o", "newdir/"], 3, WORK, f"/api/works/{WORK}", "newdir"),
    ("-o nested with a trailing slash", ["-o", "a/b/"], 3, WORK, f"/api/works/{WORK}", "a/b"),
    ("-o with runs of slashes", ["-o", "a//b///"], 3, WORK, f"/api/works/{WORK}", "a/b"),
    # On Windows a backslash separates as a slash does, as shells complete it.
    ("-o with a trailing backslash", ["-o", "newdir\\"], 3, WORK, f"/api/works/{WORK}",
     "newdir" if WINDOWS else "newdir\\"),
    ("-o with runs of both separators", ["-o", "a\\/b\\\\/"], 3, WORK, f"/api/works/{WORK}",
     "a/b" if WINDOWS else "a\\/b\\\\"),
]


@pytest.mark.parametrize("args, version, record_id, target, output",
                         [j[1:] for j in JOURNEYS], ids=[j[0] for j in JOURNEYS])
def test_pull(service, korvane, tmp_path, args, version, record_id, target, output):
    answer = record(record_id, version, SNAPSHOT)
    serve(service, answer, archive(reversed(list(SNAPSHOT.items()))), target=target)
    work = workdir(tmp_path)

    result = korvane("pull", WORK, *args, cwd=work)

    absolute = os.path.normpath(os.path.join(work, output))
    assert_success(result, result_bytes(absolute, answer))
    assert service.calls() == [f"GET {target}", bundle_call(version)]
    assert_pulled(absolute, SNAPSHOT)
    parts = output.split("/")
    assert os.listdir(work) == [parts[0]]
    for depth in range(1, len(parts)):  # the parents korvane made
        assert mode(os.path.join(work, *parts[:depth]), 0o700) == 0o700


def many(count):
    return {f"f{i:03}": b"%d\n" % i for i in range(count)}


def branching(count=201):
    """`count` files in folders that branch at every level, deep and shallow
    in turn, beside names that sort before and after a folder's ("d0-x",
    "d0.y", "d0/"): a writer's next file lies up, down or across from its last."""
    files = {"d0-x/a.tex": b"a\n", "d0.y": b"y\n"}
    for i in range(count - len(files)):
        folders = "".join(f"d{(i >> k) % 3}/" for k in range(i % 7))
        files[f"{folders}f{i:03}.tex"] = b"%d\n" % i
    return files


# Snapshots at korvane's limits, which are still accepted, and small ones.
ACCEPTED = [
    ("201 entries", lambda: many(201)),
    ("201 entries in branching folders", branching),
    ("one entry of the largest size", lambda: {"zeros.bin": bytes(ENTRY_LIMIT)}),
    ("largest total", lambda: {"a.bin": bytes(ENTRY_LIMIT), "b.bin": bytes(ENTRY_LIMIT),
                               "c.bin": bytes(TOTAL_LIMIT - 2 * ENTRY_LIMIT)}),
    ("empty snapshot", dict),  # its hash is that of no bytes at all
]

# Small snapshots, in nested folders, whose contents add up to a few bytes
# around the length a string keeps inside itself: what lands on disk must
# be the bundle's bytes, not whatever memory held before.
SMALL = [
    ("0 bytes", {"a/empty.tex": b"", "a/b/empty.tex": b""}),
    ("1 byte", {"a/b/c/one.tex": b"1"}),
    ("14 bytes", {"a/x.tex": b"fourteen", "a/b/y.tex": b"bytes!"}),
    ("15 bytes", {"a/x.tex": b"fifteen", "a/b/y.tex": b"bytes!!", "z": b"\xff"}),
    ("16 bytes", {"a/b/c/d/x.bin": bytes(range(1, 17))}),
]
ACCEPTED += [(name, lambda files=files: files) for name, files in SMALL]


@pytest.mark.parametrize("make", [a[1] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_accepted_at_limits(service, korvane, tmp_path, make):
    files = make()
    answer = record(WORK, 3, files)
    serve(service, answer, archive(files.items()))
    work = workdir(tmp_path)

    result = korvane("pull", WORK, cwd=work)

    assert_success(result, result_bytes(str(work / "algebra-notes-v3"), answer))
    assert_pulled(work / "algebra-notes-v3", files)


def _dangling_link(work):
    os.symlink("missing-target", work / "link")


# (name, setup of the working directory, command line after the work, record,
# message or None for any error object)
BEFORE_BUNDLE = [
    ("file at default directory", lambda w: (w / "algebra-notes-v3").write_bytes(b"mine"), [],
     record(WORK, 3, FILES), EXISTS + "algebra-notes-v3"),
    ("empty directory at -o", lambda w: (w / "out").mkdir(), ["-o", "out"],
     record(WORK, 3, FILES), EXISTS + "out"),
    ("file at -o with a trailing slash", lambda w: (w / "out").write_bytes(b"mine"), ["-o", "out/"],
     record(WORK, 3, FILES), EXISTS + "out/"),
    ("dangling symlink at -o", _dangling_link, ["-o", "link"], record(WORK, 3, FILES), EXISTS + "link",
     needs_symlinks),
    ("no version", None, [], {"work_id": WORK, "files": [], "sha256": hex_digest(b"")}, INVALID_VERSION),
    ("version 0", None, [], record(WORK, 0, {}), INVALID_VERSION),
    ("negative version", None, [], record(WORK, -3, {}), INVALID_VERSION),
    ("no version, output taken", lambda w: (w / "taken").write_bytes(b"mine"), ["-o", "taken"],
     {"work_id": WORK, "files": [], "sha256": hex_digest(b"")}, INVALID_VERSION),
    ("version as text", None, [], {**record(WORK, 3, FILES), "version": "3"}, None),
    ("files as text", None, [], {**record(WORK, 3, FILES), "files": "x"}, None),
]


@pytest.mark.parametrize("setup, args, answer, message",
                         [pytest.param(*b[1:5], id=b[0], marks=b[5:]) for b in BEFORE_BUNDLE])
def test_refused_before_bundle(service, korvane, tmp_path, setup, args, answer, message):
    service.route("GET", f"/api/works/{WORK}", json=answer)
    service.route("GET", f"/api/works/{WORK}/versions/3/bundle", body=archive(FILES.items()))
    work = workdir(tmp_path)
    if setup:
        setup(work)
    before = {p: os.lstat(work / p) for p in os.listdir(work)}

    result = korvane("pull", WORK, *args, cwd=work)

    if message is None:
        assert_error_object(result)
    else:
        assert_error(result, message)
    assert service.calls() == [METADATA]
    assert {p: os.lstat(work / p) for p in os.listdir(work)} == before


def plain(files, stored=False):
    return lambda: (archive(files.items(), stored), record(WORK, 3, files))


def entries(*named, files=FILES):
    """The default files, then `named` entries (name, data[, external_attr])."""
    return lambda: (archive([*files.items(), *named]), record(WORK, 3, files))


def edited(change, files=FILES):
    """The default snapshot with its record changed by `change`."""
    def make():
        answer = record(WORK, 3, files)
        change(answer)
        return archive(files.items()), answer
    return make


def broken(edit, files=FILES, stored=False):
    """The snapshot's archive passed through `edit`; the record is right."""
    return lambda: (edit(archive(files.items(), stored)), record(WORK, 3, files))


def set_file(name, **members):
    def change(answer):
        for f in answer["files"]:
            if f["path"] == name:
                f.update(members)
    return change


def set_members(**members):
    return lambda answer: answer.update(members)


def drop_file(answer):
    del answer["files"][-1]


def add_file(answer):
    answer["files"].append({"path": "extra.tex", "bytes": 1, "sha256": hex_digest(b"x")})


def list_first_twice(answer):
    answer["files"][1] = dict(answer["files"][0])


def upper_combined(answer):
    answer["sha256"] = answer["sha256"].upper()


def wrong_hashes(answer):
    for f in answer["files"]:
        f["sha256"] = hex_digest(b"something else")


ZEROS = b"\0" * 4096


def flip_crcs(bundle, names):
    for name in names:
        bundle = flip_crc(bundle, name)
    return bundle

# (name, bundle and record, message or None for the ZIP reader's own error)
HOSTILE = [
    ("202 entries", plain(many(202)), TOO_MANY),
    ("202 entries, first unsafe",
     lambda: (archive([("../x", b"x"), *many(201).items()]), record(WORK, 3, many(201))), TOO_MANY),
    ("parent segment", entries(("../x", b"x")), 'Unsafe path: "../x"'),
    ("absolute", entries(("/etc/x", b"x")), 'Unsafe path: "/etc/x"'),
    ("backslash", entries(("a\\b", b"x")), 'Unsafe path: "a\\\\b"'),
    ("drive letter", entries(("C:x", b"x")), 'Unsafe path: "C:x"'),
    ("directory entry", entries(("notes/", b"")), 'Unsafe path: "notes/"'),
    ("device name with extension", entries(("con.txt", b"x")), 'Reserved Windows path: "con.txt"'),
    ("device name", entries(("AUX", b"x")), 'Reserved Windows path: "AUX"'),
    ("device name in a directory", entries(("src/com1", b"x")), 'Reserved Windows path: "src/com1"'),
    ("names equal but for case", entries(("Main.tex", b"x")), AMBIGUOUS),
    ("directory by its mode", entries(("notes", b"", DIRECTORY_ATTR)), AMBIGUOUS),
    ("symlink by its mode", entries(("link", b"main.tex", SYMLINK_ATTR)), AMBIGUOUS),
    # The name judged and written is the one stored in the central directory,
    # whatever a reader makes of it; a name read two ways is refused.
    ("NUL in a name, record as a reader blanks it",
     lambda: (rename(archive([("teXt", b"x")]), "teXt", b"te\0t"), record(WORK, 3, {"te t": b"x"})),
     'Unsafe path: "te\\x00t"'),
    ("Unicode Path field over an unsafe name",
     lambda: (archive([("../evil.txt", b"x", None, unicode_path("../evil.txt", "safe.txt"))]),
              record(WORK, 3, {"safe.txt": b"x"})), 'Unsafe path: "../evil.txt"'),
    ("Unicode Path field naming another file",
     lambda: (archive([("a.tex", b"x", None, unicode_path("a.tex", "b.tex"))]),
              record(WORK, 3, {"b.tex": b"x"})), AMBIGUOUS),
    ("Unicode Path field naming another file, record as stored",
     lambda: (archive([("a.tex", b"x", None, unicode_path("a.tex", "b.tex"))]),
              record(WORK, 3, {"a.tex": b"x"})), AMBIGUOUS),
    ("entry over the size limit", plain({"zeros.bin": bytes(ENTRY_LIMIT + 1)}), EXPANDED),
    ("total over the size limit",
     plain({"a.bin": bytes(ENTRY_LIMIT), "b.bin": bytes(ENTRY_LIMIT),
            "c.bin": bytes(TOTAL_LIMIT - 2 * ENTRY_LIMIT + 1)}), EXPANDED),
    ("bomb declaring 2**40 bytes",
     lambda: (enormous("bomb.bin", 2**40), record(WORK, 3, {"bomb.bin": bytes(2**10)})), EXPANDED),
    ("data longer than declared", broken(lambda b: declare_size(b, "zeros.bin", 100),
                                         files={"zeros.bin": ZEROS}), None),
    ("data shorter than declared", broken(lambda b: declare_size(b, "zeros.bin", 5000),
                                          files={"zeros.bin": ZEROS}), None),
    ("stored data longer than declared", broken(lambda b: declare_size(b, "zeros.bin", 100),
                                                files={"zeros.bin": ZEROS}, stored=True), None),
    ("data longer than the largest size",
     broken(lambda b: declare_size(b, "zeros.bin", ENTRY_LIMIT), files={"zeros.bin": bytes(ENTRY_LIMIT + 1)}),
     LONGER_THAN_LIMIT),
    # Entries are extracted in parallel; the error is still the first in
    # archive order.
    ("every CRC wrong", broken(lambda b: flip_crcs(b, many(40)), files=many(40)),
     'zip: entry "f000": checksum error'),
    ("CRC wrong before an unsafe name",
     lambda: (flip_crc(archive([("a.tex", b"x"), ("../x", b"y")]), "a.tex"),
              record(WORK, 3, {"a.tex": b"x", "../x": b"y"})), 'zip: entry "a.tex": checksum error'),
    ("truncated archive", broken(lambda b: b[:len(b) // 2]), None),
    ("CRC changed in both headers", broken(lambda b: flip_crc(b, "main.tex")), None),
    ("stored data changed", broken(lambda b: flip_data(b, "main.tex"), stored=True), None),
    ("inventory lists more files", edited(add_file), INVENTORY),
    ("inventory lists fewer files", edited(drop_file), INVENTORY),
    ("inventory lists a path twice", edited(list_first_twice), DUPLICATE),
    ("path missing from the inventory", edited(set_file("main.tex", path="other.tex")),
     HASH + "main.tex"),
    ("inventory path differs in case", edited(set_file("main.tex", path="Main.tex")),
     HASH + "main.tex"),
    ("size differs", edited(set_file("main.tex", bytes=1)), HASH + "main.tex"),
    ("digest differs", edited(set_file("main.tex", sha256=hex_digest(b"other"))), HASH + "main.tex"),
    ("digest in upper case",
     edited(set_file("main.tex", sha256=hex_digest(FILES["main.tex"]).upper())), HASH + "main.tex"),
    ("first mismatch in byte order", edited(wrong_hashes, files={"zeta.tex": b"z", "Beta.tex": b"B"}),
     HASH + "Beta.tex"),
    ("combined hash differs", edited(set_members(sha256=hex_digest(b"other"))), COMBINED),
    ("combined hash in upper case", edited(upper_combined), COMBINED),
]


@pytest.mark.parametrize("make, message", [h[1:] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_bundle_refused(service, korvane, tmp_path, make, message):
    bundle, answer = make()
    serve(service, answer, bundle)
    work = workdir(tmp_path)

    result = korvane("pull", WORK, "-o", "a/b/out", cwd=work)

    if message is None:
        assert_error_object(result)
    else:
        assert_error(result, message)
    assert service.calls() == [METADATA, bundle_call(3)]
    assert os.listdir(work) == []


def test_failed_write_removes_output(service, korvane, tmp_path):
    # "d/x" is the tenth file in byte order; it cannot be made below the file "d".
    files = {**{f"a{i}": b"%d\n" % i for i in range(8)}, "d/x": b"below\n", "d": b"a file\n"}
    answer = record(WORK, 3, files)
    serve(service, answer, archive(files.items()))
    work = workdir(tmp_path)

    assert_error_object(korvane("pull", WORK, "-o", "made/out", cwd=work))
    assert os.listdir(work) == ["made"]
    assert os.listdir(work / "made") == []


def test_failed_pull_of_a_branching_tree_removes_it(service, korvane, tmp_path):
    # "zz" and "zz/x" sort last: most of the tree is made before the pull fails.
    files = {**branching(199), "zz": b"a file\n", "zz/x": b"below\n"}
    serve(service, record(WORK, 3, files), archive(files.items()))
    work = workdir(tmp_path)

    assert_error_object(korvane("pull", WORK, "-o", "out", cwd=work))
    assert os.listdir(work) == []


def test_failed_pull_leaves_a_link_put_inside_it(service, korvane, tmp_path):
    # A link put into the output while the pull writes, where a folder of
    # the snapshot ("z") is still to come, makes the pull fail; the link is
    # not the pull's, so it stays, and the folder it leads to is untouched
    # (wine shows such a link as that folder itself). The link comes once
    # the pull writes (its first folder is there) and has to come before the
    # pull makes "z", so a late one is tried again.
    victim = tmp_path / "victim"
    (victim / "deeper").mkdir(parents=True)
    for name in ("a.tex", "b.tex", "deeper/c.tex"):
        (victim / name).write_bytes(b"theirs\n")
    files = {**{f"a/{i:03}.tex": bytes(40_000) for i in range(150)}, "z/last.tex": b"last\n"}
    serve(service, record(WORK, 3, files), archive(files.items()))
    work = workdir(tmp_path)
    for attempt in range(5):
        out = work / f"out{attempt}"
        planted = threading.Event()

        def plant():
            deadline = time.monotonic() + 60
            while not (out / "a").exists() and time.monotonic() < deadline:
                pass
            try:
                os.symlink(victim, out / "z", target_is_directory=True)
                planted.set()
            except OSError:
                pass

        planter = threading.Thread(target=plant)
        planter.start()
        result = korvane("pull", WORK, "-o", out.name, cwd=work)
        planter.join()
        if planted.is_set():
            break
    else:
        pytest.skip("the link never came before the pull made its folder")

    assert_error_object(result)
    assert sorted(p.name for p in victim.rglob("*")) == ["a.tex", "b.tex", "c.tex", "deeper"]
    assert os.listdir(out) == ["z"] and (out / "z").is_symlink()


# The deepest folder a bundle can ask for: a name in a ZIP holds at most
# 65,535 bytes, and c0/a/a/.../a/x.tex, 32,700 folders deep, is 65,406.
DEEPEST = 32_700
MIB = 1 << 20


def chain(depth):
    """The path of `depth` folders, c0 and then a, a, ..., with a slash after each."""
    return "c0/" + "a/" * (depth - 1)


@pytest.fixture
def deep_place(tmp_path):
    """A folder for trees tens of thousands of folders deep: in memory where
    the system has a place there, since a disk may take milliseconds to
    make or remove each folder; removed with rm -rf, which goes to any depth."""
    shm = "/dev/shm"
    place = pathlib.Path(tempfile.mkdtemp(dir=shm if os.access(shm, os.W_OK) else tmp_path))
    yield place
    subprocess.run(["rm", "-rf", str(place)], check=True, timeout=600)


def assert_chain(top, depth, leaf):
    """Below `top` each folder of chain(depth) holds the next alone, and the
    last `leaf` alone; walked through handles, as the whole path is longer
    than the system lets a path be."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in ["c0"] + ["a"] * (depth - 1):
            assert os.listdir(fd) == [name]
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = inner
        assert os.listdir(fd) == [leaf]
    finally:
        os.close(fd)


@needs_deep_paths
def test_deepest_bundle_pulls_in_little_memory(service, korvane, deep_place):
    files = {chain(DEEPEST) + "x.tex": b"deep\n"}
    serve(service, record(WORK, 3, files), archive(files.items()))
    args = ["pull", WORK, "-o", "out"]

    # The record of what the pull made grows with the paths' bytes, not
    # with their square: this chain once took a gigabyte. The sanitizer's
    # own bookkeeping would say nothing of korvane's.
    if shutil.which(TIME) and not SANITIZED:
        code, err, peak = measured(korvane, args, deep_place)
        assert peak <= 100 * MIB, f"peak {peak} bytes"
    else:
        code, _, err = korvane(*args, cwd=deep_place)

    assert (code, err) == (0, b"")
    assert_chain(deep_place / "out", DEEPEST, "x.tex")


@needs_deep_paths
def test_failed_deep_pull_removes_all_it_made(service, korvane, deep_place):
    # The file at the bottom of the chain and a folder of its name cannot
    # both be made: the pull fails once the chain is made, and removes it,
    # a step at a time, not from the top for each folder.
    bottom = chain(16_000) + "x.tex"
    files = {bottom: b"deep\n", bottom + "/y.tex": b"below a file\n"}
    serve(service, record(WORK, 3, files), archive(files.items()))

    assert_error_object(korvane("pull", WORK, "-o", "out", cwd=deep_place))
    assert os.listdir(deep_place) == []


def error_of(result):
    code, out, err = result
    assert (code, out) == (1, b""), err
    return json.loads(err)["error"]


# Names that Windows takes for one folder or for a device, though the path
# rule lets them pass: each folder below the output must be one the pull made
# under exactly that name, and no file may open a device. On Linux they are
# plain, distinct names. (name, files, message on Windows with "%q" for the
# quoted entry that failed, whether anything was written before)
WINDOWS_NAMES = [
    ("folders differing in case", {"Dir/a.tex": b"a\n", "dir/b.tex": b"b\n"}, AMBIGUOUS + ": %q"),
    # wine's short name for PROGRAMFILES; NTFS would say PROGRA~1.
    ("a folder and its short name", {"PROGRAMFILES/a.tex": b"a\n", "PROG~DW4/b.tex": b"b\n"}, AMBIGUOUS + ": %q"),
    ("device name with a space", {"main.tex": b"m\n", "con .txt": b"c\n"}, RESERVED + "%q"),
    ("port with a superscript digit", {"main.tex": b"m\n", "notes/COM\u00b9.tex": b"c\n"}, RESERVED + "%q"),
]


@pytest.mark.parametrize("files, message", [w[1:] for w in WINDOWS_NAMES], ids=[w[0] for w in WINDOWS_NAMES])
def test_names_windows_reads_another_way(service, korvane, tmp_path, files, message):
    answer = record(WORK, 3, files)
    serve(service, answer, archive(files.items()))
    work = workdir(tmp_path)

    result = korvane("pull", WORK, cwd=work)

    if not WINDOWS:
        assert_success(result, result_bytes(str(work / "algebra-notes-v3"), answer))
        assert_pulled(work / "algebra-notes-v3", files)
        return
    # Files are written in any order: either entry of a clashing pair may
    # be the one refused.
    quoted = [json.dumps(name, ensure_ascii=False) for name in files]
    assert error_of(result) in [message.replace("%q", q) for q in quoted]
    assert os.listdir(work) == []


windows_only = pytest.mark.skipif(not WINDOWS, reason="Windows paths: \\\\?\\ and \\\\.\\")


@windows_only
def test_long_path_prefix(service, korvane, tmp_path):
    answer = record(WORK, 3, SNAPSHOT)
    serve(service, answer, archive(SNAPSHOT.items()))
    work = workdir(tmp_path)
    # Longer than the 260 characters of a plain Windows path.
    output = "\\\\?\\" + native_path(work / ("l" * 150) / ("m" * 150))

    result = korvane("pull", WORK, "-o", output, cwd=work)

    assert_success(result, result_bytes(None, answer, shown=output))
    assert_pulled(work / ("l" * 150) / ("m" * 150), SNAPSHOT)


@windows_only
@pytest.mark.parametrize("prefix", ["\\\\.\\", "//./"])
def test_device_path_refused(service, korvane, tmp_path, prefix):
    work = workdir(tmp_path)
    output = prefix + native_path(work / "out")

    assert_error(korvane("pull", WORK, "-o", output, cwd=work), DEVICE_PATH + output)
    assert service.calls() == []
    assert os.listdir(work) == []


def _stopped(process):
    """Stops `process`; False when it ended first (its returncode is then set)."""
    process.send_signal(signal.SIGSTOP)
    _, status = os.waitpid(process.pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        return True
    process.returncode = os.waitstatus_to_exitcode(status)
    return False


@needs_signals
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupt_while_writing_removes_output(service, korvane, tmp_path, sig):
    files = {f"part{i:02}.bin": os.urandom(1 << 20) for i in range(32)}
    answer = record(WORK, 3, files)
    serve(service, answer, archive(files.items(), stored=True))
    work = workdir(tmp_path)
    output = work / "algebra-notes-v3"
    for _ in range(5):
        process = subprocess.Popen([KORVANE_BIN, "pull", WORK], cwd=work, env=korvane.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            give_up = time.monotonic() + 60  # only against a hang
            while process.poll() is None and not os.path.lexists(output):
                assert time.monotonic() < give_up, "korvane neither made its directory nor ended"
            if process.returncode is None and _stopped(process):
                # Stopped with files still to write: the signal lands mid-pull.
                writing = len(os.listdir(output)) < len(files)
                if writing:
                    process.send_signal(sig)
                process.send_signal(signal.SIGCONT)
                process.wait(timeout=30)
                if writing:
                    assert process.returncode == -sig
                    assert os.listdir(work) == []
                    return
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        # The pull finished before it could be interrupted; start again.
        assert process.returncode == 0
        shutil.rmtree(output)
    pytest.skip("every pull finished writing before it could be interrupted")
