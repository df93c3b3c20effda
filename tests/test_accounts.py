"""End-to-end tests of the account commands: login, register, logout and
whoami, with piped input and at a real pseudo-terminal."""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import termios
import time

import pytest

from conftest import KORVANE_BIN, WINDOWS, Screen, assert_error, assert_success, error_line, needs_pty, needs_signals

NEEDS_TERMINAL = "Password needs a terminal; use --password-stdin for explicit automated input"
AUTOMATED_REGISTRATION = "Automated registration requires --accept-terms after reviewing /privacy and /terms"
PASSWORDS_DIFFER = "Passwords do not match"
CANCELLED = "Registration cancelled"
NOT_JSON = "Server response is not JSON"
WAIT = 30  # seconds; only a guard against a hanging run


def indented(value):
    """korvane's standard output for the answer `value`."""
    text = json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False)
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return (text + "\n").encode()


def credentials(username, password):
    return json.dumps({"password": password, "username": username}, separators=(",", ":")).encode()


def registration(username, password, display_name):
    members = {"accept_terms": True, "display_name": display_name, "password": password,
               "username": username}
    return json.dumps(members, separators=(",", ":")).encode()


def error_message(result):
    """The message of the one error object a failed run wrote."""
    code, out, err = result
    assert (code, out) == (1, b"")
    assert err.endswith(b"}\n") and err.count(b"\n") == 1
    error = json.loads(err)
    assert list(error) == ["error"]
    return error["error"]


def script_login(service, **answer):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/login", **answer)


# --- login with piped input ---------------------------------------------------


@pytest.mark.parametrize(
    "args, typed, prompts, username, password",
    [
        ([], b"alice\r\n  s3cret  \n", b"Username: ", "alice", "s3cret"),
        ([], "\u3000alice\u2003\n\t s3cret\u00a0\n".encode(), b"Username: ", "alice", "s3cret"),
        (["--username", "bob"], b"  s3cret  \n", b"", "bob", "s3cret"),
        ([], b"", b"Username: ", "", ""),
        ([], b"alice", b"Username: ", "alice", ""),
    ],
    ids=["crlf-and-blanks", "unicode-white-space", "username-option", "no-input", "no-password-line"],
)
def test_login_reads_piped_lines(service, korvane, args, typed, prompts, username, password):
    script_login(service, json={"user": username})
    code, out, err = korvane("login", "--password-stdin", *args, input=typed)
    assert (code, out, err) == (0, indented({"user": username}), prompts)
    assert service.calls() == ["GET /api/session", "POST /api/auth/login"]
    login = service.requests[1]
    assert login.body == credentials(username, password)
    assert login.header("X-CSRF-Token") == "tok"


@pytest.mark.parametrize("stdin", ["file", "pipe"])
def test_login_password_needs_terminal(service, korvane, tmp_path, stdin):
    script_login(service, json={})
    typed = b"alice\npw\n"
    if stdin == "pipe":
        result = korvane("login", input=typed)
    else:
        path = tmp_path / "typed"
        path.write_bytes(typed)
        with open(path, "rb") as file:
            done = subprocess.run([KORVANE_BIN, "login"], env=korvane.environment(), stdin=file,
                                  capture_output=True, timeout=WAIT)
        result = (done.returncode, done.stdout, done.stderr)
    assert result == (1, b"", b"Username: " + error_line(NEEDS_TERMINAL))
    assert service.requests == []


@pytest.mark.parametrize("command", ["login", "whoami"])
def test_positional_argument_refused_before_anything(service, korvane, command):
    service.session(csrf="tok")
    result = korvane(command, "extra", input=b"alice\npw\n")
    assert_error(result, f"{command} expects 0 positional argument(s); see korvane --help")
    assert service.requests == []


ANSWERS = [
    ({"user": "alice", "csrf": "x", "id": 7}, {"id": 7, "user": "alice"}),
    ({"csrf": "x"}, {}),
    ({"nested": {"csrf": "kept"}, "note": "<b>&"}, {"nested": {"csrf": "kept"}, "note": "<b>&"}),
    (None, None),
]
ANSWER_IDS = ["object", "only-csrf", "inner-csrf-and-markup", "null"]


@pytest.mark.parametrize("answer, shown", ANSWERS, ids=ANSWER_IDS)
def test_login_prints_answer_without_csrf(service, korvane, answer, shown):
    script_login(service, json=answer)
    result = korvane("login", "--username", "alice", "--password-stdin", input=b"pw\n")
    assert_success(result, indented(shown))


@pytest.mark.parametrize("answer, shown", ANSWERS, ids=ANSWER_IDS)
def test_whoami_prints_session_without_csrf(service, korvane, answer, shown):
    service.route("GET", "/api/session", json=answer)
    assert_success(korvane("whoami"), indented(shown))
    assert service.calls() == ["GET /api/session"]


