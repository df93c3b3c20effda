"""Journeys of korvane against the sandbox service (sandbox/server.py): real
accounts, packages, versions, revisions and comments, every command run as a
user would run it, each user with a session directory of their own."""

import io
import json
import pathlib
import re
import secrets
import shutil
import sys
import urllib.error
import urllib.request
import zipfile

import pytest

from bundles import archive, combined_hash
from conftest import Korvane, assert_error, native_path

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "algebra-notes"
COMMENT = ROOT / "examples" / "comment.json"

sys.path.insert(0, str(ROOT / "sandbox"))
from harness import Sandbox  # noqa: E402


def published(directory):
    """path -> bytes of what korvane publishes from `directory`: every file
    but the hidden ones."""
    root = pathlib.Path(directory)
    files = (p for p in root.rglob("*") if p.is_file())
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in files
            if not any(part.startswith(".") for part in p.relative_to(root).parts)}


class Person:
    """One user's korvane, aimed at the sandbox with --url."""

    def __init__(self, runner, origin):
        self.runner = runner
        self.origin = origin
        self.username = None

    def __call__(self, *args, input=None):
        return self.runner("--url", self.origin, *args, input=input)

    def ok(self, *args, input=None):
        """The JSON answer of a command that must succeed."""
        code, out, err = self(*args, input=input)
        assert (code, err) == (0, b""), err
        return json.loads(out)

    def refused(self, *args):
        """(error, status) of a command that the service must refuse."""
        code, out, err = self(*args)
        assert (code, out) == (1, b""), out
        answer = json.loads(err)
        return answer["error"], answer.get("status")

    def sign_up(self, name):
        self.username = f"{name}-{secrets.token_hex(4)}"
        answer = self.ok("register", "--username", self.username, "--display-name", name.title(),
                         "--password-stdin", "--accept-terms", input=b"pass phrase of " + name.encode())
        assert answer == {"user": {"username": self.username, "display_name": name.title()}}
        return self


@pytest.fixture(scope="module")
def sandbox(tmp_path_factory):
    with Sandbox(tmp_path_factory.mktemp("sandbox") / "data") as running:
        yield running


@pytest.fixture
def person(sandbox, run, tmp_path):
    """person("alice") signs up a fresh account; the first person uses the
    test's own runner, later ones runners of their own."""
    made = []

    def make(name):
        if made:
            (tmp_path / name).mkdir()
        runner = Korvane(tmp_path / name) if made else run
        made.append(Person(runner, sandbox.origin).sign_up(name))
        return made[-1]
    return make


def test_publish_review_merge_and_pull(person, tmp_path):
    alice, bob = person("alice"), person("bob")
    validated = alice.ok("validate", str(EXAMPLE))
    assert (validated["valid"], validated["sha256"]) == (True, combined_hash(published(EXAMPLE)))
    uploaded = alice.ok("upload", str(EXAMPLE))
    work = uploaded["work_id"]
    assert (uploaded["version"], uploaded["files"], uploaded["sha256"]) == (
        1, validated["files"], validated["sha256"])
    assert alice.ok("read", work) == uploaded

    second = tmp_path / "second"
    shutil.copytree(EXAMPLE, second)
    (second / "chapters" / "fields.tex").write_bytes(b"\\section{Fields}\n")
    pushed = alice.ok("push", work, str(second), "--base-version", "1", "--note", "Add fields")
    assert (pushed["version"], pushed["sha256"], pushed["change_note"]) == (
        2, combined_hash(published(second)), "Add fields")
    assert [v["version"] for v in alice.ok("history", work)["versions"]] == [2, 1]

    proposal = tmp_path / "proposal"
    shutil.copytree(second, proposal)
    with open(proposal / "chapters" / "groups.tex", "ab") as groups:
        groups.write(b"\\begin{proof}The cosets of $H$ partition $G$.\\end{proof}\n")
    proposed = bob.ok("propose", work, str(proposal), "--base-version", "2",
                      "--title", "Prove Lagrange's theorem", "--note", "Coset argument")
    revision = proposed["revision_id"]
    assert re.fullmatch("[0-9a-f]{32}", revision) and proposed["status"] == "open"
    assert bob.ok("revision", work, revision)["diff"] == {
        "added": [], "removed": [], "changed": ["chapters/groups.tex"], "unchanged": 4}

    comment = bob.ok("comment", work, "--file", str(COMMENT), "--version", "2")
    expected = {**json.loads(COMMENT.read_bytes()), "version": 2, "state": "open",
                "author": bob.username}
    assert comment.items() >= expected.items()
    assert re.fullmatch("[0-9a-f]{32}", comment["comment_id"])
    changed = bob.ok("comment-state", work, comment["comment_id"], "--state", "suspected")
    assert (changed["comment_id"], changed["state"]) == (comment["comment_id"], "suspected")

    merged = alice.ok("merge", work, revision)
    assert (merged["version"], merged["sha256"], merged["revision"]["status"]) == (
        3, proposed["sha256"], "merged")
    cited = alice.ok("cite", work)
    assert cited["version"] == 3 and "Notes on Groups and Rings" in cited["bibtex"]

    out = tmp_path / "pulled"
    assert alice.ok("pull", work, "-o", str(out)) == {
        "work_id": work, "version": 3, "output": native_path(out), "sha256": proposed["sha256"],
        "verified_hashes": True}
    assert published(out) == published(proposal)


def test_logout_ends_the_session(person):
    alice = person("alice")
    assert alice.ok("whoami")["user"]["username"] == alice.username
    assert alice.ok("logout") == {"ok": True}
    assert alice.ok("whoami") == {"user": None}
    assert alice.refused("upload", str(EXAMPLE)) == ("Login required", 401)


