"""End-to-end tests of a large body's question (Expect: 100-continue): from
1 MiB on, korvane asks before it sends the body, so that a refusal that needs
no body (no login, a proxy's limit on sizes) ends the exchange before any of
the body went out, with the service's own error; a server or proxy that never
answers the question gets the body after a short wait; and the body goes out
at most once."""

import os
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time
import types

import pytest

from conftest import assert_success

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "sandbox"))
from harness import Sandbox  # noqa: E402

MiB = 1024 * 1024
# More than a request's head, far less than the sockets' buffers: the most
# that may pass when none of the body went out.
HEAD_AT_MOST = 16 * 1024
# Far more than the sockets' buffers hold while nobody reads: a body that
# went out is one the other end took in.
PACKAGE = os.urandom(8_000_000)
ANSWER = {"work_id": "w1x", "version": 1}
ANSWER_OUT = b'{\n  "version": 1,\n  "work_id": "w1x"\n}\n'


# How long korvane waits for the go-ahead before it sends the body anyway.
GO_AHEAD_WAIT = 1.0


def upload(korvane, tmp_path, package=PACKAGE):
    (tmp_path / "work.zip").write_bytes(package)
    return korvane("upload", "work.zip", cwd=tmp_path)


def timed_upload(korvane, tmp_path, package=PACKAGE):
    """upload()'s result, and whether the whole run ended within the wait
    for the go-ahead: only then is it sure that the body was held back for
    the early answer, not sent when the wait ran out on a stalled machine."""
    started = time.monotonic()
    result = upload(korvane, tmp_path, package)
    return result, time.monotonic() - started < GO_AHEAD_WAIT


def at(origin):
    """What `run.against` takes to aim korvane at `origin`."""
    return types.SimpleNamespace(origin=origin, cert_path=None)


class CountingRelay:
    """A TCP relay on 127.0.0.1 to `port` that counts the bytes clients send
    through it (`sent`)."""

    def __init__(self, port):
        self.port_to = port
        self.sent = 0
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.port_to))
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, False), daemon=True).start()

    def _pump(self, source, target, counted):
        try:
            while piece := source.recv(65536):
                if counted:
                    with self._lock:
                        self.sent += len(piece)
                target.sendall(piece)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        # Shut down first: a close alone leaves the accept waiting, and the
        # port listening, for a later test's connections.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()


@pytest.mark.parametrize("status, answer, error", [
    (401, {"json": {"error": "Login required"}}, "Login required"),
    (403, {"json": {"error": "CSRF check failed"}}, "CSRF check failed"),
    (413, {"body": b"<html><body>413 Request Entity Too Large</body></html>"}, "HTTP 413"),
], ids=["401", "403", "413"])
def test_a_refusal_comes_before_the_body(service, korvane, tmp_path, status, answer, error):
    service.session()
    service.route("POST", "/api/works", status=status, early=True, **answer)
    (code, out, err), within_wait = timed_upload(korvane, tmp_path)
    assert (code, out, err) == (1, b"", b'{"error":"%s","status":%d}\n' % (error.encode(), status))
    # Asked, refused, and no byte of the body came, then or after.
    (_, posted) = service.requests
    assert service.calls() == ["GET /api/session", "POST /api/works"]
    assert posted.header("Expect") == "100-continue"
    assert posted.body == b""
    if within_wait:
        assert posted.unread == 0


@pytest.mark.parametrize("size, asks", [(MiB - 4096, False), (MiB, True)], ids=["under 1 MiB", "1 MiB"])
def test_only_a_large_body_asks(service, korvane, tmp_path, size, asks):
    service.session()
    service.route("POST", "/api/works", status=201, json=ANSWER)
    assert_success(upload(korvane, tmp_path, PACKAGE[:size]), ANSWER_OUT)
    posted = service.requests[-1]
    assert len(posted.body) >= MiB if asks else len(posted.body) < MiB
    assert posted.header("Expect") == ("100-continue" if asks else None)


def test_a_server_that_never_answers_the_question_gets_the_body(service, korvane, tmp_path):
    # It reads the body whenever it comes: korvane sends it after its wait.
    service.sends_continue = False
    service.session()
    service.route("POST", "/api/works", status=201, json=ANSWER)
    assert_success(upload(korvane, tmp_path), ANSWER_OUT)
    assert service.calls() == ["GET /api/session", "POST /api/works"]
    assert PACKAGE in service.requests[-1].body


def test_a_server_that_refuses_the_question_gets_the_request_again_without_it(service, korvane, tmp_path):
    # 417: none of the body went out, so the same request goes again, not
    # asking; the body goes out once.
    service.session()
    service.route("POST", "/api/works", status=417, json={"error": "Expectation Failed"}, early=True, times=1)
    service.route("POST", "/api/works", status=201, json=ANSWER)
    assert_success(upload(korvane, tmp_path), ANSWER_OUT)
    asked, sent = service.requests[1:]
    assert service.calls() == ["GET /api/session", "POST /api/works", "POST /api/works"]
    assert (asked.header("Expect"), asked.body, asked.unread) == ("100-continue", b"", 0)
    assert sent.header("Expect") is None and PACKAGE in sent.body


