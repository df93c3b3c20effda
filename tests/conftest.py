"""Fixtures for korvane's end-to-end tests: they run the real binary.

`run` runs korvane with a private session directory and home. To run it
against the fake service (tests/fake_service.py), script the service and use
`korvane`, a runner bound to `service`:

    def test_read(service, korvane):
        service.route("GET", "/api/works/w1x", json={...})
        code, out, err = korvane("read", "w1x")
        assert service.calls() == ["GET /api/works/w1x"]

`run.against(service)` gives the same for any service, e.g. `tls_service`:
the runner sets KORVANE_URL to the service's origin (an explicit --url still
wins) and, for TLS, SSL_CERT_FILE to its certificate. Both runners share the
session directory, and `session_path()` defaults to the runner's origin.
"""

import copy
import hashlib
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import time

import pytest

from fake_service import FakeService

TESTS = pathlib.Path(__file__).resolve().parent
KORVANE_BIN = os.environ.get("KORVANE_BIN") or str(TESTS.parent / "build" / "korvane")
# The origin the build names when neither --url nor KORVANE_URL does: none
# unless the build was told one.
DEFAULT_ORIGIN = os.environ.get("KORVANE_DEFAULT_ORIGIN", "")
DATA = TESTS / "data"

# The system korvane was built for: "linux", "linux-static" for the portable
# executable (scripts/portable.sh sets KORVANE_TARGET; on arm64 it runs
# under qemu through a wrapper), or "windows" for korvane.exe run under wine
# through a wrapper (scripts/windows.sh sets KORVANE_TARGET).
TARGET = os.environ.get("KORVANE_TARGET") or (
    "windows" if KORVANE_BIN.endswith((".exe", "-wine")) else
    "linux-static" if KORVANE_BIN.endswith("-qemu") else "linux")
WINDOWS = TARGET == "windows"
STATIC = TARGET == "linux-static"
# The version line's system and processor words for the target.
SYSTEM_WORD = "windows" if WINDOWS else "linux"
PROCESSOR_WORD = os.environ.get("KORVANE_ARCH") or (
    "arm64" if KORVANE_BIN.endswith("-qemu") else "amd64")
# What runs a program built for the target on this machine: nothing, or
# qemu for arm64.
EMULATOR = ["qemu-aarch64-static"] if PROCESSOR_WORD == "arm64" else []
# Threads the emulator runs of its own beside korvane's (qemu's RCU thread).
EMULATOR_THREADS = 1 if EMULATOR else 0
# How much longer a run may take under the emulator before a guard against
# a hanging run gives up on it.
SLOWDOWN = 5 if EMULATOR else 1


def not_on_windows(reason):
    """Marks a test of something Windows has not, or wine cannot show."""
    return pytest.mark.skipif(WINDOWS, reason=reason)


# The reasons a test does not run against korvane.exe, one each.
needs_modes = not_on_windows("file modes: Windows keeps access lists, not mode bits")
needs_symlinks = not_on_windows("symbolic links: wine makes none on the Linux file system")
needs_fifos = not_on_windows("FIFOs: Windows has none")
needs_signals = not_on_windows("POSIX signals: Windows has none")
needs_dev = not_on_windows("/dev paths: Windows has none")
needs_pty = not_on_windows("a pseudo-terminal: wine rewrites what a console program writes to one")
needs_preload = not_on_windows("LD_PRELOAD shims and resource limits: Linux only")
# A static executable has no loader: LD_PRELOAD puts nothing in front of it.
needs_loader = pytest.mark.skipif(WINDOWS or STATIC, reason="LD_PRELOAD shims: a static executable loads no library")
needs_owners = not_on_windows("file owners and other users: wine maps every file to the one user")
needs_deep_paths = not_on_windows("a tree deeper than a Windows path can name")
needs_xdg = not_on_windows("XDG_CONFIG_HOME and HOME: on Windows the session folder is %APPDATA%'s")


# The separator korvane on the target joins the parts of a local path with.
SEPARATOR = "\\" if WINDOWS else "/"


def joined(root, *names):
    """`root` and `names` as korvane on the target joins them for a message."""
    return SEPARATOR.join([str(root), *names])


def native_path(path):
    """`path`, absolute on this machine, as korvane on the target writes it:
    under wine the Linux root is drive Z:."""
    path = str(path)
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


# Variables that choose korvane's origin or session directory; a test that
# wants one sets it explicitly.
_LOCATION_VARIABLES = ("KORVANE_URL", "KORVANE_CONFIG", "XDG_CONFIG_HOME", "HOME")
# Variables that would change which certificates korvane trusts or send its
# requests elsewhere.
_NETWORK_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy",
                      "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                      "NO_PROXY")


def _sanitized():
    try:
        with open(KORVANE_BIN, "rb") as binary:
            return b"__asan_init" in binary.read()
    except OSError:
        return False


# Built with AddressSanitizer, which owns malloc and multiplies memory use.
SANITIZED = _sanitized()


def session_name(origin):
    """The session file name korvane uses for `origin`."""
    text = origin.rstrip("/")
    return hashlib.sha256(text.encode()).hexdigest()[:20] + ".session.json"


def error_line(message):
    """The bytes korvane writes to standard error for a failure."""
    text = json.dumps({"error": message}, separators=(",", ":"))
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return text.encode() + b"\n"


def assert_error(result, message):
    code, out, err = result
    assert (code, out, err) == (1, b"", error_line(message))


def assert_success(result, expected_stdout):
    code, out, err = result
    assert (code, out, err) == (0, expected_stdout, b"")


