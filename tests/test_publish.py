"""End-to-end tests of the publishing commands (validate, upload, push,
propose): the multipart form each one sends, the option errors that stop it
before anything is read or sent, and the package korvane sends: a regular
file as it is, or a directory packed into korvane's own ZIP."""

import email.parser
import email.policy
import io
import json
import os
import pathlib
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

import pytest

from conftest import KORVANE_BIN, SANITIZED, assert_error, assert_success, error_line, joined, needs_symlinks, not_on_windows

SYMLINK_INSIDE = "Symlink in package: "
ANSWER = {"id": "w1x", "version": 2}
ANSWER_OUT = b'{\n  "id": "w1x",\n  "version": 2\n}\n'
VALIDATE = "/api/bundles/validate"
LIMITS = "Package exceeds file/count/expanded-size limits"
MAX_ZIP = 32 * 1024 * 1024
MAX_FILE = 12 * 1024 * 1024


# --- the multipart form, read with the email package ------------------------

def read_form(request):
    """(fields as [(name, value)], bundle bytes) of a multipart request, after
    checking its Content-Type, raw framing and every part's headers."""
    content_type = request.header("Content-Type")
    match = re.fullmatch(r"multipart/form-data; boundary=([0-9a-f]{60})", content_type or "")
    assert match, content_type
    boundary = match.group(1).encode()
    body = request.body
    assert body.startswith(b"--" + boundary + b"\r\n")
    assert body.endswith(b"\r\n--" + boundary + b"--\r\n")

    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    assert message.is_multipart() and message.defects == []
    parts = list(message.iter_parts())
    assert parts, "no parts"
    fields = []
    for part in parts[:-1]:
        assert part.defects == []
        assert part.get_content_type() == "text/plain"
        disposition = dict(part.raw_items())["Content-Disposition"]
        named = re.fullmatch(r'form-data; name="([^"]*)"', disposition)
        assert named, disposition
        fields.append((named.group(1), part.get_payload(decode=True).decode()))
    bundle = parts[-1]
    assert bundle.defects == []
    assert [(n.lower(), v) for n, v in bundle.raw_items()] == [
        ("content-disposition", 'form-data; name="bundle"; filename="work.zip"'),
        ("content-type", "application/octet-stream"),
    ]
    return fields, bundle.get_payload(decode=True)


def posted_bundle(service):
    posts = [r for r in service.requests if r.method == "POST"]
    assert len(posts) == 1
    return read_form(posts[0])[1]


def assert_nothing_posted(service):
    assert [c for c in service.calls() if not c.startswith("GET ")] == []


# --- the four commands ------------------------------------------------------

# (command line with "{pkg}" for a package file, endpoint, fields sent)
COMMANDS = [
    (["validate", "{pkg}"], VALIDATE, {"change_note": "", "is_demo": "false"}),
    (["validate", "{pkg}", "--note", "checking the proofs", "--demo"], VALIDATE,
     {"change_note": "checking the proofs", "is_demo": "true"}),
    (["upload", "{pkg}"], "/api/works", {"change_note": "Initial publication", "is_demo": "false"}),
    (["upload", "{pkg}", "--note="], "/api/works",
     {"change_note": "Initial publication", "is_demo": "false"}),
    (["upload", "{pkg}", "--note", " "], "/api/works", {"change_note": " ", "is_demo": "false"}),
    (["upload", "{pkg}", "--note=Beweis für n ≥ 2", "--demo"], "/api/works",
     {"change_note": "Beweis für n ≥ 2", "is_demo": "true"}),
    (["push", "w1x", "{pkg}", "--base-version", "007", "--note", "  fix typo\t",
      "--resolves", "c-12 c-13", "--title", "ignored"], "/api/works/w1x/versions",
     {"base_version": "7", "change_note": "  fix typo\t", "is_demo": "false", "resolves": "c-12 c-13"}),
    (["push", "w1x", "{pkg}", "--base-version=3", "--note=fix", "--demo"], "/api/works/w1x/versions",
     {"base_version": "3", "change_note": "fix", "is_demo": "true", "resolves": ""}),
    (["propose", "w1x", "{pkg}", "--base-version", "12", "--note", " shorter proof ",
      "--title", "Shorter proof", "--resolves", "c-1"], "/api/works/w1x/revisions",
     {"base_version": "12", "change_note": " shorter proof ", "is_demo": "false",
      "title": "Shorter proof"}),
    (["propose", "w1x", "{pkg}", "--base-version", "1", "--note", "n", "--title", "   ", "--demo"],
     "/api/works/w1x/revisions",
     {"base_version": "1", "change_note": "n", "is_demo": "true", "title": "   "}),
]