@pytest.mark.parametrize(
    "answer",
    [{"body": b""}, {"json": [1]}, {"json": "text"}],
    ids=["empty", "array", "string"],
)
def test_login_answer_must_be_object_or_null(service, korvane, answer):
    script_login(service, **answer)
    result = korvane("login", "--username", "alice", "--password-stdin", input=b"pw\n")
    # The JSON reader names the problem itself.
    assert error_message(result) != NOT_JSON


def test_login_refused(service, korvane):
    script_login(service, status=401, json={"error": "Bad credentials"})
    result = korvane("login", "--username", "alice", "--password-stdin", input=b"pw\n")
    assert result == (1, b"", b'{"error":"Bad credentials","status":401}\n')


def test_login_cookie_serves_later_runs(service, korvane):
    script_login(service, json={"user": "alice"},
                 headers=[("Set-Cookie", "korvane_session=abc; Path=/; HttpOnly")])
    assert korvane("login", "--username", "alice", "--password-stdin", input=b"pw\n")[0] == 0
    assert service.requests[0].header("Cookie") is None
    assert korvane("whoami")[0] == 0
    assert service.calls()[-1] == "GET /api/session"
    assert service.requests[-1].header("Cookie") == "korvane_session=abc"


# --- register with piped input ------------------------------------------------


def test_automated_registration_needs_accept_terms(service, korvane):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/register", json={})
    result = korvane("register", "--password-stdin", input=b"bob\npw\n")
    assert result == (1, b"", b"Username: " + error_line(AUTOMATED_REGISTRATION))
    assert service.requests == []


@pytest.mark.parametrize(
    "args, display_name",
    [([], "bob"), (["--display-name", "Bob B"], "Bob B"), (["--display-name="], "bob")],
    ids=["default", "given", "empty"],
)
def test_automated_registration(service, korvane, args, display_name):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/register", json={"id": 3})
    result = korvane("register", "--password-stdin", "--accept-terms", *args, input=b"bob\npw\n")
    assert result == (0, indented({"id": 3}), b"Username: ")
    assert service.calls() == ["GET /api/session", "POST /api/auth/register"]
    assert service.requests[1].body == registration("bob", "pw", display_name)
    assert service.requests[1].header("X-CSRF-Token") == "tok"


# --- logout -------------------------------------------------------------------


def test_logout_prints_answer_as_received(service, korvane):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/logout", json={"ok": True, "csrf": "x"})
    assert_success(korvane("logout"), indented({"csrf": "x", "ok": True}))
    assert service.calls() == ["GET /api/session", "POST /api/auth/logout"]
    logout = service.requests[1]
    assert logout.header("X-CSRF-Token") == "tok"
    assert (logout.body, logout.header("Content-Length")) == (b"", "0")


def test_logout_empty_answer(service, korvane):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/logout", body=b"")
    assert_error(korvane("logout"), NOT_JSON)


# --- at a terminal --------------------------------------------------------------