@pytest.fixture(scope="module")
def scene(sandbox, tmp_path_factory):
    """Alice's work at version 2 with an open revision by Bob, and two
    packages the sandbox refuses."""
    people = {}
    for name in ("alice", "bob"):
        runner = Korvane(tmp_path_factory.mktemp(name))
        people[name] = Person(runner, sandbox.origin).sign_up(name)
    alice, bob = people["alice"], people["bob"]
    work = alice.ok("upload", str(EXAMPLE))["work_id"]
    alice.ok("push", work, str(EXAMPLE), "--base-version", "1", "--note", "Same again")
    revision = bob.ok("propose", work, str(EXAMPLE), "--base-version", "2", "--title", "Bob's",
                      "--note", "Nothing new")["revision_id"]
    packages = tmp_path_factory.mktemp("packages")
    (packages / "unsafe.zip").write_bytes(archive([("main.tex", b"x"), ("../escape.tex", b"x")]))
    (packages / "no-main").mkdir()
    (packages / "no-main" / "chapter.tex").write_bytes(b"x")
    return {**people, "work": work, "revision": revision, "packages": packages}


@pytest.mark.parametrize("who, command, error", [
    ("bob", "merge {work} {revision}", ("Only the owner may merge a revision", 403)),
    ("alice", "push {work} {example} --base-version 1 --note Late",
     ("Stale base version; latest is 2", 409)),
    ("bob", "push {work} {example} --base-version 2 --note Mine",
     ("Only the owner or a collaborator may push a version", 403)),
    ("bob", "collaborators {work}", ("Only the owner may see the collaborators", 403)),
    ("alice", "read no-such-work", ("Work not found", 404)),
    ("alice", "upload {packages}/unsafe.zip", ("Unsafe path in package: ../escape.tex", 400)),
    ("alice", "upload {packages}/no-main", ("Package has no main.tex", 400)),
])
def test_the_sandbox_refuses(scene, who, command, error):
    args = command.format(example=EXAMPLE, **scene).split()
    assert scene[who].refused(*args) == error
    alice = scene["alice"]
    assert alice.ok("read", scene["work"])["version"] == 2
    assert alice.ok("revision", scene["work"], scene["revision"])["status"] == "open"


def zip_with_folders(entries):
    """A ZIP as `zip -r` writes it: a name that ends in "/" a folder entry."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.create_system = 3
            info.external_attr = ((0o040755 << 16) | 0x10) if name.endswith("/") else 0o100644 << 16
            zf.writestr(info, data)
    return out.getvalue()


MAIN = b"\\documentclass{article}\n\\title{Gaps}\n"

# (label, a ZIP's entries): what pack and the service make of each, alike.
PACKAGES = [
    ("folder entries, as zip -r writes them",
     [("main.tex", MAIN), ("sections/", b""), ("sections/intro.tex", b"Intro.\n"), ("empty/", b"")]),
    ("folder entries alone, as Finder writes them",
     [("main.tex", MAIN), ("__MACOSX/", b""), ("__MACOSX/._main.tex", b"AppleDouble")]),
    ("names one but for letter case", [("main.tex", MAIN), ("Gaps.pdf", b"G"), ("gaps.pdf", b"g")]),
    ("a file named as a folder", [("main.tex", MAIN), ("notes", b"n"), ("Notes/a.tex", b"a")]),
    ("a folder entry out of the package", [("main.tex", MAIN), ("../", b"")]),
]


@pytest.mark.parametrize("entries", [p[1] for p in PACKAGES], ids=[p[0] for p in PACKAGES])
def test_pack_agrees_with_the_service(person, tmp_path, entries):
    alice = person("alice")
    package = tmp_path / "paper.zip"
    package.write_bytes(zip_with_folders(entries))
    code, out, err = alice("pack", str(package))
    if code == 0:
        packed = json.loads(out)
        validated = alice.ok("validate", str(package))
        assert (validated["files"], validated["sha256"]) == (
            sorted(packed["files"], key=lambda f: f["path"].encode()), packed["sha256"])
    else:
        assert alice.refused("validate", str(package))[1] == 400


def test_pull_of_a_tampered_bundle_fails_and_leaves_nothing(person, sandbox, tmp_path):
    alice = person("alice")
    work = alice.ok("upload", str(EXAMPLE))["work_id"]
    stored = sandbox.bundle_path(work, 1)
    with zipfile.ZipFile(io.BytesIO(stored.read_bytes())) as bundle:
        files = {name: bundle.read(name) for name in bundle.namelist()}
    original = files["chapters/groups.tex"]
    files["chapters/groups.tex"] = original.replace(b"unique", b"UNIQUE")  # same size
    assert files["chapters/groups.tex"] != original
    stored.write_bytes(archive(files.items()))

    out = tmp_path / "pulled"
    assert_error(alice("pull", work, "-o", str(out)), "Hash/inventory mismatch: chapters/groups.tex")
    assert not out.exists()


def test_a_write_without_the_token_is_refused(person, sandbox):
    alice = person("alice")
    work = alice.ok("upload", str(EXAMPLE))["work_id"]
    session = json.loads(alice.runner.session_path(sandbox.origin).read_bytes())
    request = urllib.request.Request(
        f"{sandbox.origin}/api/works/{work}/comments", method="POST",
        data=json.dumps({"version": 1, "body": "Forged"}).encode(),
        headers={"Content-Type": "application/json", "Origin": sandbox.origin,
                 "Cookie": f"korvane_session={session['cookie']['Value']}"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with pytest.raises(urllib.error.HTTPError) as refused:
        opener.open(request, timeout=30)
    assert (refused.value.code, json.loads(refused.value.read())) == (
        403, {"error": "CSRF check failed"})
    assert alice.ok("comments", work)["comments"] == []
    assert alice.ok("whoami")["user"]["username"] == alice.username
