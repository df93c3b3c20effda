"""End-to-end tests of the work commands: the exact requests each command line
sends, and the argument errors that stop a command before anything is sent."""

import json

import pytest

from conftest import assert_error, assert_success, needs_dev

REV = "0123456789abcdef0123456789abcdef"
UPPER_REV = REV.upper()
SESSION = ("GET", "/api/session", None)
OK_OUT = b'{\n  "ok": true\n}\n'
STATE_HINT = "Provide --state open|suspected|counterexample|confirmed|fixed|closed"


def padded(data, size):
    return data + b" " * (size - len(data))


# (command line, expected requests as (method, target, body or None), extras):
# "{file}" in the command line names a file holding extras["file"]; extras
# ["answers"] scripts answers by target (every other request gets {"ok":true}).
REQUESTS = [
    (["list"], [("GET", "/api/works?", None)], {}),
    (["list", "--type", "group theory", "--limit", "5", "--hide-demos"],
     [("GET", "/api/works?demo=hide&limit=5&type=group+theory", None)], {}),
    (["list", "--offset=", "--hide-demos=false", "--field", "a&b"],
     [("GET", "/api/works?field=a%26b", None)], {}),
    (["read", "algebra-notes"], [("GET", "/api/works/algebra-notes", None)], {}),
    (["read", "algebra-notes", "--version", "007"],
     [("GET", "/api/works/algebra-notes/versions/7", None)], {}),
    (["read", "abc"], [("GET", "/api/works/abc", None)], {}),
    (["read", "9--"], [("GET", "/api/works/9--", None)], {}),
    (["read", "0ab"], [("GET", "/api/works/0ab", None)], {}),
    (["read", "a" * 80], [("GET", "/api/works/" + "a" * 80, None)], {}),
    (["cite", "w1x"],
     [("GET", "/api/works/w1x", None), ("GET", "/api/works/w1x/versions/3/citation", None)],
     {"answers": {"/api/works/w1x": {"version": 3}}, "label": "known version"}),
    (["cite", "w1x"],
     [("GET", "/api/works/w1x", None), ("GET", "/api/works/w1x/citation", None)],
     {"answers": {"/api/works/w1x": {}}, "label": "no version"}),
    (["cite", "w1x", "--version", "2"],
     [("GET", "/api/works/w1x/versions/2/citation", None)], {}),
    (["history", "w1x"], [("GET", "/api/works/w1x/versions", None)], {}),
    (["comments", "w1x"], [("GET", "/api/works/w1x/comments", None)], {}),
    (["revisions", "w1x"], [("GET", "/api/works/w1x/revisions", None)], {}),
    (["collaborators", "w1x"], [("GET", "/api/works/w1x/collaborators", None)], {}),
    (["my-works"], [("GET", "/api/me/works", None)], {}),
    (["revision", "w1x", REV], [("GET", f"/api/works/w1x/revisions/{REV}", None)], {}),
    (["compare", "w1x", "--from-version", "3", "--to-version", "5"],
     [("GET", "/api/works/w1x/compare?from=3&to=5", None)], {}),
    (["merge", "w1x", REV], [SESSION, ("POST", f"/api/works/w1x/revisions/{REV}/merge", b"{}")], {}),
    (["close", "w1x", REV], [SESSION, ("POST", f"/api/works/w1x/revisions/{REV}/close", b"{}")], {}),
    (["comment-state", "w1x", REV, "--state", "fixed"],
     [SESSION, ("PATCH", f"/api/works/w1x/comments/{REV}", b'{"state":"fixed"}')], {}),
    (["collaborator", "w1x", "bob"],
     [SESSION, ("POST", "/api/works/w1x/collaborators", b'{"remove":false,"username":"bob"}')], {}),
    (["collaborator", "w1x", "bob", "--remove"],
     [SESSION, ("POST", "/api/works/w1x/collaborators", b'{"remove":true,"username":"bob"}')], {}),
    (["archive", "w1x"], [SESSION, ("PATCH", "/api/works/w1x", b'{"archived":true}')], {}),
    (["archive", "w1x", "--undo"], [SESSION, ("PATCH", "/api/works/w1x", b'{"archived":false}')], {}),
    (["comment", "w1x", "--version", "2", "--file", "{file}"],
     [SESSION, ("POST", "/api/works/w1x/comments", b'{"b":[1,2.5],"text":"hi","version":2}')],
     {"file": b'{"text":"hi","version":9,"b":[1,2.50]}', "label": "members"}),
    (["comment", "w1x", "--version", "2", "--file", "{file}"],
     [SESSION, ("POST", "/api/works/w1x/comments", b'{"version":2}')], {"file": b"{}", "label": "empty"}),
    (["comment", "w1x", "--version", "1", "--file", "{file}"],
     [SESSION, ("POST", "/api/works/w1x/comments", b'{"text":"hi","version":1}')],
     {"file": padded(b'{"text":"hi"}', 65536), "label": "65536 bytes"}),
]


def line_id(args, label=None):
    words = [a if len(a) <= 32 else f"<{len(a)} chars>" for a in args]
    return " ".join(words + ([f"[{label}]"] if label else []))


@pytest.mark.parametrize("args, expected, extras", REQUESTS,
                         ids=[line_id(args, extras.get("label")) for args, _, extras in REQUESTS])
def test_requests(service, korvane, tmp_path, args, expected, extras):
    service.session(csrf="tok-1")
    answers = extras.get("answers", {})
    for method, target, _ in expected:
        if target != "/api/session":
            service.route(method, target, json=answers.get(target, {"ok": True}))
    comment_file = tmp_path / "comment.json"
    if "file" in extras:
        comment_file.write_bytes(extras["file"])
    args = [a.replace("{file}", str(comment_file)) for a in args]

    assert_success(korvane(*args), OK_OUT)
    sent = [(r.method, r.target, r.body) for r in service.requests]
    assert sent == [(m, t, b"" if body is None else body) for m, t, body in expected]


