"""korvane through a forward proxy that wants a login, named the way
libcurl reads it: http_proxy=http://USER:PASSWORD@127.0.0.1:PORT. The proxy
here asks for Basic, for Digest (RFC 7616: MD5, qop "auth"), or for
Negotiate and Basic at once as directory-backed company proxies do; it
forwards what carries the right login to the fake service, opens tunnels
(CONNECT) for https origins, may itself be reached over TLS, and keeps what
it saw."""

import base64
import hashlib
import http.client
import http.server
import json
import secrets
import select
import socket
import ssl
import subprocess
import threading
import urllib.parse

import pytest

from conftest import WINDOWS

USER, PASSWORD, REALM = "ada", "s3cret pw", "korvane proxy"
# Not forwarded: they are the proxy's, or say how this one hop is framed.
# A trailer line that looks like the start of an answer's head: it must be
# read as a trailer all the same.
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

    def __init__(self, scheme, tls=None, refusal=b""):
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        # The body of a refused login, sent in chunks with REFUSAL_TRAILER
        # after it when not empty.
        self.refusal = refusal
        # "Negotiate, Basic" offers both, Negotiate first, and takes Basic.
        self.scheme = scheme.rpartition(" ")[2]
        self.offers = scheme.split(", ")
        self.nonce = secrets.token_hex(16)
        self.seen = []  # (method, target, whether the login was right)
        self.tunnel_status = 200  # what a CONNECT with the right login gets
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)
        # Schannel refuses a certificate for an IP address when given a CA
        # file; the name works.
        host = "localhost" if tls and WINDOWS else "127.0.0.1"
        self.origin = f"{'https' if tls else 'http'}://{host}:{self.server_address[1]}"

    def challenges(self):
        for scheme in self.offers:
            if scheme == "Basic":
                yield f'Basic realm="{REALM}"'
            elif scheme == "Digest":
                yield f'Digest realm="{REALM}", qop="auth", nonce="{self.nonce}", algorithm=MD5'
            else:
                yield scheme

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

    def _refuse(self, status):
        self.send_response(status)
        if status == 407:
            for challenge in self.server.challenges():
                self.send_header("Proxy-Authenticate", challenge)
        refusal = self.server.refusal if status == 407 else b""
        if not refusal:
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"%x\r\n%s\r\n0\r\n%s\r\n\r\n" % (len(refusal), refusal, REFUSAL_TRAILER))

    def _let_through(self):
        proxy = self.server
        right = proxy.accepts(self.command, self.path, self.headers.get("Proxy-Authorization"))
        proxy.seen.append((self.command, self.path, right))
        if not right:
            self._refuse(407)
        return right

    def do_CONNECT(self):
        if not self._let_through():
            return
        if self.server.tunnel_status != 200:
            self._refuse(self.server.tunnel_status)
            return
        host, _, port = self.path.rpartition(":")
        upstream = socket.create_connection((host, int(port)), timeout=30)
        self.send_response(200)
        self.end_headers()
        self.close_connection = True
        ends = [self.connection, upstream]
        try:
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()

    def _relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if not self._let_through():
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


@pytest.fixture(params=["Basic", "Digest", "Negotiate, Basic"])
def proxy(request):
    if WINDOWS and request.param == "Digest":
        # libcurl on Windows answers Digest through SSPI, and wine's secur32
        # has no Digest package; docs/windows.md lists it to check on Windows.
        pytest.skip("Digest through SSPI: wine has no Digest package")
    server = _Proxy(request.param)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def _through(proxy, variable="http_proxy", password=PASSWORD):
    login = f"{urllib.parse.quote(USER)}:{urllib.parse.quote(password)}"
    scheme, _, place = proxy.origin.partition("://")
    return {variable: f"{scheme}://{login}@{place}"}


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


@pytest.fixture
def start_proxy():
    """Starts proxies for one test: start_proxy(scheme, tls=None)."""
    started = []

    def start(scheme, tls=None):
        server = _Proxy(scheme, tls)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        started.append(server)
        return server

    yield start
    for server in started:
        server.shutdown()
        server.server_close()


