"""End-to-end tests of an interrupt during a write. Once all of the request
has gone out, the service may carry it out whatever becomes of korvane: an
interrupt then writes the error object that says so before the signal ends
korvane. Before that, nothing was sent that the service could act on, and
the interrupt ends korvane silently, as ever."""

import os
import signal
import subprocess
import time

import pytest

from conftest import KORVANE_BIN, error_line, needs_signals

# More than the sockets' buffers hold while the service reads nothing: a
# body the service has not read cannot all have gone out.
PACKAGE = os.urandom(8_000_000)
MAY_HAVE_RECEIVED = ("the service may have received it, so look (for example with korvane my-works) "
                     "before sending it again")


def notice(service, target):
    return error_line(f'Post "{service.url(target)}": interrupted after all of the request was sent; '
                      + MAY_HAVE_RECEIVED)


def upload(tmp_path):
    (tmp_path / "work.zip").write_bytes(PACKAGE)
    return ["upload", "work.zip"], "/api/works"


def comment(tmp_path):
    (tmp_path / "comment.json").write_bytes(b'{"text":"hi"}')
    return ["comment", "w1x", "--version", "1", "--file", "comment.json"], "/api/works/w1x/comments"


def logout(tmp_path):
    return ["logout"], "/api/auth/logout"


# (write, how the service takes it, signal, whether the notice is written):
# `unread` holds the body back, `silent` takes all of it and never answers.
CASES = [
    ("upload", "unread", signal.SIGINT, False),
    ("upload", "silent", signal.SIGINT, True),
    ("upload", "silent", signal.SIGTERM, True),
    ("upload", "silent", signal.SIGHUP, True),
    ("comment", "silent", signal.SIGINT, True),
    ("logout", "silent", signal.SIGINT, True),
]
WRITES = {"upload": upload, "comment": comment, "logout": logout}


@needs_signals
@pytest.mark.parametrize("write, taken, sig, says", CASES,
                         ids=[f"{w}, {t}, {s.name}" for w, t, s, _ in CASES])
def test_interrupt_during_a_write(service, korvane, tmp_path, write, taken, sig, says):
    args, target = WRITES[write](tmp_path)
    service.session()
    service.route("POST", target, **{taken: True})
    process = subprocess.Popen([KORVANE_BIN, *args], env=korvane.environment(), cwd=tmp_path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The service has the request's head (unread) or all of it (silent).
        deadline = time.monotonic() + 30
        while f"POST {target}" not in service.calls():
            assert process.poll() is None and time.monotonic() < deadline, process.communicate()
            time.sleep(0.01)
        process.send_signal(sig)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    assert (process.returncode, out, err) == (-sig, b"", notice(service, target) if says else b"")