class Korvane:
    """Runs korvane with a private session directory and home.

    Calling it runs one command and returns (returncode, stdout, stderr).
    `env` adds to or overrides the clean environment; a value of None removes
    the variable. `input` (bytes) becomes standard input, which is otherwise
    /dev/null. `stdout` replaces the captured standard output with a file or
    descriptor; the returned stdout is then b"".
    """

    def __init__(self, tmp_path):
        self.config = tmp_path / "config"
        self.home = tmp_path / "home"
        self.config.mkdir()
        self.home.mkdir()
        self.origin = DEFAULT_ORIGIN
        self.preset = {}

    def against(self, service):
        """A runner for `service` sharing this one's session directory."""
        bound = copy.copy(self)
        bound.origin = service.origin
        bound.preset = {"KORVANE_URL": service.origin}
        if service.cert_path:
            bound.preset["SSL_CERT_FILE"] = service.cert_path
        return bound

    def environment(self, env=None):
        hidden = _LOCATION_VARIABLES + _NETWORK_VARIABLES
        base = {k: v for k, v in os.environ.items() if k not in hidden}
        base["KORVANE_CONFIG"] = str(self.config)
        base["HOME"] = str(self.home)
        for name, value in {**self.preset, **(env or {})}.items():
            if value is None:
                base.pop(name, None)
            else:
                base[name] = value
        return base

    def session_path(self, origin=None):
        return self.config / session_name(origin or self.origin)

    def __call__(self, *args, env=None, input=None, cwd=None, stdout=subprocess.PIPE):
        completed = subprocess.run(
            [KORVANE_BIN, *args],
            env=self.environment(env),
            input=input,
            stdin=subprocess.DEVNULL if input is None else None,
            stdout=stdout,
            stderr=subprocess.PIPE,
            cwd=cwd,
            timeout=30 * SLOWDOWN,
        )
        return completed.returncode, completed.stdout or b"", completed.stderr


@pytest.fixture
def run(tmp_path):
    """A Korvane runner with its own session directory and home."""
    return Korvane(tmp_path)


@pytest.fixture(scope="session")
def help_text():
    return (DATA / "help.txt").read_bytes()


@pytest.fixture
def service():
    """The fake service over plain HTTP, for this test only."""
    with FakeService() as fake:
        yield fake


@pytest.fixture(scope="session")
def tls_certificate(tmp_path_factory):
    """(certificate, key) paths of a throwaway self-signed certificate for
    127.0.0.1 and localhost."""
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.skip("the openssl command is not installed")
    directory = tmp_path_factory.mktemp("tls")
    cert, key = directory / "cert.pem", directory / "key.pem"
    made = subprocess.run(
        [openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", str(key), "-out", str(cert)],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
    )
    if made.returncode != 0:
        pytest.fail("openssl could not make a certificate: " + made.stderr.decode(errors="replace"))
    return str(cert), str(key)


@pytest.fixture
def tls_service(tls_certificate):
    """The fake service over HTTPS; `tls_service.cert_path` is its certificate."""
    with FakeService(tls=tls_certificate) as fake:
        if WINDOWS:
            # Schannel refuses a certificate for an IP address when given a
            # CA file; the name works.
            fake.origin = fake.origin.replace("127.0.0.1", "localhost")
        yield fake


@pytest.fixture
def korvane(run, service):
    """A korvane runner aimed at `service` (see the module documentation)."""
    return run.against(service)


SCREEN_WAIT = 30  # seconds; only a guard against a hanging run


class Screen:
    """korvane in a detached tmux window, for the Windows console, which wine
    shows a person but rewrites on a pseudo-terminal: the test types with
    send-keys and reads the screen with capture-pane. `cwd` is where it
    runs."""

    def __init__(self, korvane, tmp_path, *args, cwd=None):
        self.name = f"korvane-{os.getpid()}-{time.monotonic_ns()}"
        self.status = tmp_path / "status"
        env = korvane.environment()
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items() if k.isidentifier())
        command = (f"cd {shlex.quote(str(cwd or tmp_path))} && env -i {exports} "
                   f"{shlex.quote(KORVANE_BIN)} {shlex.join(args)}; "
                   f"echo $? > {shlex.quote(str(self.status))}; sleep {SCREEN_WAIT}")
        subprocess.run(["tmux", "new-session", "-d", "-s", self.name, "-x", "150", "-y", "30", command],
                       check=True, timeout=SCREEN_WAIT)

    def screen(self):
        shown = subprocess.run(["tmux", "capture-pane", "-p", "-t", self.name], capture_output=True,
                               timeout=SCREEN_WAIT).stdout.decode(errors="replace")
        return "\n".join(line.rstrip() for line in shown.splitlines()).strip("\n")

    def expect(self, text):
        deadline = time.monotonic() + SCREEN_WAIT
        while text not in self.screen():
            assert time.monotonic() < deadline, f"korvane is stuck; the screen shows {self.screen()!r}"
            time.sleep(0.05)

    def type(self, text):
        subprocess.run(["tmux", "send-keys", "-t", self.name, "-l", text], check=True, timeout=SCREEN_WAIT)
        subprocess.run(["tmux", "send-keys", "-t", self.name, "Enter"], check=True, timeout=SCREEN_WAIT)

    def finish(self):
        deadline = time.monotonic() + SCREEN_WAIT
        while not self.status.exists() or not self.status.read_text().strip():
            assert time.monotonic() < deadline, f"korvane did not end; the screen shows {self.screen()!r}"
            time.sleep(0.05)
        return int(self.status.read_text()), self.screen()

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], capture_output=True, timeout=SCREEN_WAIT)