def _take_terminal():
    """In the child: standard input (the pty's slave) becomes the
    controlling terminal of the new session."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """korvane running on a pseudo-terminal; the test types on the master."""

    def __init__(self, korvane, url, *args):
        self.master, self.slave = os.openpty()
        self.process = subprocess.Popen(
            [KORVANE_BIN, "--url", url, *args],
            env=korvane.environment(),
            stdin=self.slave, stdout=self.slave, stderr=self.slave,
            start_new_session=True, preexec_fn=_take_terminal,
        )
        self.seen = b""
        self.position = 0
        self.settings = None

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"korvane is stuck; the terminal shows {self.seen!r}")
        ready, _, _ = select.select([self.master], [], [], left)
        if not ready:
            return b""
        try:
            return os.read(self.master, 4096)
        except OSError:  # EIO: every slave is closed and the output is drained
            return None

    def expect(self, text):
        """Waits until `text` appears after what was expected before."""
        deadline = time.monotonic() + WAIT
        while self.seen.find(text, self.position) < 0:
            if self.process.poll() is not None and not select.select([self.master], [], [], 0)[0]:
                raise AssertionError(f"korvane ended waiting for {text!r}; terminal: {self.seen!r}")
            self.seen += self._read(deadline) or b""
        self.position = self.seen.find(text, self.position) + len(text)

    def echo(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_for_hidden_input(self):
        """Waits until korvane has turned echo off for the password."""
        deadline = time.monotonic() + WAIT
        while self.echo():
            assert self.process.poll() is None, self.seen
            assert time.monotonic() < deadline, f"echo stays on; terminal: {self.seen!r}"
            time.sleep(0.01)

    def type(self, text):
        os.write(self.master, text)

    def finish(self):
        """Waits for the end; returns the returncode and the whole terminal
        output with line ends as korvane wrote them."""
        code = self.process.wait(timeout=WAIT)
        self.settings = termios.tcgetattr(self.slave)
        os.close(self.slave)
        deadline = time.monotonic() + WAIT
        while (piece := self._read(deadline)) is not None:
            self.seen += piece
        os.close(self.master)
        return code, self.seen.replace(b"\r\n", b"\n")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


@pytest.fixture
def terminal(korvane, service):
    opened = []

    def start(*args, url=None):
        opened.append(Terminal(korvane, url or service.origin, *args))
        return opened[-1]

    yield start
    for each in opened:
        each.close()


@needs_pty
def test_login_at_terminal_hides_password(service, terminal):
    script_login(service, json={"user": "alice", "csrf": "x"})
    term = terminal("login")
    term.expect(b"Username: ")
    term.type(b"alice\n")
    term.expect(b"Unique password: ")
    term.wait_for_hidden_input()
    term.type(b" pw \n")
    code, seen = term.finish()
    # The name is echoed, the password is not; korvane ends the prompt's line.
    assert (code, seen) == (0, b"Username: alice\nUnique password: \n" + indented({"user": "alice"}))
    assert service.requests[-1].body == credentials("alice", " pw ")
    assert term.settings[3] & termios.ECHO


@pytest.mark.parametrize(
    "args, url_tail, again, terms, failure",
    [
        ([], "", "pw", "yes", None),
        ([], "/", "pw", "YES", None),
        ([], "", "pw", " Yes ", None),
        ([], "", "pw", "y", CANCELLED),
        ([], "", "pw", "no", CANCELLED),
        ([], "", "pw", "", CANCELLED),
        ([], "", "other", None, PASSWORDS_DIFFER),
        (["--accept-terms"], "", "pw", None, None),
    ],
    ids=["yes", "upper-yes-origin-with-slash", "padded-yes", "y", "no", "empty",
         "passwords-differ", "accept-terms-option"],
)
@needs_pty
def test_register_at_terminal(service, terminal, args, url_tail, again, terms, failure):
    service.session(csrf="tok")
    service.route("POST", "/api/auth/register", json={"id": 3, "csrf": "x"})
    term = terminal("register", *args, url=service.origin + url_tail)
    term.expect(b"Username: ")
    term.type(b"bob\n")
    for typed in ("pw", again):
        term.expect(b"Unique password: ")
        term.wait_for_hidden_input()
        term.type(typed.encode() + b"\n")
    expected = b"Username: bob\n" + b"Unique password: \n" * 2
    if terms is not None:
        prompt = f"Read {service.origin}/terms and /privacy. Accept? [yes/no] ".encode()
        term.expect(prompt)
        term.type(terms.encode() + b"\n")
        expected += prompt + terms.encode() + b"\n"
    code, seen = term.finish()
    if failure is None:
        assert (code, seen) == (0, expected + indented({"id": 3}))
        assert service.requests[-1].body == registration("bob", "pw", "bob")
    else:
        assert (code, seen) == (1, expected + error_line(failure))
        assert service.requests == []


@pytest.mark.parametrize(
    "how, signum",
    [("ctrl-c", signal.SIGINT), ("kill", signal.SIGINT), ("kill", signal.SIGTERM)],
    ids=["ctrl-c", "kill-sigint", "kill-sigterm"],
)
@needs_pty
@needs_signals
def test_signal_during_password_restores_echo(service, terminal, how, signum):
    script_login(service, json={})
    term = terminal("login")
    term.expect(b"Username: ")
    term.type(b"alice\n")
    term.expect(b"Unique password: ")
    term.wait_for_hidden_input()
    if how == "ctrl-c":
        term.type(b"\x03")
    else:
        os.kill(term.process.pid, signum)
    code, _ = term.finish()
    assert code == -signum
    assert term.settings[3] & termios.ECHO
    assert service.requests == []


# --- at a Windows console ---------------------------------------------------------
# wine rewrites what a console program writes to a pseudo-terminal, so the
# console of korvane.exe is read off a tmux screen instead (conftest.Screen).


@pytest.mark.skipif(not WINDOWS, reason="the Windows console; the pty tests above cover POSIX terminals")
@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_login_at_windows_console_hides_password(service, korvane, tmp_path):
    script_login(service, json={"user": "alice", "csrf": "x"})
    screen = Screen(korvane, tmp_path, "--url", service.origin, "login")
    try:
        screen.expect("Username:")
        screen.type("alice")
        screen.expect("Unique password:")
        screen.type(" pw é ")
        code, shown = screen.finish()
    finally:
        screen.close()
    # The name is echoed, the password is not, and the prompt's line ends.
    assert code == 0, shown
    assert shown.startswith("Username: alice\nUnique password:\n{"), shown
    assert "pw" not in shown
    # Typed as UTF-16 at the console, sent as UTF-8.
    assert json.loads(service.requests[-1].body) == {"password": " pw é ", "username": "alice"}
