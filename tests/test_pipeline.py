"""End-to-end tests of the request pipeline every exchange goes through:
fixed headers, the CSRF bootstrap, the answer limit, refusals, non-JSON
answers, session cookie capture and saving, redirects, broken servers and TLS."""

import datetime
import json
import os
import re
import subprocess

import pytest

from conftest import WINDOWS, assert_error, assert_success, error_line

WORK = "/api/works/w1x"
REVISION = "0123456789abcdef0123456789abcdef"
MERGE = f"/api/works/w1x/revisions/{REVISION}/merge"
OK = {"ok": True}
OK_OUT = b'{\n  "ok": true\n}\n'
LIMIT = 36 * 1024 * 1024
SESSION_COOKIE = "korvane_session=abc; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax"
BASE_HEADERS = {
    "User-Agent": "Korvane-CLI/0.3.0",
    "Accept": "application/json",
}


def refusal_line(message, status):
    return json.dumps({"error": message, "status": status}, separators=(",", ":")).encode() + b"\n"


def failure(result):
    """Checks `result` is a failure with one error object; returns the object."""
    code, out, err = result
    assert (code, out) == (1, b"")
    assert err.endswith(b"\n") and err.count(b"\n") == 1
    reported = json.loads(err)
    assert isinstance(reported, dict) and isinstance(reported.get("error"), str)
    return reported


def saved_session(origin, expires, **changes):
    """The exact bytes korvane writes for a korvane_session cookie."""
    cookie = {
        "Name": "korvane_session",
        "Value": "abc",
        "Quoted": False,
        "Path": "/",
        "Domain": "",
        "Expires": expires,
        "RawExpires": "",
        "MaxAge": 3600,
        "Secure": False,
        "HttpOnly": True,
        "SameSite": 2,
        "Partitioned": False,
        "Raw": SESSION_COOKIE,
        "Unparsed": None,
    }
    cookie.update(changes)
    return json.dumps({"origin": origin, "cookie": cookie}, separators=(",", ":")).encode()


def expires_of(data):
    return json.loads(data)["cookie"]["Expires"]


def assert_expires_in_an_hour(text):
    match = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{1,9})Z", text)
    assert match, text
    moment = datetime.datetime.fromisoformat(match[1]).replace(tzinfo=datetime.timezone.utc)
    moment += datetime.timedelta(seconds=int(match[2]) / 10 ** len(match[2]))
    expected = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=3600)
    assert abs((moment - expected).total_seconds()) < 60


def cookie_pairs(request):
    pairs = set()
    for value in request.header_values("Cookie"):
        pairs.update(part.strip() for part in value.split(";"))
    return pairs


# --- fixed headers and the CSRF bootstrap -------------------------------------


@pytest.mark.parametrize("trailing", ["", "/"], ids=["bare-origin", "trailing-slash"])
@pytest.mark.parametrize(
    "args, calls",
    [
        (["read", "w1x"], [f"GET {WORK}"]),
        (["merge", "w1x", REVISION], ["GET /api/session", f"POST {MERGE}"]),
    ],
    ids=["get", "write"],
)
def test_fixed_headers(service, korvane, trailing, args, calls):
    service.session(csrf="tok-1")
    service.route("GET", WORK, json=OK)
    service.route("POST", MERGE, json=OK)
    assert_success(korvane(*args, "--url", service.origin + trailing), OK_OUT)
    assert service.calls() == calls
    for request in service.requests:
        for name, value in {**BASE_HEADERS, "Origin": service.origin}.items():
            assert request.header_values(name) == [value]
        if request.method == "GET":
            assert request.header("X-CSRF-Token") is None
            assert request.header("Content-Type") is None
        else:
            assert request.header_values("X-CSRF-Token") == ["tok-1"]
            assert request.header_values("Content-Type") == ["application/json"]