@pytest.mark.parametrize("args, target, fields", COMMANDS, ids=[" ".join(a) for a, _, _ in COMMANDS])
def test_command_form(service, korvane, tmp_path, args, target, fields):
    package = tmp_path / "work.zip"
    package.write_bytes(b"PK\x03\x04 not really a zip\r\n")
    service.session(csrf="tok-7")
    service.route("POST", target, status=201, json=ANSWER)

    assert_success(korvane(*[a.replace("{pkg}", str(package)) for a in args]), ANSWER_OUT)
    assert service.calls() == ["GET /api/session", "POST " + target]
    post = service.requests[1]
    assert post.header("X-CSRF-Token") == "tok-7"
    sent, bundle = read_form(post)
    assert sorted(sent) == sorted(fields.items())
    assert bundle == package.read_bytes()


# (command line, error): the package path does not exist, so any look at it
# would end in a different error.
OPTION_ERRORS = [
    (["push", "Bad_ID", "nowhere", "--base-version", "0", "--note="], "Invalid work ID"),
    (["propose", "Bad_ID", "nowhere"], "Invalid work ID"),
    (["push", "w1x", "nowhere", "--note="], "--base-version is required"),
    (["push", "w1x", "nowhere", "--base-version=", "--note", "n"], "--base-version is required"),
    (["propose", "w1x", "nowhere", "--note", "n", "--title", "t"], "--base-version is required"),
    (["push", "w1x", "nowhere", "--base-version", "0", "--note="], "--base-version must be a positive integer"),
    (["propose", "w1x", "nowhere", "--base-version", "x"], "--base-version must be a positive integer"),
    (["push", "w1x", "nowhere", "--base-version", "1"], "--note is required for revisions"),
    (["push", "w1x", "nowhere", "--base-version", "1", "--note="], "--note is required for revisions"),
    (["push", "w1x", "nowhere", "--base-version", "1", "--note", " \t  "], "--note is required for revisions"),
    (["push", "w1x", "nowhere", "--base-version", "1", "--note", "\u00a0 "], "--note is required for revisions"),
    (["propose", "w1x", "nowhere", "--base-version", "1", "--note", "\t"], "--note is required for revisions"),
    (["propose", "w1x", "nowhere", "--base-version", "1", "--note", "n"], "--title is required"),
    (["propose", "w1x", "nowhere", "--base-version", "1", "--note", "n", "--title="], "--title is required"),
]


@pytest.mark.parametrize("args, message", OPTION_ERRORS, ids=[" ".join(a) for a, _ in OPTION_ERRORS])
def test_option_errors(service, korvane, tmp_path, args, message):
    assert_error(korvane(*args, cwd=tmp_path), message)
    assert service.requests == []


# --- ZIP check, from the raw bytes and with zipfile -------------------------

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IBBHHHHHIIIHHHHHII")
DESCRIPTOR = struct.Struct("<IIII")
END = struct.Struct("<IHHHHIIH")


def utf8_flag(name):
    return 0x800 if any(ord(c) > 125 for c in name) else 0