# How korvane tells a refused login: the proxy, where it is, and where the
# login came from; status 407 whether the request was forwarded or tunnelled.
def _refused(proxy, variable, given):
    if given:
        return f"Proxy at {proxy.origin} refused the login given in {variable}"
    if WINDOWS:  # SSPI: no login in the URL means the user's own
        return f"Proxy at {proxy.origin} refused your Windows login ({variable} gives none)"
    return (f"Proxy at {proxy.origin} asks for a login, which {variable} does not give "
            "(scheme://USER:PASSWORD@HOST:PORT)")


@pytest.mark.parametrize("way", ["forwarded", "tunnelled"])
@pytest.mark.parametrize("login", ["wrong", "none"])
def test_a_refused_login_is_said_plainly(run, service, tls_service, start_proxy, way, login):
    proxy = start_proxy("Basic")
    target = service if way == "forwarded" else tls_service
    variable = "http_proxy" if way == "forwarded" else "https_proxy"
    env = _through(proxy, variable, "wrong") if login == "wrong" else {variable: proxy.origin}
    target.route("GET", "/api/works/w1x", json={"ok": True})
    code, out, err = run.against(target)("read", "w1x", env=env)
    assert (code, out) == (1, b"")
    assert json.loads(err) == {"error": _refused(proxy, variable, login == "wrong"), "status": 407}
    assert target.calls() == []


def test_a_trailer_of_the_proxys_refusal_is_no_answer(run, service, start_proxy):
    service.route("GET", "/api/works/w1x", json={"ok": True})
    proxy = start_proxy("Basic")
    proxy.refusal = b'{"from": "the proxy"}'
    # The refusal that asks for the login, body and trailer, is passed by;
    # the service's answer counts.
    korvane = run.against(service)
    assert korvane("read", "w1x", env=_through(proxy)) == (0, b'{\n  "ok": true\n}\n', b"")
    code, out, err = korvane("read", "w1x", env=_through(proxy, password="wrong"))
    assert (code, out) == (1, b""), out
    assert json.loads(err).get("status") == 407
    assert service.calls() == ["GET /api/works/w1x"]


def test_a_refused_tunnel_has_the_same_shape(run, tls_service, start_proxy):
    proxy = start_proxy("Basic")
    proxy.tunnel_status = 503
    tls_service.route("GET", "/api/works/w1x", json={"ok": True})
    code, out, err = run.against(tls_service)("read", "w1x", env=_through(proxy, "https_proxy"))
    assert (code, out) == (1, b"")
    assert json.loads(err) == {"error": f"Proxy at {proxy.origin} would not connect to the service: HTTP 503",
                               "status": 503}
    assert tls_service.calls() == []


def test_through_a_tunnel_with_a_login(run, tls_service, start_proxy):
    # Negotiate offered first: with a login in the URL korvane answers Basic.
    proxy = start_proxy("Negotiate, Basic")
    tls_service.route("GET", "/api/works/w1x", json={"ok": True})
    assert run.against(tls_service)("read", "w1x", env=_through(proxy, "https_proxy")) == (
        0, b'{\n  "ok": true\n}\n', b"")
    assert tls_service.calls() == ["GET /api/works/w1x"]


@pytest.mark.parametrize("trusted", [True, False], ids=["its CA in SSL_CERT_FILE", "unknown CA"])
def test_a_proxy_reached_over_tls_is_trusted_like_the_service(run, service, tls_certificate, start_proxy,
                                                               tmp_path, trusted):
    proxy = start_proxy("Basic", tls=tls_certificate)
    service.route("GET", "/api/works/w1x", json={"ok": True})
    if trusted:
        ca = tls_certificate[0]
    else:  # a CA of its own, which never signed the proxy's certificate
        ca = tmp_path / "other.pem"
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                               "-subj", "/CN=other", "-keyout", str(tmp_path / "other.key"), "-out", str(ca)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert made.returncode == 0, made.stderr
    env = {**_through(proxy), "SSL_CERT_FILE": str(ca)}
    code, out, err = run.against(service)("read", "w1x", env=env)
    if trusted:
        assert (code, out, err) == (0, b'{\n  "ok": true\n}\n', b"")
        assert service.calls() == ["GET /api/works/w1x"]
        return
    assert (code, out) == (1, b"")
    message = json.loads(err)["error"]
    # The proxy's certificate was refused: the message names the proxy, not
    # the service, and says why in the TLS library's words.
    why = "schannel: CertGetCertificateChain trust error" if WINDOWS else "SSL certificate problem"
    assert message.startswith(f"Proxy at {proxy.origin}: {why}"), message
    assert service.calls() == []
