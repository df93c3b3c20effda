"""End-to-end tests of the korvane binary: help, version, argument errors,
origin choice, session file location and loading, standard output failures."""

import json
import os
import subprocess

import pytest

from conftest import (DEFAULT_ORIGIN, PROCESSOR_WORD, SYSTEM_WORD, WINDOWS, assert_error, assert_success, joined,
                      needs_dev, needs_xdg, session_name)

VERSION_LINE = f"Korvane CLI 0.3.0 ({SYSTEM_WORD}/{PROCESSOR_WORD})\n".encode()
UNKNOWN_COMMAND = "Unknown command; see korvane --help"
NO_ORIGIN = "No service origin: give --url ORIGIN or set KORVANE_URL"
BAD_ORIGIN = "Use an http(s) origin without credentials, path, query or fragment."
INVALID_SESSION = "Invalid saved session; remove only this CLI's session file and log in again."
NO_CONFIG_HOME = "neither $XDG_CONFIG_HOME nor $HOME are defined"

# A command word korvane will never know: a run that gets past the origin
# and the session file ends with the unknown-command error.
UNKNOWN_WORD = "frobnicate"
ORIGIN = "http://127.0.0.1:9"
# An origin whose session file a run would read, built in or not.
READ_ORIGIN = DEFAULT_ORIGIN or "https://korvane.example"
OLD_NS = 1_000_000_000 * 10**9  # 2001-09-09, a fixed mtime to compare against


def snapshot(*roots):
    """Every file and directory below `roots` with its bytes and mtime."""
    seen = {}
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                st = os.lstat(path)
                data = None if os.path.isdir(path) else open(path, "rb").read()
                seen[path] = (data, st.st_mtime_ns)
    return seen