def check_zip(data, entries):
    """Checks that `data` is korvane's ZIP of `entries` ([(name, bytes)] in
    order), field by field, then reads it back with zipfile and unzip."""
    assert len(data) >= END.size
    sig, disk, cd_disk, here, total, cd_size, cd_offset, comment = END.unpack_from(data, len(data) - END.size)
    assert (sig, disk, cd_disk, here, total, comment) == (0x06054B50, 0, 0, len(entries), len(entries), 0)
    assert cd_offset + cd_size == len(data) - END.size

    position, at = 0, cd_offset
    for name, content in entries:
        raw_name = name.encode()
        flags = 0x08 | utf8_flag(name)
        (sig, create_version, create_system, extract, c_flags, method, time, date, crc, csize, usize,
         name_len, extra_len, comment_len, disk, _internal, external, offset) = CENTRAL.unpack_from(data, at)
        assert (sig, create_version, create_system, extract, c_flags, method, time, date) == (
            0x02014B50, 20, 0, 20, flags, 8, 0, 0)
        assert (extra_len, comment_len, disk, external, offset) == (0, 0, 0, 0, position)
        assert data[at + CENTRAL.size:at + CENTRAL.size + name_len] == raw_name
        at += CENTRAL.size + name_len
        assert (crc, usize) == (zlib.crc32(content), len(content))

        (sig, l_extract, l_flags, l_method, l_time, l_date, _, _, _, l_name_len,
         l_extra_len) = LOCAL.unpack_from(data, position)
        assert (sig, l_extract, l_flags, l_method, l_time, l_date, l_extra_len) == (
            0x04034B50, 20, flags, 8, 0, 0, 0)
        start = position + LOCAL.size + l_name_len
        assert data[position + LOCAL.size:start] == raw_name
        inflater = zlib.decompressobj(-15)
        assert inflater.decompress(data[start:start + csize]) + inflater.flush() == content
        assert inflater.eof and inflater.unused_data == b""
        assert DESCRIPTOR.unpack_from(data, start + csize) == (0x08074B50, crc, csize, usize)
        position = start + csize + DESCRIPTOR.size
    assert (position, at) == (cd_offset, cd_offset + cd_size)

    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        assert archive.comment == b""
        assert archive.testzip() is None
        infos = archive.infolist()
        assert [i.filename for i in infos] == [name for name, _ in entries]
        for info, (name, content) in zip(infos, entries):
            assert (info.compress_type, info.create_system, info.create_version, info.extract_version,
                    info.flag_bits, info.date_time, info.external_attr, info.extra, info.comment) == (
                8, 0, 20, 20, 0x08 | utf8_flag(name), (1980, 0, 0, 0, 0, 0), 0, b"", b"")
            assert archive.read(info) == content


def check_with_unzip(path, entries):
    unzip = shutil.which("unzip")
    if unzip is None or not entries:  # unzip calls an archive without entries an error
        return
    tested = subprocess.run([unzip, "-t", str(path)], capture_output=True, timeout=60)
    assert tested.returncode == 0, tested.stdout + tested.stderr


# --- package trees ----------------------------------------------------------

DIR = object()
FIFO = object()


class Link:
    def __init__(self, target):
        self.target = target


def build(root, tree):
    """Makes `tree` ({relative path: bytes | DIR | FIFO | Link}) under root."""
    root.mkdir(exist_ok=True)
    for relative, item in tree.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if item is DIR:
            path.mkdir(exist_ok=True)
        elif item is FIFO:
            os.mkfifo(path)
        elif isinstance(item, Link):
            os.symlink(item.target, path)
        else:
            path.write_bytes(item)
    return root