@pytest.mark.parametrize(
    "answer, expected",
    [
        ({"status": 503, "json": {"error": "down"}}, refusal_line("down", 503)),
        ({"json": {}}, error_line("Server returned no CSRF value")),
        ({"json": {"csrf": ""}}, error_line("Server returned no CSRF value")),
        ({"body": b"<html>session</html>"}, None),
        ({"json": {"csrf": 5}}, None),
        # A token that would break the header it goes back in is none.
        ({"json": {"csrf": "tok\r\nX-Injected: yes"}}, error_line("Server returned no CSRF value")),
        ({"json": {"csrf": "tok\nX-Injected: yes"}}, error_line("Server returned no CSRF value")),
        ({"json": {"csrf": "tok\u0000"}}, error_line("Server returned no CSRF value")),
        ({"json": {"csrf": "tok\u007f"}}, error_line("Server returned no CSRF value")),
    ],
    ids=["refused", "missing", "empty", "not-json", "number", "crlf", "lf", "nul", "del"],
)
def test_csrf_bootstrap_failures(service, korvane, answer, expected):
    service.route("GET", "/api/session", **answer)
    service.route("POST", MERGE, json=OK)
    result = korvane("merge", "w1x", REVISION)
    reported = failure(result)
    if expected is not None:
        assert result[2] == expected
    else:
        assert "status" not in reported
    # The write is never sent.
    assert service.calls() == ["GET /api/session"]


# --- answers ----------------------------------------------------------------


@pytest.mark.parametrize(
    "size, status, ok",
    [(LIMIT, 200, True), (LIMIT + 1, 200, False), (LIMIT + 1, 404, False)],
    ids=["at-limit", "over-limit", "over-limit-refused"],
)
def test_answer_limit(service, korvane, size, status, ok):
    service.route("GET", WORK, status=status, size=size, head=b'"', tail=b'"', fill=b"x",
                  headers=[("Content-Type", "application/json")])
    result = korvane("read", "w1x")
    if ok:
        assert_success(result, b'"' + b"x" * (size - 2) + b'"\n')
    else:
        assert_error(result, "Response exceeds 36 MiB limit")


HEAD_LIMIT = 256 * 1024
TRAILERS_LIMIT = 64 * 1024
OK_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"


def filler_lines(size):
    """Header lines that take exactly `size` bytes with a CRLF after each,
    none longer than libcurl takes in a trailer (4 KiB)."""
    lines = []
    while size > 0:
        take = min(4000, size)
        if size - take < 12:  # what is left must make a line of its own
            take = size if size <= 4000 else take - 12
        lines.append(b"X-Fill: " + b"a" * (take - 10))
        size -= take
    return lines


def head_of(size):
    """OK_HEAD padded to a whole head of exactly `size` bytes."""
    lines = filler_lines(size - len(OK_HEAD) - 2)
    return OK_HEAD + b"".join(line + b"\r\n" for line in lines) + b"\r\n"


@pytest.mark.parametrize(
    "answer, cause",
    [
        ({"raw_head": head_of(HEAD_LIMIT)}, None),
        ({"raw_head": head_of(HEAD_LIMIT + 1)}, "Response head exceeds 256 KiB limit"),
        ({"chunked": True, "trailers": filler_lines(TRAILERS_LIMIT)}, None),
        ({"chunked": True, "trailers": filler_lines(TRAILERS_LIMIT + 1)}, "Response trailers exceed 64 KiB limit"),
        # Trailers for ever, each line keeping the exchange moving, held
        # korvane (and every line in memory) until the service went away.
        ({"chunked": True, "endless_trailers": b"X-More: " + b"a" * 100}, "Response trailers exceed 64 KiB limit"),
    ],
    ids=["head-at-limit", "head-over-limit", "trailers-at-limit", "trailers-over-limit", "endless-trailers"],
)
def test_head_and_trailer_limits(service, korvane, answer, cause):
    service.route("GET", WORK, body=b'{"ok":true}', **answer)
    result = korvane("read", "w1x")
    if cause is None:
        assert_success(result, OK_OUT)
    else:
        assert_error(result, f'Get "{service.origin}{WORK}": {cause}')


