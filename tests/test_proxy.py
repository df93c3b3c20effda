"""korvane through a forward proxy that wants a login, named the way
libcurl reads it: http_proxy=http://USER:PASSWORD@127.0.0.1:PORT. The proxy
here asks for Basic, or for Digest (RFC 7616: MD5, qop "auth"), forwards
what carries the right login to the fake service, and keeps what it saw."""

import base64
import contextlib
import hashlib
import http.client
import http.server
import json
import secrets
import threading
import urllib.parse

import pytest

from conftest import WINDOWS

USER, PASSWORD, REALM = "ada", "s3cret pw", "korvane proxy"
# Not forwarded: they are the proxy's, or say how this one hop is framed.
# A trailer that reads like a status line: it ends the refusal's body, and
# starts no answer.
REFUSAL_TRAILER = b"HTTP/1.1 200 OK: x"
HOP_HEADERS = {"connection", "keep-alive", "proxy-authorization", "proxy-connection", "te", "trailer",
               "transfer-encoding", "upgrade", "content-length"}


def _md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def _digest_fields(value):
    """The name=value pairs of a Digest credentials line, quotes taken off."""
    fields, rest = {}, value
    while rest:
        name, _, rest = rest.strip().partition("=")
        if rest.startswith('"'):
            text, _, rest = rest[1:].partition('"')
        else:
            text, _, rest = rest.partition(",")
            text = text.strip()
        fields[name.strip().lower()] = text
        rest = rest.lstrip().removeprefix(",")
    return fields


class _Proxy(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, scheme, refusal=b""):
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        self.scheme = scheme
        # The refusal's body, sent in chunks with REFUSAL_TRAILER after it
        # when not empty.
        self.refusal = refusal
        self.nonce = secrets.token_hex(16)
        self.seen = []  # (method, target, whether the login was right)

    def challenge(self):
        if self.scheme == "Basic":
            return f'Basic realm="{REALM}"'
        return f'Digest realm="{REALM}", qop="auth", nonce="{self.nonce}", algorithm=MD5'

    def accepts(self, method, target, credentials):
        scheme, _, value = (credentials or "").partition(" ")
        if scheme.lower() != self.scheme.lower():
            return False
        if self.scheme == "Basic":
            return value.strip() == base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        f = _digest_fields(value)
        if (f.get("username"), f.get("realm"), f.get("nonce")) != (USER, REALM, self.nonce):
            return False
        # The request's target as sent; libcurl, like many clients, names
        # only its path and query there.
        url = urllib.parse.urlsplit(target)
        if f.get("uri") not in (target, url.path + (f"?{url.query}" if url.query else "")):
            return False
        if f.get("qop") != "auth" or f.get("algorithm", "MD5").upper() != "MD5":
            return False
        a1 = _md5(f"{USER}:{REALM}:{PASSWORD}")
        a2 = _md5(f"{method}:{f['uri']}")
        want = _md5(f"{a1}:{self.nonce}:{f.get('nc')}:{f.get('cnonce')}:auth:{a2}")
        return secrets.compare_digest(f.get("response", ""), want)


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def _relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        proxy = self.server
        right = proxy.accepts(self.command, self.path, self.headers.get("Proxy-Authorization"))
        proxy.seen.append((self.command, self.path, right))
        if not right:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", proxy.challenge())
            if not proxy.refusal:
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n%s\r\n\r\n" % (len(proxy.refusal), proxy.refusal, REFUSAL_TRAILER))
            return
        url = urllib.parse.urlsplit(self.path)
        upstream = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        try:
            headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
            upstream.request(self.command, url.path + (f"?{url.query}" if url.query else ""), body, headers)
            answer = upstream.getresponse()
            data = answer.read()
        finally:
            upstream.close()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in HOP_HEADERS:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _relay


@contextlib.contextmanager
def _serving(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()


@pytest.fixture(params=["Basic", "Digest"])
def proxy(request):
    if WINDOWS and request.param == "Digest":
        # libcurl on Windows answers Digest through SSPI, and wine's secur32
        # has no Digest package; docs/windows.md lists it to check on Windows.
        pytest.skip("Digest through SSPI: wine has no Digest package")
    with _serving(_Proxy(request.param)) as server:
        yield server


def _through(proxy):
    login = f"{urllib.parse.quote(USER)}:{urllib.parse.quote(PASSWORD)}"
    return {"http_proxy": f"http://{login}@127.0.0.1:{proxy.server_address[1]}"}


def test_read_and_write_through_a_proxy_that_wants_a_login(service, korvane, proxy, tmp_path):
    service.route("GET", "/api/works/w1x", json={"ok": True})
    service.session(csrf="tok")
    service.route("POST", "/api/x", json={"done": 1})
    body = tmp_path / "body.json"
    body.write_text('{"a": 1}')

    assert korvane("read", "w1x", env=_through(proxy)) == (0, b'{\n  "ok": true\n}\n', b"")
    assert korvane("api", "POST", "/api/x", "--file", str(body), env=_through(proxy)) == (
        0, b'{\n  "done": 1\n}\n', b"")

    # The service had each request once, the write with its body.
    assert service.calls() == ["GET /api/works/w1x", "GET /api/session", "POST /api/x"]
    assert json.loads(service.requests[2].body) == {"a": 1}
    # Every request reached the service with the right login, and the proxy
    # turned nothing else away than what came before its challenge.
    let_through = [(method, target) for method, target, right in proxy.seen if right]
    assert let_through == [(r.method, service.url(r.target)) for r in service.requests]
    assert all(right or (method, target) in let_through for method, target, right in proxy.seen)


def test_a_wrong_login_is_the_proxys_refusal(service, korvane, proxy):
    service.route("GET", "/api/works/w1x", json={"ok": True})
    env = {"http_proxy": f"http://{USER}:wrong@127.0.0.1:{proxy.server_address[1]}"}
    code, out, err = korvane("read", "w1x", env=env)
    assert (code, out, json.loads(err).get("status")) == (1, b"", 407)
    assert service.calls() == []


def test_a_trailer_of_the_proxys_refusal_is_no_answer(service, korvane):
    service.route("GET", "/api/works/w1x", json={"ok": True})
    with _serving(_Proxy("Basic", refusal=b'{"from": "the proxy"}')) as proxy:
        # The refusal that asks for the login, body and trailer, is passed
        # by; the service's answer counts.
        assert korvane("read", "w1x", env=_through(proxy)) == (0, b'{\n  "ok": true\n}\n', b"")
        env = {"http_proxy": f"http://{USER}:wrong@127.0.0.1:{proxy.server_address[1]}"}
        code, out, err = korvane("read", "w1x", env=env)
    assert (code, out) == (1, b""), out
    assert json.loads(err).get("status") == 407
    assert service.calls() == ["GET /api/works/w1x"]