def text(size, seed="x"):
    """`size` bytes of compressible LaTeX-like text."""
    line = f"\\begin{{lemma}}[{seed}] Let $n \\geq 2$. Then $n! > n$.\\end{{lemma}}\n".encode()
    return (line * (size // len(line) + 1))[:size]


MANY = {f"sec/{i:03d}.tex": b"%d\n" % i for i in range(200)}

# (label, tree, names in the archive's order)
PACKED = [
    ("walk order", {"b.tex": b"b\n", "a.tex": b"a\n", "a/z.tex": b"z\n"}, ["a/z.tex", "a.tex", "b.tex"]),
    ("byte order", {"é.tex": "é\n".encode(), "b~.tex": b"~", "B.tex": b"B", "a-b/c.tex": b"c",
                    "a-b/A.bib": b"@book{}\n", "a.tex": b"", "Z/y.png": bytes(range(256)) * 3},
     ["B.tex", "Z/y.png", "a-b/A.bib", "a-b/c.tex", "a.tex", "b~.tex", "é.tex"]),
    ("hidden skipped", {".gitignore": b"*.aux\n", ".git/config": b"[core]\n", ".git/objects/ab": b"\x00",
                        ".git/HEAD": Link("config"), ".cache/link": Link("/etc"), "notes/.draft.tex": b"d",
                        "notes/n.tex": b"n", "main.tex": text(5000)},
     ["main.tex", "notes/n.tex"]),
    ("empty directories", {"empty": DIR, "notes/deep/empty": DIR, "main.tex": b"m"}, ["main.tex"]),
    ("directories without files between files",
     {"a/e/f": DIR, "a/x.tex": b"x", "b/c/y.tex": b"y", "b/d/e": DIR, "b/z.tex": b"z", "c": DIR, "d.tex": b"d"},
     ["a/x.tex", "b/c/y.tex", "b/z.tex", "d.tex"]),
    ("nothing visible", {".gitignore": b"x", ".git/config": b"y", "empty": DIR, "a/b": DIR}, []),
    ("200 files, hidden ones not counted", {**MANY, **{f".h{i}": b"h" for i in range(5)}, ".git/x": b"x"},
     sorted(MANY)),
    ("file at the size limit", {"big.tex": text(MAX_FILE)}, ["big.tex"]),
]


@pytest.mark.parametrize("tree, names", [p[1:] for p in PACKED], ids=[p[0] for p in PACKED])
def test_directory_packed(service, korvane, tmp_path, tree, names):
    root = build(tmp_path / "pkg", tree)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)

    assert_success(korvane("validate", str(root)), ANSWER_OUT)
    bundle = posted_bundle(service)
    entries = [(name, tree[name]) for name in names]
    check_zip(bundle, entries)
    (tmp_path / "sent.zip").write_bytes(bundle)
    check_with_unzip(tmp_path / "sent.zip", entries)


def stored_zip(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("main.tex", b"\\begin{document}\n")
        archive.comment = b"left as it is"


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.write(b"PK\x03\x04")
            f.truncate(size)
    return make


# (label, function that writes the package file)
REGULAR_FILES = [
    ("text, not a ZIP", lambda p: p.write_bytes(b"\\documentclass{article}\n")),
    ("binary with line ends and dashes",
     lambda p: p.write_bytes(b"\r\n--\r\n\r\r\n\n\x00\xff--" + bytes(range(256)) + b"\r")),
    ("stored ZIP with a comment", stored_zip),
    ("exactly 32 MiB", sparse(MAX_ZIP)),
]


@pytest.mark.parametrize("make", [m for _, m in REGULAR_FILES], ids=[label for label, _ in REGULAR_FILES])
def test_regular_file_sent_unchanged(service, korvane, tmp_path, make):
    package = tmp_path / "package.bin"
    make(package)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)
    assert_success(korvane("validate", str(package)), ANSWER_OUT)
    assert posted_bundle(service) == package.read_bytes()


def fifo_inside(tmp_path):
    build(tmp_path / "pkg", {"main.tex": b"m", "pipe": FIFO})


# (label, how tmp_path is prepared or a tree under tmp_path/"pkg", package
# argument run from tmp_path, error, and the marks of a row that cannot run
# everywhere)
REFUSED = [
    ("ZIP over 32 MiB", lambda p: sparse(MAX_ZIP + 1)(p / "pkg"), "pkg", "ZIP exceeds 32 MiB"),
    ("symlink to a directory as package", {"../real/main.tex": b"m", "../link": Link("real")},
     "link", "Symlink packages are not supported", needs_symlinks),
    ("symlink to a file as package", {"../work.zip": b"PK", "../link.zip": Link("work.zip")},
     "link.zip", "Symlink packages are not supported", needs_symlinks),
    ("FIFO as package", lambda p: os.mkfifo(p / "pkg"), "pkg", "Expected ZIP file or prepared work directory"),
    ("/dev/null as package", {}, "/dev/null", "Expected ZIP file or prepared work directory"),
    ("201 files", {f"f{i:03d}.tex": b"x" for i in range(201)}, "pkg", LIMITS),
    ("file over the size limit", {"big.tex": text(MAX_FILE + 1)}, "pkg", LIMITS),
    ("symlink to a file", {"sub/main.tex": b"m", "sub/link": Link("main.tex")},
     "pkg", "Symlink in package: pkg/sub/link", needs_symlinks),
    ("symlink to a directory", {"sub/main.tex": b"m", "linkdir": Link("sub")},
     "pkg", "Symlink in package: pkg/linkdir"),
    ("hidden symlink", {"main.tex": b"m", ".hidden": Link("main.tex")},
     "pkg", "Symlink in package: pkg/.hidden", needs_symlinks),
    ("dangling symlink, root given as ./pkg", {"a/dangling": Link("nowhere")},
     "./pkg", "Symlink in package: pkg/a/dangling", needs_symlinks),  # the root is cleaned like a joined path
    ("FIFO inside", fifo_inside, "pkg", "Only regular files may be packaged"),
    ("reserved name", {"con.tex": b"c"}, "pkg", 'Reserved Windows path: "con.tex"'),
    ("trailing dot", {"notes/a.": b"a", "main.tex": b"m"}, "pkg", 'Unsafe path: "notes/a."'),
]


@pytest.mark.parametrize("prepare, argument, message", [pytest.param(*r[1:4], id=r[0], marks=r[4:]) for r in REFUSED])
def test_package_refused(service, korvane, tmp_path, prepare, argument, message):
    if callable(prepare):
        prepare(tmp_path)
    else:
        build(tmp_path / "pkg", prepare)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)
    if message.startswith(SYMLINK_INSIDE):  # a local path, joined as the target joins them
        message = joined(*message.split("/"))
    assert_error(korvane("validate", argument, cwd=tmp_path), message)
    assert_nothing_posted(service)


