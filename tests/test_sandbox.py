"""The sandbox service's own rules (sandbox/server.py), spoken to over plain
HTTP without korvane: the CSRF check, accounts and the session cookie, the
package checks, the combined hash, and state that outlives a restart."""

import io
import pathlib
import signal
import sys
import zipfile

import pytest

from bundles import archive, combined_hash, record

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "sandbox"))
from harness import Sandbox, Visitor  # noqa: E402

MAIN = ("main.tex", b"\\documentclass{article}\n\\title{Sample}\n")

# Paths whose byte order differs from case-insensitive order and from the
# order in the uploaded archive, with nesting, a non-ASCII name and an
# empty file.
FILES = {
    "main.tex": b"\\documentclass{book}\n\\title{Sample}\n",
    "B.tex": b"upper case sorts first\n",
    "a.tex": b"a\n",
    "a-b.tex": b"a-b\n",
    "a/x.tex": b"below a\n",
    "\u00e9.tex": "\u00e9\n".encode(),
    "empty.tex": b"",
}


def byte_order(inventory):
    return sorted(inventory, key=lambda f: f["path"].encode())


@pytest.fixture
def sandbox(tmp_path):
    with Sandbox(tmp_path / "data") as running:
        yield running


@pytest.fixture(scope="module")
def publisher(tmp_path_factory):
    """A signed-in visitor of a sandbox that this module's tests share."""
    with Sandbox(tmp_path_factory.mktemp("shared") / "data") as running:
        yield signed_in(running, "hana")


def signed_in(sandbox, username):
    visitor = Visitor(sandbox.origin)
    assert visitor.register(username)[0] == 201
    return visitor


@pytest.mark.parametrize("headers, status", [
    ({}, 200),
    ({"X-CSRF-Token": None}, 403),
    ({"X-CSRF-Token": "not-the-token"}, 403),
    ({"Origin": None}, 403),
    ({"Origin": "http://korvane.example"}, 403),
    ({"Origin": "same server, other name"}, 403),
    ({"Cookie": None}, 403),
], ids=["token", "no-token", "wrong-token", "no-origin", "other-origin", "other-host-name",
        "token-without-session"])
def test_writes_need_the_session_token_and_the_own_origin(sandbox, headers, status):
    visitor = signed_in(sandbox, "carol")
    if headers.get("Origin") == "same server, other name":
        headers = {"Origin": sandbox.origin.replace("127.0.0.1", "localhost")}
    got, _, answer = visitor.call("POST", "/api/auth/logout", {}, headers=headers)
    assert (got, answer) == (status, {"ok": True} if status == 200 else {"error": "CSRF check failed"})
    user = visitor.call("GET", "/api/session")[2]["user"]
    assert user == (None if status == 200 else {"username": "carol", "display_name": "Carol"})


@pytest.mark.parametrize("accept, status", [(True, 201), (False, 400), ("true", 400), (None, 400)])
def test_registration_needs_accepted_terms(sandbox, accept, status):
    visitor = Visitor(sandbox.origin)
    members = {"accept_terms": accept} if accept is not None else {}
    body = {"username": "dana", "password": "a long password", "display_name": "Dana", **members}
    got, _, answer = visitor.call("POST", "/api/auth/register", body)
    assert got == status
    if status == 400:
        assert answer == {"error": "You must accept the terms of use and the privacy policy"}
    user = visitor.call("GET", "/api/session")[2]["user"]
    assert user == ({"username": "dana", "display_name": "Dana"} if status == 201 else None)