def test_a_refusal_after_the_body_began_is_the_answer(service, korvane, tmp_path):
    # The server ignored the question, took the body, then refused: that is
    # its answer, and nothing is sent again.
    service.sends_continue = False
    service.session()
    service.route("POST", "/api/works", status=417, json={"error": "Expectation Failed"})
    code, out, err = upload(korvane, tmp_path)
    assert (code, out, err) == (1, b"", b'{"error":"Expectation Failed","status":417}\n')
    assert service.calls() == ["GET /api/session", "POST /api/works"]


# --- the sandbox service --------------------------------------------------

@pytest.fixture(scope="module")
def sandbox(tmp_path_factory):
    with Sandbox(tmp_path_factory.mktemp("sandbox") / "data") as running:
        yield running


@pytest.fixture
def relay_to_sandbox(sandbox):
    relay = CountingRelay(int(sandbox.origin.rsplit(":", 1)[1]))
    yield relay
    relay.close()


def test_sandbox_refuses_an_upload_without_login_before_the_body(run, relay_to_sandbox, tmp_path):
    korvane = run.against(at(f"http://127.0.0.1:{relay_to_sandbox.port}"))
    (code, out, err), within_wait = timed_upload(korvane, tmp_path)
    assert (code, out, err) == (1, b"", b'{"error":"Login required","status":401}\n')
    if within_wait:
        assert relay_to_sandbox.sent < HEAD_AT_MOST


def test_sandbox_takes_a_large_upload_after_saying_go_on(run, sandbox, tmp_path):
    korvane = run.against(at(sandbox.origin))
    code, out, err = korvane("register", "--username", "large-" + os.urandom(4).hex(), "--password-stdin",
                             "--accept-terms", input=b"a long password\n")
    assert code == 0, err
    package = tmp_path / "notes"
    shutil.copytree(pathlib.Path(__file__).resolve().parent.parent / "examples" / "algebra-notes", package)
    (package / "data.bin").write_bytes(os.urandom(2 * MiB))
    code, out, err = korvane("upload", str(package))
    assert (code, err) == (0, b""), err


# --- nginx in front of the fake service -------------------------------------

NGINX_CONF = """daemon off;
master_process off;
pid {place}/nginx.pid;
error_log {place}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {place}/body;
  proxy_temp_path {place}/proxy;
  fastcgi_temp_path {place}/fastcgi;
  uwsgi_temp_path {place}/uwsgi;
  scgi_temp_path {place}/scgi;
  server {{
    listen 127.0.0.1:{port};
    client_max_body_size 2m;
    location / {{ proxy_pass http://127.0.0.1:{service_port}; }}
  }}
}}
"""


def nginx_binary():
    found = shutil.which("nginx") or "/usr/sbin/nginx"
    return found if os.access(found, os.X_OK) else None


@pytest.fixture
def nginx(service, tmp_path):
    """nginx as a user runs it (no master, no global configuration, its own
    folders) on a free loopback port, taking bodies of at most 2 MiB for
    `service`; yields a relay in front of it."""
    binary = nginx_binary()
    if binary is None:
        pytest.skip("nginx is not installed (scripts/setup.sh installs nginx-light)")
    place = tmp_path / "nginx"
    place.mkdir()
    with socket.create_server(("127.0.0.1", 0)) as probe:
        port = probe.getsockname()[1]
    conf = place / "nginx.conf"
    conf.write_text(NGINX_CONF.format(place=place, port=port, service_port=service.port))
    process = subprocess.Popen([binary, "-p", str(place), "-c", str(conf), "-e", str(place / "error.log")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    relay = None
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                log = (place / "error.log").read_text() if (place / "error.log").exists() else ""
                if process.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("nginx did not start: " + log)
                time.sleep(0.05)
        relay = CountingRelay(port)
        yield relay
    finally:
        if relay is not None:
            relay.close()
        process.terminate()
        process.wait(10)


@pytest.mark.parametrize("size, code", [(8_000_000, 413), (1_500_000, 0)], ids=["over its limit", "within it"])
def test_nginx_in_front(service, run, nginx, tmp_path, size, code):
    service.session()
    service.route("POST", "/api/works", status=201, json=ANSWER)
    korvane = run.against(at(f"http://127.0.0.1:{nginx.port}"))
    result, within_wait = timed_upload(korvane, tmp_path, PACKAGE[:size])
    if code == 0:
        # nginx said go on, took the body and passed it on whole.
        assert_success(result, ANSWER_OUT)
        assert PACKAGE[:size] in service.requests[-1].body
        return
    # nginx's own refusal, an HTML page, before the body went out.
    assert result == (1, b"", b'{"error":"HTTP 413","status":413}\n')
    assert service.calls() == ["GET /api/session"]
    if within_wait:
        assert nginx.sent < HEAD_AT_MOST