# A sparse file claims far more than any buffer korvane could hold: its size
# is judged against the limits before anything is sized from it.
TERABYTE = 1 << 40
# (command line run from tmp_path, error)
HUGE = [
    (["validate", "pkg"], LIMITS),
    (["upload", "pkg"], LIMITS),
    (["validate", "pkg/big.bin"], "ZIP exceeds 32 MiB"),
    (["upload", "pkg/big.bin"], "ZIP exceeds 32 MiB"),
]


@pytest.mark.parametrize("args, message", HUGE, ids=[" ".join(a) for a, _ in HUGE])
def test_huge_sparse_file_refused(service, korvane, tmp_path, args, message):
    build(tmp_path / "pkg", {"main.tex": b"m"})
    with open(tmp_path / "pkg" / "big.bin", "wb") as f:
        f.truncate(TERABYTE)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)
    service.route("POST", "/api/works", status=201, json=ANSWER)
    assert_error(korvane(*args, cwd=tmp_path), message)
    assert_nothing_posted(service)


def test_missing_package(service, korvane, tmp_path):
    service.session()
    code, out, err = korvane("upload", str(tmp_path / "absent"))
    assert (code, out) == (1, b"")
    error = json.loads(err)
    assert list(error) == ["error"] and error["error"].startswith("lstat ")
    assert_nothing_posted(service)


