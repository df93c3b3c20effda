"""Checks of the fake service the end-to-end tests run korvane against,
made with Python's own HTTP clients."""

import http.client
import json
import socket
import ssl
import time
import urllib.request

import pytest

from conftest import WINDOWS, error_line
from fake_service import FakeService

UNKNOWN_COMMAND = "Unknown command; see korvane --help"
INVALID_SESSION = "Invalid saved session; remove only this CLI's session file and log in again."


def connect(service, context=None, host="127.0.0.1"):
    if service.cert_path is None:
        return http.client.HTTPConnection(host, service.port, timeout=30)
    return http.client.HTTPSConnection(host, service.port, timeout=30, context=context)


def fetch(service, method, target, body=None, headers=()):
    """(status, header pairs, body) of one request on a new connection."""
    connection = connect(service)
    try:
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", "127.0.0.1")
        for name, value in headers:
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        connection.close()


def exchange(service, request):
    """Every byte the service sends back for the raw `request`, up to its close."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as sock:
        sock.sendall(request)
        received = b""
        while data := sock.recv(65536):
            received += data
    return received


@pytest.mark.parametrize(
    "method, target, status, answer",
    [
        ("GET", "/api/works", 200, {"list": "plain"}),
        ("GET", "/api/works?", 200, {"list": "empty query"}),
        ("GET", "/api/works?q=a%20b", 200, {"list": "query"}),
        ("GET", "//api/works", 200, {"list": "double slash"}),
        ("GET", "/api/works/", 404, {"error": "No route for GET /api/works/"}),
        ("GET", "/api/works?q=a+b", 404, {"error": "No route for GET /api/works?q=a+b"}),
        ("POST", "/api/works", 404, {"error": "No route for POST /api/works"}),
        ("get", "/api/works", 404, {"error": "No route for get /api/works"}),
    ],
)
def test_routes_match_the_exact_target(service, method, target, status, answer):
    service.route("GET", "/api/works", json={"list": "plain"})
    service.route("GET", "/api/works?", json={"list": "empty query"})
    service.route("GET", "/api/works?q=a%20b", json={"list": "query"})
    service.route("GET", "//api/works", json={"list": "double slash"})
    got_status, headers, body = fetch(service, method, target)
    assert (got_status, json.loads(body)) == (status, answer)
    assert ("Content-Type", "application/json") in headers
    assert service.calls() == [f"{method} {target}"]


CLOSE = b"GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"


@pytest.mark.parametrize(
    "answer, expected",
    [
        (
            {"headers": [("Set-Cookie", "a=1; Path=/"), ("X-Other", "o"), ("Set-Cookie", "b=2")],
             "json": {"ok": True}},
            b"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nX-Other: o\r\nSet-Cookie: b=2\r\n"
            b"Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}",
        ),
        ({"status": 999, "body": b"odd"}, b"HTTP/1.1 999 Unknown\r\nContent-Length: 3\r\n\r\nodd"),
        ({"status": 999, "reason": ""}, b"HTTP/1.1 999 \r\nContent-Length: 0\r\n\r\n"),
        ({"status": 302}, b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"),
        (
            {"redirect": "/next?a=1", "status": 308},
            b"HTTP/1.1 308 Permanent Redirect\r\nLocation: /next?a=1\r\nContent-Length: 0\r\n\r\n",
        ),
        (
            {"body": b"b", "raw_headers": [b"X-Tight:v", "no colon here", b"Content-Length: 1"],
             "content_length": False},
            b"HTTP/1.1 200 OK\r\nConnection: close\r\nX-Tight:v\r\nno colon here\r\n"
            b"Content-Length: 1\r\n\r\nb",
        ),
        ({"body": b"abc", "content_length": 7}, b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nabc"),
        ({"raw_head": b"HTTP/1.0 200\nX: y\n\n", "body": b"z"}, b"HTTP/1.0 200\nX: y\n\nz"),
        (
            {"body": b"hello", "chunked": True},
            b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        ),
        (
            {"body": b"hello", "chunked": True, "trailers": ["X-A: 1", b"X-B: 2"]},
            b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n",
        ),
        (
            {"size": 10, "head": b"[", "tail": b"]", "fill": b"1,"},
            b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,1,1,1,]",
        ),
        ({"status": 204}, b"HTTP/1.1 204 No Content\r\n\r\n"),
    ],
    ids=["set-cookies", "999", "999-no-reason", "302-no-location", "redirect", "raw-headers",
         "long-content-length", "raw-head", "chunked", "trailers", "size", "204"],
)
def test_answers_go_out_byte_for_byte(service, answer, expected):
    service.route("GET", "/x", **answer)
    assert exchange(service, CLOSE) == expected


def test_repeated_headers_reach_a_client_separately(service):
    service.route("GET", "/x", status=999, headers=[("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
    connection = connect(service)
    connection.request("GET", "/x")
    response = connection.getresponse()
    assert response.status == 999
    assert response.headers.get_all("Set-Cookie") == ["a=1", "b=2"]
    connection.close()


def test_requests_are_recorded_in_order(service):
    service.session(csrf="token123")
    service.route("POST", "/api/works?draft=1", status=201, json={"id": "w1x"})
    assert fetch(service, "GET", "/api/session")[2] == b'{"csrf":"token123"}'
    body = '{"title":"Über"}'.encode()
    status, _, _ = fetch(service, "POST", "/api/works?draft=1", body=body, headers=[
        ("X-CSRF-Token", "token123"), ("Cookie", "a=1"), ("cookie", "b=2"),
        ("Content-Type", "application/json"), ("X-Spaced", "  inner  value \t")])
    assert status == 201
    # A chunked upload, on a connection that then carries a second request.
    connection = connect(service)
    connection.request("PUT", "/up", body=iter([b"abc", b"", b"defgh"]), encode_chunked=True,
                       headers={"Transfer-Encoding": "chunked"})
    assert connection.getresponse().read() == b'{"error":"No route for PUT /up"}'
    connection.request("DELETE", "/up")
    assert connection.getresponse().status == 404
    connection.close()

    assert service.calls() == ["GET /api/session", "POST /api/works?draft=1", "PUT /up",
                               "DELETE /up"]
    session, post, put, delete = service.requests
    assert (session.version, session.body, session.outcome) == ("HTTP/1.1", b"", "sent")
    assert post.headers == [
        ("Host", "127.0.0.1"), ("X-CSRF-Token", "token123"), ("Cookie", "a=1"),
        ("cookie", "b=2"), ("Content-Type", "application/json"),
        ("X-Spaced", "inner  value"), ("Content-Length", str(len(body)))]
    assert post.header("x-csrf-token") == "token123"
    assert post.header_values("COOKIE") == ["a=1", "b=2"]
    assert post.header("X-Missing") is None
    assert (post.body, post.json()) == (body, {"title": "Über"})
    assert (put.chunked, put.body) == (True, b"abcdefgh")
    assert (delete.method, delete.body, delete.chunked) == ("DELETE", b"", False)


def test_queued_answers_are_served_in_order(service):
    service.route("GET", "/x", json="permanent, replaced")
    service.route("GET", "/x", status=503, json="first", times=1)
    service.route("GET", "/x", json="twice", times=2)
    service.route("GET", "/x", json="permanent")
    service.route("GET", "/y", json="once", times=1)
    service.route("GET", "/z", json="unused", times=1)
    seen = [fetch(service, "GET", target) for target in ["/x"] * 5 + ["/y"] * 2]
    assert [(status, json.loads(body)) for status, _, body in seen] == [
        (503, "first"), (200, "twice"), (200, "twice"), (200, "permanent"), (200, "permanent"),
        (200, "once"), (404, {"error": "No route for GET /y"})]
    assert service.pending() == [("GET", "/z")]


def test_redirect_chain(service):
    service.route("GET", "/a", redirect=service.url("/b"), status=301)
    service.route("GET", "/b", redirect="/c", status=307)
    service.route("GET", "/c", json={"arrived": True})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(service.url("/a"), timeout=30) as response:
        assert (response.url, json.load(response)) == (service.url("/c"), {"arrived": True})
    assert service.calls() == ["GET /a", "GET /b", "GET /c"]


@pytest.mark.parametrize(
    "answer, error, outcome",
    [
        ({"drop": True}, http.client.RemoteDisconnected, "dropped"),
        ({"reset": True}, ConnectionResetError, "reset"),
        ({"body": b"0123456789", "truncate": 4}, http.client.IncompleteRead, "truncated"),
        ({"size": 1_000_000, "truncate": 0, "chunked": True}, http.client.IncompleteRead,
         "truncated"),
    ],
    ids=["drop", "reset", "truncate", "truncate-chunked"],
)
def test_broken_answers_are_client_errors(service, answer, error, outcome):
    service.route("POST", "/broken", **answer)
    service.route("GET", "/fine", json={})
    with pytest.raises(error) as caught:
        fetch(service, "POST", "/broken", body=b"payload")
    assert caught.type is error
    assert service.requests[0].done.wait(30)
    assert (service.requests[0].body, service.requests[0].outcome) == (b"payload", outcome)
    assert service.requests[0].sent == answer.get("truncate", 0)
    # The service goes on answering other connections.
    assert fetch(service, "GET", "/fine")[0] == 200


def test_a_stalled_answer_holds_still_until_the_client_goes(service):
    service.route("GET", "/stalled", body=b"0123456789", stall=4)
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as client:
        client.sendall(b"GET /stalled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        received = b""
        while not received.endswith(b"\r\n\r\n0123"):
            piece = client.recv(65536)
            assert piece, received
            received += piece
        client.settimeout(0.5)
        with pytest.raises(socket.timeout):
            client.recv(65536)
        assert service.requests[0].outcome is None
    assert service.requests[0].done.wait(30)
    assert (service.requests[0].sent, service.requests[0].outcome) == (4, "client gone")


ASKING = b"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"
CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


@pytest.mark.parametrize("sends_continue, answer, first, unread", [
    (True, {}, CONTINUE, 0),
    (False, {}, b"HTTP/1.1 200 OK\r\n", 0),
    (True, {"early": True}, b"HTTP/1.1 200 OK\r\n", 4),
], ids=["go on", "question ignored", "early"])
def test_a_question_before_the_body(service, sends_continue, answer, first, unread):
    service.sends_continue = sends_continue
    service.route("POST", "/x", json={}, **answer)
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as client:
        client.sendall(ASKING + b"body")
        received = b""
        while len(received) < len(first):
            piece = client.recv(65536)
            assert piece, received
            received += piece
        assert received.startswith(first)
    while not service.requests:
        time.sleep(0.01)
    request = service.requests[0]
    assert request.done.wait(30)
    # An early answer leaves the body unread, and counts what came after it.
    assert (request.body, request.unread) == ((b"", 4) if unread else (b"body", 0))


@pytest.mark.parametrize("held", ["unread", "silent"])
def test_a_held_request_gets_no_answer(service, held):
    service.route("POST", "/x", json={}, **{held: True})
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as client:
        client.sendall(ASKING)
        if held == "silent":
            assert client.recv(65536) == CONTINUE
            client.sendall(b"body")
        while service.calls() != ["POST /x"]:
            time.sleep(0.01)
        client.settimeout(0.5)
        with pytest.raises(socket.timeout):
            client.recv(65536)
    assert service.requests[0].body == (b"body" if held == "silent" else b"")
    service.stop()
    assert service.requests[0].done.wait(30)
    assert service.requests[0].outcome == "held"


@pytest.mark.parametrize("chunked", [False, True], ids=["plain", "chunked"])
def test_size_gives_exactly_that_many_bytes(service, chunked):
    size = 40_000_001  # head, an even run of "ab" and tail
    head, tail = b'{"body":"', b'"}'
    service.route("GET", "/big", size=size, head=head, tail=tail, fill=b"ab", chunked=chunked)
    status, headers, body = fetch(service, "GET", "/big")
    assert status == 200 and len(body) == size
    assert ("Content-Length", str(size)) in headers or chunked
    assert body.startswith(head + b"abab") and body.endswith(b"ab" + tail)
    assert body.count(b"ab") == (size - len(head) - len(tail)) // 2
    assert service.requests[0].sent == size


@pytest.mark.parametrize("chunked", [False, True], ids=["close-delimited", "chunked"])
def test_endless_stops_when_the_client_goes(service, chunked):
    service.route("GET", "/endless", endless=True, chunked=chunked, head=b"[", fill=b"0,")
    connection = connect(service)
    connection.request("GET", "/endless")
    response = connection.getresponse()
    assert response.getheader("Content-Length") is None
    assert response.getheader("Connection") == "close"
    assert response.getheader("Transfer-Encoding") == ("chunked" if chunked else None)
    assert response.read(3_000_001).startswith(b"[0,0,")
    response.close()
    connection.close()
    request = service.requests[0]
    assert request.done.wait(60)
    assert request.outcome == "client gone" and request.sent > 3_000_000


def test_endless_trailers_stop_when_the_client_goes(service):
    service.route("GET", "/trailers", body=b"{}", chunked=True, endless_trailers=b"X-More: 1")
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as client:
        client.sendall(b"GET /trailers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        received = b""
        while len(received) < 1_000_000:
            piece = client.recv(65536)
            assert piece, received
            received += piece
    head, body = received.split(b"\r\n\r\n", 1)
    assert b"Connection: close" in head.split(b"\r\n")
    assert body.startswith(b"2\r\n{}\r\n0\r\nX-More: 1\r\nX-More: 1\r\n")
    request = service.requests[0]
    assert request.done.wait(60)
    assert request.outcome == "client gone"


def test_tls(tls_service):
    tls_service.route("GET", "/api/session", json={"csrf": "t"})
    host = "localhost" if WINDOWS else "127.0.0.1"  # see the tls_service fixture
    assert tls_service.origin == f"https://{host}:{tls_service.port}"
    trusting = ssl.create_default_context(cafile=tls_service.cert_path)
    for host in ("127.0.0.1", "localhost"):
        connection = connect(tls_service, trusting, host)
        connection.request("GET", "/api/session")
        assert connection.getresponse().read() == b'{"csrf":"t"}'
        connection.close()
    # A client that does not trust the certificate fails the handshake alone.
    with pytest.raises(ssl.SSLCertVerificationError):
        connect(tls_service, ssl.create_default_context()).request("GET", "/api/session")
    connection = connect(tls_service, trusting)
    connection.request("GET", "/api/session")
    assert connection.getresponse().status == 200
    connection.close()
    assert tls_service.calls() == ["GET /api/session"] * 3


@pytest.mark.parametrize("how", ["stop", "lifetime"])
def test_service_stops(how):
    fake = FakeService(lifetime=1.5 if how == "lifetime" else 120).start()
    fake.route("GET", "/endless", endless=True)
    connection = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=30)
    connection.request("GET", "/endless")
    response = connection.getresponse()
    response.read(100_000)
    if how == "stop":
        fake.stop()
    # The streaming answer ends with the service and the socket is closed.
    assert fake.stopped.wait(60)
    assert fake.requests[0].done.wait(60)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", fake.port), timeout=30)
    response.close()
    connection.close()


def test_runner_aims_korvane_at_the_service(run, service, tls_service):
    for fake in (service, tls_service):
        bound = run.against(fake)
        assert bound.environment()["KORVANE_URL"] == fake.origin
        assert bound.environment().get("SSL_CERT_FILE") == fake.cert_path
        assert bound("frobnicate") == (1, b"", error_line(UNKNOWN_COMMAND))
        # korvane reads the session file of the service's origin.
        bound.session_path().write_bytes(b"not a session")
        assert bound("frobnicate") == (1, b"", error_line(INVALID_SESSION))
    assert run.environment().get("KORVANE_URL") is None
