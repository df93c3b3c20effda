"""Fixtures for korvane's end-to-end tests: they run the real binary."""

import hashlib
import json
import os
import pathlib
import subprocess

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
KORVANE_BIN = os.environ.get("KORVANE_BIN") or str(TESTS.parent / "build" / "korvane")
DEFAULT_ORIGIN = os.environ.get("KORVANE_DEFAULT_ORIGIN") or "https://korvane.example"
DATA = TESTS / "data"

# Variables that choose korvane's origin or session directory; a test that
# wants one sets it explicitly.
_LOCATION_VARIABLES = ("KORVANE_URL", "KORVANE_CONFIG", "XDG_CONFIG_HOME", "HOME")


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

    def environment(self, env=None):
        base = {k: v for k, v in os.environ.items() if k not in _LOCATION_VARIABLES}
        base["KORVANE_CONFIG"] = str(self.config)
        base["HOME"] = str(self.home)
        for name, value in (env or {}).items():
            if value is None:
                base.pop(name, None)
            else:
                base[name] = value
        return base

    def session_path(self, origin=DEFAULT_ORIGIN):
        return self.config / session_name(origin)

    def __call__(self, *args, env=None, input=None, cwd=None, stdout=subprocess.PIPE):
        completed = subprocess.run(
            [KORVANE_BIN, *args],
            env=self.environment(env),
            input=input,
            stdin=subprocess.DEVNULL if input is None else None,
            stdout=stdout,
            stderr=subprocess.PIPE,
            cwd=cwd,
            timeout=30,
        )
        return completed.returncode, completed.stdout or b"", completed.stderr


@pytest.fixture
def run(tmp_path):
    """A Korvane runner with its own session directory and home."""
    return Korvane(tmp_path)


@pytest.fixture(scope="session")
def help_text():
    return (DATA / "help.txt").read_bytes()
