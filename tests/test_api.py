"""End-to-end tests of `korvane api METHOD PATH [--file JSON]`: which calls
it makes, which it refuses, and the JSON body it sends."""

import json

import pytest

from conftest import assert_error, assert_success

REFUSED = "Use a same-site /api/ path and a supported HTTP method"
TOO_LARGE = "JSON body exceeds 128 KiB"
NOT_JSON = "Body file must contain valid JSON"
GET_WITH_BODY = "GET does not accept a JSON body"
LIMIT = 128 * 1024
ANSWER = {"ok": True}
SHOWN = b'{\n  "ok": true\n}\n'


def script(service, method, target):
    service.session(csrf="tok")
    service.route(method, target, json=ANSWER)


def padded(text, size):
    """`text` followed by blanks up to exactly `size` bytes."""
    return text + b" " * (size - len(text))


@pytest.mark.parametrize(
    "method, path, sent, before",
    [
        ("get", "/api/works", "GET", []),
        ("po\u017ft", "/api/x", "POST", ["GET /api/session"]),
        ("delete", "/api/works/w1x", "DELETE", None),
        ("GET", "/api/", "GET", []),
        ("get", "/api/works?type=algebra&limit=5", "GET", []),
    ],
    ids=["get", "long-s-post", "delete", "api-root", "query"],
)
def test_call_sent_as_typed(service, korvane, method, path, sent, before):
    script(service, sent, path)
    assert_success(korvane("api", method, path), SHOWN)
    last = service.requests[-1]
    assert (last.method, last.target, last.body) == (sent, path, b"")
    if before is not None:
        assert service.calls() == before + [f"{sent} {path}"]
    if sent != "GET":
        assert last.header("X-CSRF-Token") == "tok"


@pytest.mark.parametrize(
    "method, path",
    [
        ("HEAD", "/api/works"),
        ("OPTIONS", "/api/works"),
        ("TRACE", "/api/works"),
        ("GET", "api/works"),
        ("GET", "/api"),
        ("GET", "/API/works"),
        ("GET", "{origin}/api/works"),
        ("GET", "//example.com/api/works"),
        ("GET", "/api/works#top"),
        ("GET", "/api/../secret"),
        ("GET", "/api/works/1..2"),
        ("GET", "/api/a%2e%2e/b"),
        ("GET", "/api/a%5Cb"),
        ("GET", "/api/a%5cb"),
        ("GET", "/api/a b"),
        ("GET", "/api/%zz"),
    ],
)
def test_refused_before_sending(service, korvane, method, path):
    path = path.format(origin=service.origin)
    script(service, "GET", path)
    assert_error(korvane("api", method, path), REFUSED)
    assert service.requests == []


@pytest.mark.parametrize(
    "method, content, body, failure",
    [
        ("POST", padded(b'{"a": 1,   "b":[1.50]}', LIMIT), b'{"a":1,"b":[1.5]}', None),
        ("POST", padded(b'{"a": 1,   "b":[1.50]}', LIMIT + 1), None, TOO_LARGE),
        ("POST", b"", None, NOT_JSON),
        ("GET", b"", None, NOT_JSON),
        ("POST", b'{"a":', None, NOT_JSON),
        ("GET", b"{} x", None, NOT_JSON),
        ("GET", b"null", b"", None),
        ("POST", b"null\n", b"", None),
        ("GET", b'{"a": 1}', None, GET_WITH_BODY),
        ("PATCH", b'{"a": 1, "b": [true, null]}', b'{"a":1,"b":[true,null]}', None),
        ("PUT", b'  "text"  ', b'"text"', None),
        ("PUT", b"[1, 2.50, {}]", b"[1,2.5,{}]", None),
    ],
    ids=["at-limit", "over-limit", "empty-post", "empty-get", "cut-off", "trailing-text",
         "null-get", "null-post", "object-get", "object-patch", "string-put", "array-put"],
)
def test_body_file(service, korvane, tmp_path, method, content, body, failure):
    script(service, method, "/api/x")
    path = tmp_path / "body.json"
    path.write_bytes(content)
    result = korvane("api", method, "/api/x", "--file", str(path))
    if failure is not None:
        assert_error(result, failure)
        assert service.requests == []
    else:
        assert_success(result, SHOWN)
        last = service.requests[-1]
        assert (last.method, last.target, last.body) == (method, "/api/x", body)


def test_missing_body_file(service, korvane, tmp_path):
    script(service, "POST", "/api/x")
    code, out, err = korvane("api", "POST", "/api/x", "--file", str(tmp_path / "missing.json"))
    assert (code, out) == (1, b"")
    assert err.endswith(b"}\n") and err.count(b"\n") == 1
    error = json.loads(err)
    assert list(error) == ["error"] and error["error"].startswith("open ")
    assert service.requests == []


def test_refused_path_comes_before_body_file(service, korvane, tmp_path):
    assert_error(korvane("api", "POST", "api/x", "--file", str(tmp_path / "missing.json")), REFUSED)
    assert service.requests == []