@pytest.mark.parametrize(
    "status, answer, message",
    [
        (404, {"json": {"error": "Work not found"}}, "Work not found"),
        (404, {"body": b"<html><body>Not Found</body></html>",
               "headers": [("Content-Type", "text/html")]}, "HTTP 404"),
        (404, {"body": b""}, "HTTP 404"),
        (404, {"json": {"error": ""}}, "HTTP 404"),
        (404, {"json": {"error": 5}}, "HTTP 404"),
        (503, {"json": {"message": "maintenance"}}, "HTTP 503"),
        (410, {"json": {"ERROR": "Work withdrawn"}}, "Work withdrawn"),
    ],
    ids=["message", "html", "empty", "empty-message", "number", "no-member", "member-case"],
)
def test_refusals(service, korvane, status, answer, message):
    service.route("GET", WORK, status=status, **answer)
    code, out, err = korvane("read", "w1x")
    assert (code, out, err) == (1, b"", refusal_line(message, status))


@pytest.mark.parametrize(
    "body, expected",
    [
        (b'{"b":1.50,"a":"<&>","n":{"y":[true,null],"x":{"k":-2}}}',
         b'{\n  "a": "\\u003c\\u0026\\u003e",\n  "b": 1.5,\n  "n": {\n    "x": {\n'
         b'      "k": -2\n    },\n    "y": [\n      true,\n      null\n    ]\n  }\n}\n'),
        (b"null", b"null\n"),
        (b"[1,2]", b"[\n  1,\n  2\n]\n"),
        (b'"text"', b'"text"\n'),
        (b"3", b"3\n"),
        (b"", None),
    ],
    ids=["object", "null", "array", "string", "number", "empty"],
)
def test_success_answers(service, korvane, body, expected):
    service.route("GET", WORK, body=body, headers=[("Content-Type", "application/json")])
    result = korvane("read", "w1x")
    if expected is None:
        assert_error(result, "Server response is not JSON")
    else:
        assert_success(result, expected)


# --- session cookie capture ---------------------------------------------------


@pytest.mark.parametrize(
    "status, cookies, changes",
    [
        (200, [SESSION_COOKIE], {}),
        (200, ["korvane_session=abc; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"],
         {"MaxAge": -1, "Expires": "0001-01-01T00:00:00Z",
          "Raw": "korvane_session=abc; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"}),
        (200, ["korvane_session=old; Path=/; Max-Age=60; HttpOnly; SameSite=Lax", SESSION_COOKIE], {}),
        (404, [SESSION_COOKIE], {}),
    ],
    ids=["session", "max-age-zero", "second-wins", "refused-answer"],
)
def test_session_cookie_is_saved(service, korvane, tmp_path, status, cookies, changes):
    directory = tmp_path / "sessions"
    service.route("GET", WORK, status=status, json=OK if status == 200 else {"error": "Work not found"},
                  headers=[("Set-Cookie", c) for c in cookies])
    result = korvane("read", "w1x", env={"KORVANE_CONFIG": str(directory)})
    if status == 200:
        assert_success(result, OK_OUT)
    else:
        assert result == (1, b"", refusal_line("Work not found", 404))
    path = directory / korvane.session_path().name
    data = path.read_bytes()
    changes = dict(changes)
    if "Expires" not in changes:
        assert_expires_in_an_hour(expires_of(data))
    assert data == saved_session(service.origin, changes.pop("Expires", expires_of(data)), **changes)
    if not WINDOWS:  # an owner-only access list there
        assert os.stat(path).st_mode & 0o777 == 0o600
        assert os.stat(directory).st_mode & 0o777 == 0o700


def test_session_cookie_name_is_case_sensitive(service, korvane):
    service.route("GET", WORK, json=OK,
                  headers=[("Set-Cookie", "KORVANE_SESSION=abc; Path=/; Max-Age=3600")])
    assert_success(korvane("read", "w1x"), OK_OUT)
    assert list(korvane.config.iterdir()) == []


def test_saved_session_is_sent_and_replaced(service, korvane):
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", SESSION_COOKIE)], times=1)
    replaced = SESSION_COOKIE.replace("abc", "def")
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", replaced)], times=1)
    service.route("GET", WORK, json=OK)
    path = korvane.session_path()

    assert_success(korvane("read", "w1x"), OK_OUT)
    assert service.requests[0].header("Cookie") is None
    first = path.read_bytes()
    os.utime(path, ns=(10**18, 10**18))

    assert_success(korvane("read", "w1x"), OK_OUT)
    assert service.requests[1].header_values("Cookie") == ["korvane_session=abc"]
    second = path.read_bytes()
    assert os.stat(path).st_mtime_ns != 10**18
    assert second == saved_session(service.origin, expires_of(second), Value="def", Raw=replaced)
    assert second != first

    assert_success(korvane("read", "w1x"), OK_OUT)
    assert service.requests[2].header_values("Cookie") == ["korvane_session=def"]