def test_cite_with_version_of_wrong_kind(service, korvane):
    service.route("GET", "/api/works/w1x", json={"version": "3"})
    code, out, err = korvane("cite", "w1x")
    assert (code, out) == (1, b"")
    assert list(json.loads(err)) == ["error"]
    assert service.calls() == ["GET /api/works/w1x"]


@needs_dev
def test_comment_from_pipe(service, korvane):
    service.session(csrf="tok-1")
    service.route("POST", "/api/works/w1x/comments", json={"ok": True})
    result = korvane("comment", "w1x", "--version", "1", "--file", "/dev/stdin",
                     input=b'{"text":"piped"}\n')
    assert_success(result, OK_OUT)
    assert service.requests[-1].body == b'{"text":"piped","version":1}'


LATEX = "\\begin{proof}\nThe cosets $gH$ partition $G$, so $|G| = [G:H]\\,|H|$.\n\\end{proof}\n"
# What standard input holds for `comment ... --file -`, and the body sent or
# the error; a file named "-" in the working folder holds {"text":"file"}.
FROM_STANDARD_INPUT = [
    ("latex", ["-"], json.dumps({"body": LATEX}).encode(),
     json.dumps({"body": LATEX, "version": 1}, separators=(",", ":")).encode()),
    ("64 KiB", ["-"], padded(b'{"text":"hi"}', 65536), b'{"text":"hi","version":1}'),
    ("file named -", ["./-"], b'{"text":"piped"}', b'{"text":"file","version":1}'),
    ("over 64 KiB", ["-"], padded(b'{"text":"hi"}', 65537), "Comment JSON too large"),
    ("empty", ["-"], b"", "Comment file must be a JSON object"),
    ("array", ["-"], b"[]", "Comment file must be a JSON object"),
]


@pytest.mark.parametrize("label, file, given, expected", FROM_STANDARD_INPUT,
                         ids=[case[0] for case in FROM_STANDARD_INPUT])
def test_comment_from_standard_input(service, korvane, tmp_path, label, file, given, expected):
    # A note's LaTeX goes in as jq makes it, backslashes once.
    (tmp_path / "-").write_bytes(b'{"text":"file"}')
    service.session(csrf="tok-1")
    service.route("POST", "/api/works/w1x/comments", json={"ok": True})
    result = korvane("comment", "w1x", "--version", "1", "--file", *file, input=given, cwd=tmp_path)
    if isinstance(expected, str):
        assert_error(result, expected)
        assert service.requests == []
        return
    assert_success(result, OK_OUT)
    assert service.requests[-1].body == expected


# (command line, error message, contents of "{file}" or None for no file)
ARGUMENT_ERRORS = [
    (["frobnicate"], "Unknown command; see korvane --help", None),
    (["my-works", "extra"], "my-works expects 0 positional argument(s); see korvane --help", None),
    (["read"], "read expects 1 positional argument(s); see korvane --help", None),
    (["read", "ab"], "Invalid work ID", None),
    (["read", "Algebra"], "Invalid work ID", None),
    (["read", "alg_notes"], "Invalid work ID", None),
    (["read", "alg.notes"], "Invalid work ID", None),
    (["read", "a-b/c"], "Invalid work ID", None),
    (["read", "a" * 81], "Invalid work ID", None),
    (["merge", "w1x", UPPER_REV], "Invalid revision ID", None),
    (["revision", "w1x", UPPER_REV], "Invalid comment or revision ID", None),
    (["comment-state", "w1x", "not-an-id"], "Invalid comment or revision ID", None),
    (["comment-state", "w1x", REV, "--state", "Open"], STATE_HINT, None),
    (["comment-state", "w1x", REV], STATE_HINT, None),
    (["read", "w1x", "--version", "0"], "--version must be a positive integer", None),
    (["read", "w1x", "--version", "x"], "--version must be a positive integer", None),
    (["compare", "w1x", "--from-version", "3"], "--to-version is required", None),
    (["comment", "w1x", "--file", "missing.json"], "--version is required", None),
    (["comment", "w1x", "--version", "1"], "--file is required", None),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment JSON too large",
     padded(b'{"text":"hi"}', 65537)),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment file must be a JSON object", b"null"),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment file must be a JSON object", b"[]"),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment file must be a JSON object", b'"x"'),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment file must be a JSON object", b"3"),
    (["comment", "w1x", "--version", "1", "--file", "{file}"], "Comment file must be a JSON object", b""),
]


def contents_label(contents):
    if contents is None:
        return None
    return f"{len(contents)} bytes" if len(contents) > 16 else repr(contents.decode())


@pytest.mark.parametrize("args, message, contents", ARGUMENT_ERRORS,
                         ids=[line_id(args, contents_label(c)) for args, _, c in ARGUMENT_ERRORS])
def test_argument_errors(service, korvane, tmp_path, args, message, contents):
    comment_file = tmp_path / "comment.json"
    if contents is not None:
        comment_file.write_bytes(contents)
    args = [a.replace("{file}", str(comment_file)) for a in args]
    assert_error(korvane(*args, cwd=tmp_path), message)
    assert service.requests == []


def test_missing_comment_file(service, korvane, tmp_path):
    code, out, err = korvane("comment", "w1x", "--version", "1", "--file", str(tmp_path / "absent.json"))
    assert (code, out) == (1, b"")
    assert list(json.loads(err)) == ["error"]
    assert json.loads(err)["error"].startswith("stat ")
    assert service.requests == []