def test_packing_is_deterministic(service, korvane, tmp_path):
    """The same tree gives the same bytes, whatever the order its files were
    made in, their times and modes, or how many processors korvane may use."""
    tree = {f"part{i % 7}/s{i:02d}.tex": text(1000 + 40000 * (i % 5), seed=str(i)) for i in range(60)}
    tree.update({"main.tex": text(300000), "fig/plot.dat": bytes(range(256)) * 400})
    first = build(tmp_path / "one", tree)
    second = build(tmp_path / "two", dict(reversed(list(tree.items()))))
    for i, path in enumerate(sorted(p for p in second.rglob("*") if p.is_file())):
        os.chmod(path, 0o600 if i % 2 else 0o755)
        os.utime(path, (1_000_000_000 + i, 1_000_000_000 + i))
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)

    assert_success(korvane("validate", str(first)), ANSWER_OUT)
    one_processor = {min(os.sched_getaffinity(0))}
    completed = subprocess.run([KORVANE_BIN, "validate", str(second)], env=korvane.environment(),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                               preexec_fn=lambda: os.sched_setaffinity(0, one_processor))
    assert (completed.returncode, completed.stdout, completed.stderr) == (0, ANSWER_OUT, b"")
    posts = [r for r in service.requests if r.method == "POST"]
    bundles = [read_form(r)[1] for r in posts]
    assert len(bundles) == 2 and bundles[0] == bundles[1]
    walk = sorted(tree, key=lambda name: [part.encode() for part in name.split("/")])
    check_zip(bundles[0], [(name, tree[name]) for name in walk])


@not_on_windows("Windows opens no '..' through a handle, so korvane holds one for each folder above the one "
                "it reads, and wine backs each with a descriptor of its own")
def test_deep_tree_within_a_small_descriptor_limit(service, korvane, tmp_path):
    """A tree deeper than the descriptor limit, with more files than it, packs:
    korvane keeps no descriptor per directory or per file."""
    tree, at = {}, ""
    for depth in range(100):
        tree[f"{at}a{depth}.tex"] = b"%d\n" % depth
        tree[f"{at}z{depth}.tex"] = text(depth * 50, seed=str(depth))
        at += "d/"
    root = build(tmp_path / "pkg", tree)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)

    limit = 32
    completed = subprocess.run([KORVANE_BIN, "validate", str(root)], env=korvane.environment(),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    assert (completed.returncode, completed.stdout, completed.stderr) == (0, ANSWER_OUT, b"")
    walk = sorted(tree, key=lambda name: [part.encode() for part in name.split("/")])
    check_zip(posted_bundle(service), [(name, tree[name]) for name in walk])


# --- trees too deep for one path --------------------------------------------

def make_chain(root, names, leaf):
    """Makes the directories `names` below `root`, each inside the one before,
    and the file `leaf` (name, bytes) in the last. Each is made relative to
    the one above: a path this long cannot be given in one call."""
    root.mkdir()
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names:
            os.mkdir(name, dir_fd=fd)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        out = os.open(leaf[0], os.O_WRONLY | os.O_CREAT | os.O_EXCL, dir_fd=fd)
        os.write(out, leaf[1])
        os.close(out)
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes the tree at `path` without a long path or a recursion (which
    shutil.rmtree would need): down by name into the first subdirectory
    while there is one, up through ".." removing the emptied one."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    names = []
    try:
        while True:
            entries = list(os.scandir(fd))
            below = next((e.name for e in entries if e.is_dir(follow_symlinks=False)), None)
            if below is not None:
                names.append(below)
                moved = os.open(below, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            elif names:
                for entry in entries:
                    os.unlink(entry.name, dir_fd=fd)
                moved = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            else:
                break
            os.close(fd)
            fd = moved
            if below is None:
                os.rmdir(names.pop(), dir_fd=fd)
    finally:
        os.close(fd)
    shutil.rmtree(path)


def run_measured(korvane, tmp_path, *args):
    """(returncode, stdout, stderr, peak resident memory in bytes) of korvane,
    as GNU time reports it: a child that this process started itself would
    be charged this process's own peak, which the kernel keeps across exec."""
    report = tmp_path / "peak"
    completed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), KORVANE_BIN, *args],
                               env=korvane.environment(), stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=120)
    # The last line: GNU time says first when the command failed.
    peak = int(report.read_text().split()[-1]) * 1024
    return completed.returncode, completed.stdout, completed.stderr, peak