def test_session_cookie_from_bootstrap_answer(service, korvane):
    service.session(csrf="tok-1", headers=[("Set-Cookie", SESSION_COOKIE)])
    service.route("POST", MERGE, json=OK)
    assert_success(korvane("merge", "w1x", REVISION), OK_OUT)
    assert service.requests[1].header_values("Cookie") == ["korvane_session=abc"]
    data = korvane.session_path().read_bytes()
    assert data == saved_session(service.origin, expires_of(data))


def test_expired_saved_session_is_not_sent(service, korvane):
    expired = saved_session(service.origin, "2001-02-03T04:05:06Z")
    path = korvane.session_path()
    path.write_bytes(expired)
    os.utime(path, ns=(10**18, 10**18))
    service.route("GET", WORK, json=OK)
    assert_success(korvane("read", "w1x"), OK_OUT)
    assert service.requests[0].header("Cookie") is None
    assert path.read_bytes() == expired
    assert os.stat(path).st_mtime_ns == 10**18


@pytest.mark.parametrize("with_cookie", [True, False], ids=["session-cookie", "no-cookie"])
def test_failing_save(service, korvane, with_cookie):
    # Even root cannot change the permissions of a process's /proc folder,
    # and no session file is found there: the save after the answer is what
    # fails.
    headers = [("Set-Cookie", SESSION_COOKIE)] if with_cookie else []
    service.route("GET", WORK, json=OK, headers=headers)
    config = f"/proc/{os.getpid()}"
    result = korvane("read", "w1x", env={"KORVANE_CONFIG": config})
    if with_cookie:
        code, out, err = result
        assert (code, out) == (1, b"")
        assert json.loads(err)["error"].startswith(f"chmod {config}: ")
    else:
        assert_success(result, OK_OUT)
    assert service.calls() == [f"GET {WORK}"]


def test_session_path_below_a_file(service, korvane, tmp_path):
    plain = tmp_path / "file"
    plain.write_bytes(b"")
    code, out, err = korvane("read", "w1x", env={"KORVANE_CONFIG": str(plain / "sub")})
    assert (code, out) == (1, b"")
    message = json.loads(err)["error"]
    assert message.startswith("open ") if WINDOWS else message.endswith(": not a directory")
    assert service.requests == []


# --- redirects ----------------------------------------------------------------


@pytest.mark.parametrize("hops", [4, 5])
def test_redirect_limit(service, korvane, hops):
    targets = [WORK] + [f"/r{n}" for n in range(1, hops + 1)]
    for source, destination in zip(targets, targets[1:]):
        service.route("GET", source, redirect=destination)
    service.route("GET", targets[-1], json=OK)
    result = korvane("read", "w1x")
    if hops == 4:
        assert_success(result, OK_OUT)
        assert service.calls() == [f"GET {t}" for t in targets]
    else:
        assert_error(result, f'Get "{service.origin}/r5": Too many redirects')
        assert service.calls() == [f"GET {t}" for t in targets[:-1]]


@pytest.mark.parametrize(
    "location",
    [
        "https://127.0.0.1:{port}/r1",
        "http://127.0.0.1:{other}/r1",
        "http://127.0.0.1/r1",
    ],
    ids=["https", "other-port", "default-port"],
)
def test_cross_origin_redirect_is_refused(service, korvane, location):
    target = location.format(port=service.port, other=service.port % 65535 + 1)
    service.route("GET", WORK, redirect=target)
    assert_error(korvane("read", "w1x"), f'Get "{target}": Refusing cross-origin credential redirect')
    assert service.calls() == [f"GET {WORK}"]


def test_see_other_turns_write_into_get(service, korvane):
    service.session(csrf="tok-1")
    service.route("POST", MERGE, status=303, redirect="/done")
    service.route("GET", "/done", json=OK)
    assert_success(korvane("merge", "w1x", REVISION), OK_OUT)
    assert service.calls() == ["GET /api/session", f"POST {MERGE}", "GET /done"]
    hop = service.requests[2]
    assert hop.body == b""
    # The request's headers are carried to every hop.
    assert hop.header_values("X-CSRF-Token") == ["tok-1"]