def test_login_sets_a_private_session_cookie_and_logout_clears_it(sandbox):
    signed_in(sandbox, "erin")
    visitor = Visitor(sandbox.origin)
    wrong = {"username": "erin", "password": "not the password"}
    assert visitor.call("POST", "/api/auth/login", wrong)[::2] == (
        401, {"error": "Invalid username or password"})
    anonymous = visitor.cookie

    status, headers, answer = visitor.call(
        "POST", "/api/auth/login", {"username": "erin", "password": "a long password"})
    assert status == 200 and answer["user"] == {"username": "erin", "display_name": "Erin"}
    [line] = headers.get_all("Set-Cookie")
    pair, *attributes = [part.strip() for part in line.split(";")]
    attributes = dict((a.split("=", 1) + [""])[:2] for a in attributes)
    assert pair.startswith("korvane_session=") and visitor.cookie not in ("", anonymous)
    assert "HttpOnly" in attributes and attributes["SameSite"] == "Lax" and attributes["Path"] == "/"
    assert int(attributes["Max-Age"]) > 0
    assert visitor.call("GET", "/api/session")[2]["user"]["username"] == "erin"

    status, headers, _ = visitor.call("POST", "/api/auth/logout", {})
    assert status == 200 and "Max-Age=0" in headers["Set-Cookie"]


def test_upload_answers_the_inventory_and_the_combined_hash(sandbox):
    visitor = signed_in(sandbox, "frank")
    status, _, answer = visitor.upload(archive(reversed(list(FILES.items()))))
    assert status == 201
    expected = record(answer["work_id"], 1, FILES)
    assert answer["sha256"] == combined_hash(FILES) == expected["sha256"]
    assert answer["files"] == byte_order(expected["files"])
    assert (answer["title"], answer["type"]) == ("Sample", "book")

    served = visitor.call("GET", f"/api/works/{answer['work_id']}/versions/1/bundle")[2]
    with zipfile.ZipFile(io.BytesIO(served)) as bundle:
        assert bundle.namelist() == [f["path"] for f in answer["files"]]
        assert {name: bundle.read(name) for name in bundle.namelist()} == FILES


def test_state_survives_a_restart(tmp_path):
    with Sandbox(tmp_path / "data") as first:
        visitor = signed_in(first, "gwen")
        uploaded = visitor.upload(archive([MAIN]))[2]
        assert first.stop(signal.SIGINT) == 0

    with Sandbox(tmp_path / "data") as second:
        again = Visitor(second.origin)
        again.cookie = visitor.cookie
        assert again.call("GET", "/api/session")[2]["user"]["username"] == "gwen"
        assert again.call("GET", f"/api/works/{uploaded['work_id']}")[2] == uploaded
        login = {"username": "gwen", "password": "a long password"}
        assert Visitor(second.origin).call("POST", "/api/auth/login", login)[0] == 200
    assert second.process.returncode == 0


UNSAFE = ["../up.tex", "/abs.tex", "a\\b.tex", "c:x.tex", "a//b.tex", "./a.tex", "dir./a.tex",
          "a.tex ", "a\x01.tex", "a?.tex", "a<b.tex", "aux.tex", "chapters/Com1.txt", "LPT9", "../"]


@pytest.mark.parametrize("entries, message", [
    (None, "Package is not a readable ZIP file"),
    ([("chapter.tex", b"x")], "Package has no main.tex"),
    ([("sub/main.tex", b"x")], "Package has no main.tex"),
    ([MAIN, ("main.TEX", b"x")], "Duplicate path in package (ignoring case): main.TEX"),
    ([MAIN, ("a", b"x"), ("a/b.tex", b"x")], "File and folder of one name in package (ignoring case): a/b.tex"),
    ([MAIN, ("A/b.tex", b"x"), ("a", b"x")], "File and folder of one name in package (ignoring case): a"),
    *[([MAIN, (name, b"x")], f"Unsafe path in package: {name}") for name in UNSAFE],
], ids=lambda value: repr(value) if isinstance(value, str) else None)
def test_bad_packages_are_refused(publisher, entries, message):
    bundle = archive(entries) if entries is not None else b"not a zip"
    visitor = publisher
    for route in ("/api/bundles/validate", "/api/works"):
        assert visitor.upload(bundle, path=route)[::2] == (400, {"error": message})
    assert visitor.call("GET", "/api/me/works")[2]["works"] == []