SEGMENT = "a" * 255  # the longest name a directory can have
# (label, directories from the root down, the file in the last: (name,
# bytes), the error or None when it packs)
DEEP = [
    ("32,766 levels: a name of 65,533 bytes packs", ["d"] * 32766, ("x", b"x\n"), None),
    ("40,000 levels: refused where no file could be packed", ["d"] * 40000, ("x", b"x\n"),
     "Directory too deep to package (a path in a ZIP holds at most 65535 bytes): {root}" + "/d" * 32768),
    ("a name of 65,535 bytes packs", [SEGMENT] * 255, ("b" * 251 + ".tex", b"b\n"), None),
    ("a name of 65,536 bytes is more than ZIP can hold", [SEGMENT] * 255 + ["c"], ("b" * 250 + ".tex", b"b\n"),
     'ZIP entry name too long (at most 65535 bytes): "' + "/".join([SEGMENT] * 255 + ["c", "b" * 250 + ".tex"])
     + '"'),
]


@pytest.fixture
def deep_place(tmp_path):
    """A folder for a deep tree, removed with remove_tree: in memory where
    there is a tmpfs, on which removing 40,000 folders takes a moment rather
    than minutes."""
    shm = pathlib.Path("/dev/shm")
    place = pathlib.Path(tempfile.mkdtemp(prefix="korvane-deep-", dir=shm)) if os.access(shm, os.W_OK) \
        else tmp_path / "deep"
    place.mkdir(exist_ok=True)
    yield place
    remove_tree(place)


@not_on_windows("paths over 32,767 characters: Windows opens none")
@pytest.mark.parametrize("names, leaf, message", [d[1:] for d in DEEP], ids=[d[0] for d in DEEP])
def test_deep_tree(service, korvane, tmp_path, deep_place, names, leaf, message):
    """However deep the tree, the walk neither crashes nor runs out of memory:
    it packs what ZIP can name, and refuses, before anything is sent, a name
    longer than an entry can hold and a directory too deep to hold a file."""
    root = deep_place / "pkg"
    make_chain(root, names, leaf)
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)
    code, out, err, peak = run_measured(korvane, tmp_path, "validate", str(root))
    if message is None:
        assert (code, out, err) == (0, ANSWER_OUT, b"")
        check_zip(posted_bundle(service), [("/".join(names + [leaf[0]]), leaf[1])])
    else:
        assert (code, out, err) == (1, b"", error_line(message.format(root=root)))
        assert_nothing_posted(service)
    # The sanitizer's own bookkeeping outweighs the walk (about 180 MB
    # here): the unsanitized build is the one held to the bound.
    if not SANITIZED:
        assert peak < 100 * 1024 * 1024


@not_on_windows("paths over 32,767 characters: Windows opens none")
def test_ignore_pattern_with_names_between_two_star_stars_over_a_deep_chain(service, korvane, deep_place):
    """A pattern of 4,000 names between two `**` over a chain of 8,000
    folders: each folder on the way down is judged by its own name, not by
    its whole path again, so the walk ends, and leaves out what lies below
    a "b" under 4,000 "a"s."""
    root = deep_place / "pkg"
    make_chain(root, ["a"] * 8000 + ["b"], ("x.tex", b"x\n"))
    (root / "main.tex").write_bytes(b"m\n")
    (root / ".korvaneignore").write_bytes(b"**/" + b"a/" * 4000 + b"b/**\n")
    service.session()
    service.route("POST", VALIDATE, json=ANSWER)
    code, out, err = korvane("validate", str(root))
    assert (code, out, err) == (0, ANSWER_OUT, b"")
    check_zip(posted_bundle(service), [("main.tex", b"m\n")])