def test_temporary_redirect_keeps_write(service, korvane):
    service.session(csrf="tok-1")
    service.route("POST", MERGE, status=307, redirect="/done")
    service.route("POST", "/done", json=OK)
    assert_success(korvane("merge", "w1x", REVISION), OK_OUT)
    # The second write of the run needs no second bootstrap.
    assert service.calls() == ["GET /api/session", f"POST {MERGE}", "POST /done"]
    hop = service.requests[2]
    assert hop.body == b"{}"
    assert hop.header_values("X-CSRF-Token") == ["tok-1"]
    assert hop.header_values("Content-Type") == ["application/json"]


def test_redirect_without_location_is_final(service, korvane):
    service.route("GET", WORK, status=302, json={"moved": False})
    assert_success(korvane("read", "w1x"), b'{\n  "moved": false\n}\n')
    assert service.calls() == [f"GET {WORK}"]


def test_redirect_cookies_go_to_next_hop_but_not_to_session_file(service, korvane):
    service.route("GET", WORK, redirect="/r1",
                  headers=[("Set-Cookie", "jar=1; Path=/"), ("Set-Cookie", SESSION_COOKIE)])
    service.route("GET", "/r1", json=OK)
    assert_success(korvane("read", "w1x"), OK_OUT)
    assert service.calls() == [f"GET {WORK}", "GET /r1"]
    assert "jar=1" in cookie_pairs(service.requests[1])
    assert not korvane.session_path().exists()


# --- broken servers -----------------------------------------------------------


@pytest.mark.parametrize(
    "answer, expected",
    [
        ({"drop": True}, "transport"),
        ({"reset": True}, "transport"),
        ({"json": {"id": "w1x", "title": "Algebra notes"}, "truncate": 10}, "transport"),
        ({"status": 999, "body": b""}, refusal_line("HTTP 999", 999)),
        ({"body": b"[" * 1000000 + b"]" * 1000000}, error_line("Server response is not JSON")),
    ],
    ids=["drop", "reset", "truncate", "status-999", "deep-nesting"],
)
def test_broken_server(service, korvane, answer, expected):
    # A first run saves a session, so a damaged file would show.
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", SESSION_COOKIE)], times=1)
    service.route("GET", WORK, **answer)
    assert_success(korvane("read", "w1x"), OK_OUT)
    saved = korvane.session_path().read_bytes()

    result = korvane("read", "w1x")
    reported = failure(result)
    if expected == "transport":
        assert "status" not in reported
        assert reported["error"].startswith(f'Get "{service.origin}{WORK}": ')
    else:
        assert result[2] == expected
    assert service.requests[1].header_values("Cookie") == ["korvane_session=abc"]
    assert korvane.session_path().read_bytes() == saved


# The reason of a write that failed after going out whole, around the
# transport's own reason.
SENT_WHOLE = re.compile(r"the request went out whole but no whole answer came back \(.+\); the service may have "
                        r"received it, so look \(for example with korvane my-works\) before sending it again")


@pytest.mark.parametrize(
    "args, method, target",
    [
        (("merge", "w1x", REVISION), "POST", MERGE),
        (("api", "DELETE", "/api/works/w1x/comments/7"), "DELETE", "/api/works/w1x/comments/7"),
        (("api", "PATCH", "/api/works/w1x"), "PATCH", "/api/works/w1x"),
    ],
    ids=["post", "delete", "patch"],
)
def test_a_write_whose_connection_dies_is_sent_once(service, korvane, args, method, target):
    # The token fetch leaves a kept-alive connection behind; the write must
    # not go out on it and then again on a fresh one when the service drops
    # it after reading the request.
    service.session(csrf="tok-1")
    service.route(method, target, drop=True)
    reported = failure(korvane(*args))
    assert "status" not in reported
    # The service read all of it before it dropped the connection: the
    # write may have been done, and the user is told to look first.
    prefix = f'{method.capitalize()} "{service.origin}{target}": '
    assert reported["error"].startswith(prefix)
    assert SENT_WHOLE.fullmatch(reported["error"][len(prefix):]), reported["error"]
    assert service.calls() == ["GET /api/session", f"{method} {target}"]