def plant(path, data=b"not a session"):
    """Writes `data` at `path` (making its directory) with an old mtime."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, ns=(OLD_NS, OLD_NS))
    return path


# --- help and version -------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["help"],
        ["help", "anything", "after", "--url=ftp://bad"],
        ["read", "--help"],
        ["-h"],
        ["--help", "--bogus"],
        ["--version", "2"],
    ],
    ids=" ".join,
)
def test_help_text(run, help_text, args):
    assert_success(run(*args), help_text)


@pytest.mark.parametrize(
    "args",
    [["version"], ["--version"], ["version", "extra", "--url=x"]],
    ids=" ".join,
)
def test_version_line(run, args):
    assert_success(run(*args), VERSION_LINE)


@pytest.mark.parametrize(
    "args, env, expected",
    [
        (["help", "--url", "ftp://bad"], {}, "help"),
        (["version", "--url", "ftp://bad"], {}, "version"),
        (["help"], {"KORVANE_URL": "ftp://bad"}, "help"),
        (["version"], {"KORVANE_URL": "ftp://bad"}, "version"),
    ],
    ids=["help-url-flag", "version-url-flag", "help-url-env", "version-url-env"],
)
def test_help_and_version_ignore_origin_and_session(run, help_text, args, env, expected):
    planted = plant(run.session_path(READ_ORIGIN))
    before = snapshot(run.config, run.home)
    assert_success(run(*args, env={"KORVANE_URL": READ_ORIGIN, **env}), help_text if expected == "help" else VERSION_LINE)
    assert snapshot(run.config, run.home) == before
    assert planted.exists()


# --- argument errors ----------------------------------------------------------


@pytest.mark.parametrize(
    "args, message",
    [
        (["--bogus"], "Unknown option: --bogus"),
        (["-x"], "Unknown option: -x"),
        (["--bogus", "--help"], "Unknown option: --bogus"),
        (["--url", "ftp://bad", "--bogus"], "Unknown option: --bogus"),
        (["--demo=yes"], "--demo expects true/false"),
        (["pull", "w", "-o"], "Missing value for --output"),
        (["--url"], "Missing value for --url"),
        (["read", "w1x", "--version"], "Missing value for --version"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_argument_errors_come_first(run, args, message):
    # An invalid session file for the origin in use would fail the command
    # if korvane got as far as reading it.
    plant(run.session_path(READ_ORIGIN))
    before = snapshot(run.config, run.home)
    assert_error(run(*args, env={"KORVANE_URL": READ_ORIGIN}), message)
    assert snapshot(run.config, run.home) == before


def test_error_object_escapes_markup_characters(run):
    code, out, err = run("--a<b>&c")
    assert (code, out) == (1, b"")
    assert err == b'{"error":"Unknown option: --a\\u003cb\\u003e\\u0026c"}\n'


# --- origin -----------------------------------------------------------------


@pytest.mark.parametrize(
    "origin",
    [
        "ftp://x",
        "http://:8080",
        "http://user@x",
        "http://@x",
        "http://x/path",
        "http://x/path/",
        "http://x?q=1",
        "http://x#f",
        "http://x?",
        "http://x#",
        "x",
        "http://",
    ],
)
def test_invalid_origin(run, origin):
    assert_error(run(UNKNOWN_WORD, "--url", origin), BAD_ORIGIN)
    assert snapshot(run.config, run.home) == {}


@pytest.mark.parametrize(
    "origin",
    [
        "http://127.0.0.1:9",
        "HTTP://Example.com",
        "https://x.example/",
        "https://x.example///",
        "http://[::1]:8080",
    ],
)
def test_valid_origin(run, origin):
    assert_error(run(UNKNOWN_WORD, "--url", origin), UNKNOWN_COMMAND)
    # A missing session file is no error, and loading creates nothing.
    assert snapshot(run.config, run.home) == {}


@pytest.mark.parametrize(
    "args, env, chosen",
    [
        ([], {}, DEFAULT_ORIGIN),
        ([], {"KORVANE_URL": "http://env.example"}, "http://env.example"),
        (["--url", "http://flag.example"], {"KORVANE_URL": "http://env.example"}, "http://flag.example"),
        (["--url="], {"KORVANE_URL": "http://env.example"}, "http://env.example"),
        (["--url", ""], {"KORVANE_URL": "http://env.example"}, "http://env.example"),
        (["--url="], {"KORVANE_URL": ""}, DEFAULT_ORIGIN),
    ],
    ids=["default", "env", "flag-over-env", "empty-flag-env", "empty-flag-value-env", "all-empty-default"],
)
def test_origin_choice(run, args, env, chosen):
    if not chosen:
        pytest.skip("this build names no default origin")
    assert_error(run(UNKNOWN_WORD, *args, env=env), UNKNOWN_COMMAND)
    # The chosen origin's session file is the one korvane reads.
    plant(run.session_path(chosen))
    assert_error(run(UNKNOWN_WORD, *args, env=env), INVALID_SESSION)


@pytest.mark.skipif(bool(DEFAULT_ORIGIN), reason="this build names a default origin")
@pytest.mark.parametrize("args, env", [([], {}), (["--url="], {"KORVANE_URL": ""})], ids=["none", "all-empty"])
@pytest.mark.parametrize(
    "command, message",
    [
        (["list"], NO_ORIGIN),
        (["login"], NO_ORIGIN),
        (["register", "--username", "alice"], NO_ORIGIN),
        (["read", "w1x"], NO_ORIGIN),
        (["read"], NO_ORIGIN),  # before the arguments are counted, as a bad origin is
        (["api", "POST", "/api/works"], NO_ORIGIN),
        ([UNKNOWN_WORD], UNKNOWN_COMMAND),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_no_origin(run, args, env, command, message):
    # Nothing is read, prompted for or written: the password waits unread.
    assert_error(run(*command, *args, env=env, input=b"secret\nsecret\n"), message)
    assert snapshot(run.config, run.home) == {}


def test_empty_url_takes_invalid_origin_from_environment(run):
    assert_error(run(UNKNOWN_WORD, "--url=", env={"KORVANE_URL": "ftp://x"}), BAD_ORIGIN)


# --- session file location --------------------------------------------------


@pytest.mark.parametrize(
    "env, directory",
    [
        pytest.param({}, "{config}", id="korvane-config"),
        pytest.param({"KORVANE_CONFIG": "", "XDG_CONFIG_HOME": "{tmp}/xdg"}, "{tmp}/xdg/korvane",
                     id="xdg", marks=needs_xdg),
        pytest.param({"KORVANE_CONFIG": None, "XDG_CONFIG_HOME": "{tmp}/xdg", "HOME": None}, "{tmp}/xdg/korvane",
                     id="xdg-without-home", marks=needs_xdg),
        pytest.param({"KORVANE_CONFIG": None, "XDG_CONFIG_HOME": "xdg"}, "{home}/.config/korvane",
                     id="relative-xdg-ignored", marks=needs_xdg),
        pytest.param({"KORVANE_CONFIG": None}, "{home}/.config/korvane", id="home", marks=needs_xdg),
    ],
)
def test_session_directory(run, tmp_path, env, directory):
    places = {"tmp": tmp_path, "config": run.config, "home": run.home}
    env = {k: None if v is None else v.format(**places) for k, v in env.items()}
    plant(tmp_path / directory.format(**places) / session_name(ORIGIN))
    # The working directory holds "xdg", where a relative XDG_CONFIG_HOME
    # would lead.
    result = run(UNKNOWN_WORD, "--url", ORIGIN, env=env, cwd=tmp_path)
    assert_error(result, INVALID_SESSION)


@pytest.mark.parametrize(
    "env",
    [
        {"KORVANE_CONFIG": None, "HOME": None},
        {"KORVANE_CONFIG": "", "HOME": ""},
        {"KORVANE_CONFIG": None, "HOME": None, "XDG_CONFIG_HOME": "relative"},
    ],
    ids=["home-unset", "home-empty", "relative-xdg"],
)
@needs_xdg
def test_no_configuration_home(run, env):
    assert_error(run(UNKNOWN_WORD, "--url", ORIGIN, env=env), NO_CONFIG_HOME)


@pytest.mark.parametrize(
    "planted_for, used, shared",
    [
        ("http://127.0.0.1:9", "http://127.0.0.1:9/", True),
        ("https://x.example", "https://x.example///", True),
        ("HTTP://127.0.0.1:9", "HTTP://127.0.0.1:9", True),
        ("http://127.0.0.1:9", "HTTP://127.0.0.1:9", False),
        ("HTTP://127.0.0.1:9", "http://127.0.0.1:9", False),
    ],
)
def test_session_file_per_origin_text(run, planted_for, used, shared):
    plant(run.config / session_name(planted_for))
    assert_error(run(UNKNOWN_WORD, "--url", used), INVALID_SESSION if shared else UNKNOWN_COMMAND)


# --- session file contents --------------------------------------------------


def cookie(**changes):
    record = {
        "Name": "session",
        "Value": "abc",
        "Quoted": False,
        "Path": "/",
        "Domain": "127.0.0.1",
        "Expires": "0001-01-01T00:00:00Z",
        "RawExpires": "",
        "MaxAge": 0,
        "Secure": False,
        "HttpOnly": True,
        "SameSite": 2,
        "Partitioned": False,
        "Raw": "session=abc; Path=/; HttpOnly; SameSite=Lax",
        "Unparsed": None,
    }
    record.update(changes)
    return record


def session(**members):
    return json.dumps(members).encode()


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", INVALID_SESSION),
        (b"null", INVALID_SESSION),
        (b"[]", INVALID_SESSION),
        (b"not json", INVALID_SESSION),
        (session(origin="http://other"), INVALID_SESSION),
        (session(origin=ORIGIN, cookie="x"), INVALID_SESSION),
        (session(origin=ORIGIN, cookie=cookie(Expires="yesterday")), INVALID_SESSION),
        (session(origin=ORIGIN, cookie={"MaxAge": 1.5}), INVALID_SESSION),
        (session(origin=ORIGIN, cookie=None), UNKNOWN_COMMAND),
        (session(ORIGIN=ORIGIN), UNKNOWN_COMMAND),
        (session(origin=ORIGIN, cookie=cookie()), UNKNOWN_COMMAND),
        (
            session(
                origin=ORIGIN,
                cookie=cookie(
                    Expires="2001-02-03T04:05:06.5+01:00",
                    RawExpires="Sat, 03 Feb 2001 03:05:06 GMT",
                    MaxAge=3600,
                    Quoted=True,
                    Secure=True,
                    Partitioned=True,
                    Unparsed=["Priority=High", "x"],
                ),
            ),
            UNKNOWN_COMMAND,
        ),
        (session(origin=ORIGIN, cookie=cookie(Expires="2999-01-01T00:00:00Z")), UNKNOWN_COMMAND),
    ],
    ids=[
        "empty",
        "null",
        "array",
        "not-json",
        "other-origin",
        "cookie-string",
        "expires-not-time",
        "max-age-fraction",
        "null-cookie",
        "member-case",
        "full-cookie",
        "expired-cookie",
        "live-cookie",
    ],
)
def test_session_file_loading(run, data, message):
    path = plant(run.session_path(ORIGIN), data)
    before = snapshot(run.config, run.home)
    assert_error(run(UNKNOWN_WORD, "--url", ORIGIN), message)
    # Loading neither rewrites the file nor adds one.
    assert snapshot(run.config, run.home) == before
    assert path.read_bytes() == data


def test_session_file_is_directory(run):
    run.session_path(ORIGIN).mkdir()
    code, out, err = run(UNKNOWN_WORD, "--url", ORIGIN)
    assert (code, out) == (1, b"")
    assert err.endswith(b"}\n") and list(json.loads(err)) == ["error"]
    message = json.loads(err)["error"]
    if WINDOWS:  # the system refuses to open a folder as a file
        assert message.startswith("open " + joined(run.config, session_name(ORIGIN)) + ": ")
    else:
        assert message.startswith("read ") and message.endswith(": is a directory")


def test_session_directory_is_file(run, tmp_path):
    not_a_directory = tmp_path / "plain-file"
    not_a_directory.write_bytes(b"")
    code, out, err = run(UNKNOWN_WORD, "--url", ORIGIN, env={"KORVANE_CONFIG": str(not_a_directory)})
    assert (code, out) == (1, b"")
    assert err.endswith(b"}\n") and list(json.loads(err)) == ["error"]
    message = json.loads(err)["error"]
    assert message.startswith(f"open {not_a_directory}") if WINDOWS else message.endswith(": not a directory")


# --- standard output failures -----------------------------------------------


@needs_dev
@pytest.mark.parametrize("command", ["help", "version"])
def test_full_standard_output(run, command):
    with open("/dev/full", "wb") as full:
        result = run(command, stdout=full)
    assert_error(result, "write /dev/stdout: no space left on device")


@pytest.mark.parametrize("command", ["help", "version"])
def test_closed_standard_output_pipe(run, command):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        code, _, err = run(command, stdout=write_end)
    finally:
        os.close(write_end)
    assert (code, err) == (0, b"")