MAY_HAVE_RECEIVED = ("the service may have received it, so look (for example with korvane my-works) before "
                     "sending it again")


@pytest.mark.parametrize(
    "args, method, target, status, answer, message",
    [
        (("merge", "w1x", REVISION), "POST", MERGE, 504,
         {"body": b"<html>504 Gateway Time-out</html>", "headers": [("Content-Type", "text/html")]},
         f"HTTP 504; {MAY_HAVE_RECEIVED}"),
        (("api", "DELETE", "/api/works/w1x/comments/7"), "DELETE", "/api/works/w1x/comments/7", 502, {},
         f"HTTP 502; {MAY_HAVE_RECEIVED}"),
        (("api", "PATCH", "/api/works/w1x"), "PATCH", "/api/works/w1x", 503, {"json": {"error": "Upstream gone"}},
         f"Upstream gone; {MAY_HAVE_RECEIVED}"),
        # Refusals that are the service's own answer, and reads, stay as they were.
        (("merge", "w1x", REVISION), "POST", MERGE, 500, {}, "HTTP 500"),
        (("read", "w1x"), "GET", WORK, 504, {}, "HTTP 504"),
    ],
    ids=["post-504", "delete-502", "patch-503-message", "post-500", "get-504"],
)
def test_a_gateway_answer_to_a_write_says_to_look_first(service, korvane, args, method, target, status, answer,
                                                       message):
    service.session(csrf="tok-1")
    service.route(method, target, status=status, **answer)
    code, out, err = korvane(*args)
    assert (code, out, err) == (1, b"", refusal_line(message, status))
    assert service.calls()[-1] == f"{method} {target}"
    assert len([call for call in service.calls() if call == f"{method} {target}"]) == 1


def test_a_gateway_answer_after_see_other_is_a_read(service, korvane):
    # The write was answered (303); what failed is the GET after it.
    service.session(csrf="tok-1")
    service.route("POST", MERGE, status=303, redirect="/done")
    service.route("GET", "/done", status=504)
    assert korvane("merge", "w1x", REVISION) == (1, b"", refusal_line("HTTP 504", 504))
    assert service.calls() == ["GET /api/session", f"POST {MERGE}", "GET /done"]


# --- TLS ----------------------------------------------------------------------


def test_tls(tls_service, run):
    tls_service.route("GET", WORK, json=OK)
    assert_success(run.against(tls_service)("read", "w1x"), OK_OUT)
    assert tls_service.calls() == [f"GET {WORK}"]


@pytest.mark.parametrize("trusted", ["empty", "unrelated"])
def test_tls_untrusted_certificate(tls_service, run, tmp_path, trusted):
    tls_service.route("GET", WORK, json=OK)
    ca = tmp_path / "ca.pem"
    if trusted == "empty":
        ca.write_bytes(b"")
    else:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
             "-keyout", str(tmp_path / "key.pem"), "-out", str(ca)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60, check=True,
        )
    result = run.against(tls_service)("read", "w1x", env={"SSL_CERT_FILE": str(ca)})
    reported = failure(result)
    assert "status" not in reported
    assert reported["error"].startswith('Get "https://')


def test_tls_certificate_file_missing(tls_service, run, tmp_path):
    # libcurl would only say it could not use the file.
    missing = str(tmp_path / "no-such-ca.pem")
    result = run.against(tls_service)("read", "w1x", env={"SSL_CERT_FILE": missing})
    assert failure(result) == {
        "error": f'Get "{tls_service.origin}{WORK}": SSL_CERT_FILE names a file that does not exist: {missing}'}
    assert tls_service.calls() == []


def test_session_cookie_beyond_the_end_of_time(service, korvane):
    # A Max-Age that no date can hold cannot be saved: the exchange fails
    # cleanly and no session file appears.
    service.route("GET", WORK, json=OK,
                  headers=[("Set-Cookie", "korvane_session=abc; Path=/; Max-Age=9223372036854775807")])
    assert_error(korvane("read", "w1x"), "Time.MarshalJSON: year outside of range [0,9999]")
    assert not korvane.session_path().exists()
