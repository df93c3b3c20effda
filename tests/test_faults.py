"""End-to-end tests of korvane under faults: many processes saving one
session at once, servers that stall or break off, standard output that cannot
be written, pulls interrupted or out of space, files over a size limit, and
session files replaced by things that are not session files. Whatever
happens, korvane ends with one error object or succeeds; it never crashes."""

import json
import os
import pathlib
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

import pytest

import test_pull
from bundles import archive, record
from conftest import (EMULATOR_THREADS, KORVANE_BIN, SANITIZED, WINDOWS, assert_success, joined, needs_dev,
                      needs_loader, needs_modes, needs_preload, needs_signals, needs_symlinks)

WORK = "/api/works/w1x"
OK = {"ok": True}
OK_OUT = b'{\n  "ok": true\n}\n'
INVALID_SESSION = "Invalid saved session; remove only this CLI's session file and log in again."
TOO_LARGE = "Response exceeds 36 MiB limit"
MIB = 1 << 20


def cookie(value):
    return f"korvane_session={value}; Path=/; Max-Age=3600"


def outcome(result):
    """None for a success, else the message of the one error object."""
    code, out, err = result
    assert code in (0, 1), f"korvane ended with {code}: {err!r}"
    if code == 0:
        assert err == b""
        return None
    assert out == b""
    assert err.endswith(b"\n") and err.count(b"\n") == 1, err
    error = json.loads(err)
    assert list(error) == ["error"] and isinstance(error["error"], str) and error["error"], err
    return error["error"]


def failure_message(result):
    message = outcome(result)
    assert message is not None, "korvane succeeded"
    return message


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def assert_saved(path, origin, values):
    """`path` is a whole session file, 0600, holding one of `values`."""
    assert stat.S_ISREG(os.lstat(path).st_mode)
    assert WINDOWS or mode(path) == 0o600  # Windows keeps an access list instead
    saved = json.loads(pathlib.Path(path).read_bytes())
    assert saved["origin"] == origin
    assert saved["cookie"]["Value"] in values
    assert saved["cookie"]["Raw"] == cookie(saved["cookie"]["Value"])
    return saved["cookie"]["Value"]


# --- many processes, one session file ------------------------------------------

PROCESSES = 20
ROUNDS = 3


def test_concurrent_saves_leave_one_whole_session(service, korvane):
    path = korvane.session_path()
    for round_ in range(ROUNDS):
        values = [f"r{round_}v{n}" for n in range(PROCESSES)]
        for value in values:
            service.route("GET", WORK, json=OK, headers=[("Set-Cookie", cookie(value))], times=1)
        processes = [subprocess.Popen([KORVANE_BIN, "read", "w1x"],
                                      env=korvane.environment(), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for _ in values]
        try:
            results = []
            for process in processes:
                out, err = process.communicate(timeout=60)
                results.append((process.returncode, out, err))
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()

        assert results == [(0, OK_OUT, b"")] * PROCESSES
        assert service.pending() == []
        assert_saved(path, service.origin, values)
        assert os.listdir(korvane.config) == [path.name]  # no temporary file left
        assert WINDOWS or mode(korvane.config) == 0o700


# --- servers that stall or break off -------------------------------------------

SHORT_TIMEOUT_BIN = os.environ.get("KORVANE_SHORT_TIMEOUT_BIN")
needs_short_timeout = pytest.mark.skipif(
    not SHORT_TIMEOUT_BIN, reason="KORVANE_SHORT_TIMEOUT_BIN (korvane with a 3 s exchange time-out) is not set")

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
CHUNKED_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
STALL_SECONDS = 10  # how long a stalling connection lasts at most
DRIP_SECONDS = 6  # twice the short build's time-out: long, but never still for it


class StallingServer:
    """Accepts connections on 127.0.0.1, reads each request's head, then
    sends its behaviour's pieces, one a second, for DRIP_SECONDS:
    "silent" sends nothing and "stops mid-body" HEAD and part of the body
    at once, then both wait silent; "drip head" sends HEAD a line a second,
    never its end, "drip body" HEAD then a body byte a second, and "drip
    trailers" a whole chunked body at once, then a trailer line a second,
    never their end; then the three close. A connection ends after STALL_SECONDS in any case, or when the
    server stops. `client_left` counts the connections that korvane closed
    first, `server_ended` those the server closed with korvane still there."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.stopping = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.origin = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.accepted = 0
        self.client_left = 0
        self.server_ended = 0
        self.threads = [threading.Thread(target=self._accept, daemon=True)]

    def __enter__(self):
        self.threads[0].start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.threads[0].join(5)  # no connection is accepted after this
        for thread in self.threads[1:]:
            thread.join(5)
        self.listener.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.accepted += 1
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _pieces(self):
        lines = HEAD.split(b"\r\n")[:-2]
        return {
            "silent": [],
            "stops mid-body": [HEAD + b"{" + b" " * 99],
            "drip head": [line + b"\r\n" for line in lines] + [b"X-Drip: %d\r\n" % i for i in range(DRIP_SECONDS)],
            "drip body": [HEAD] + [b"{" if i == 0 else b" " for i in range(DRIP_SECONDS)],
            "drip trailers": [CHUNKED_HEAD + b"2\r\n{}\r\n0\r\n"]
            + [b"X-Drip: %d\r\n" % i for i in range(DRIP_SECONDS)],
        }[self.behaviour][:DRIP_SECONDS]

    def _serve(self, connection):
        with connection:
            connection.settimeout(STALL_SECONDS)
            received = b""
            try:
                while b"\r\n\r\n" not in received:
                    piece = connection.recv(65536)
                    if not piece:
                        return
                    received += piece
                silent = self.behaviour in ("silent", "stops mid-body")
                seconds = STALL_SECONDS if silent else DRIP_SECONDS
                pieces = self._pieces()
                for tick in range(seconds * 10):
                    if tick % 10 == 0 and tick // 10 < len(pieces):
                        connection.sendall(pieces[tick // 10])
                    if self._client_closed(connection):
                        self.client_left += 1
                        return
                    if self.stopping.wait(0.1):
                        # korvane has ended by now: had it closed first?
                        self.client_left += self._client_closed(connection)
                        return
                self.server_ended += 1
            except OSError:
                self.client_left += 1
                return

    @staticmethod
    def _client_closed(connection):
        readable, _, _ = select.select([connection], [], [], 0)
        return bool(readable) and connection.recv(1, socket.MSG_PEEK) == b""


def run_short(run, origin, *args, cwd=None):
    """Runs the short time-out korvane against `origin`."""
    completed = subprocess.run([SHORT_TIMEOUT_BIN, *args], env=run.environment({"KORVANE_URL": origin}),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60, cwd=cwd)
    return completed.returncode, completed.stdout, completed.stderr


def stalled(moved):
    """How the short build reports an exchange on which nothing moved."""
    return f"Operation timed out: nothing moved for 3 s ({moved})"


def byte_text(count):
    """A count of bytes as korvane writes it: "512 B", "1.5 KiB"."""
    units = ["B", "KiB", "MiB", "GiB"]
    unit, value = 0, float(count)
    while unit + 1 < len(units) and round(value * 10) / 10 >= 1024:
        value /= 1024
        unit += 1
    return f"{count} B" if unit == 0 else f"{value:.1f} {units[unit]}"


# (name, answer from the fake service, or the StallingServer behaviour; the
# reason after the URL, when it is known)
MISBEHAVING = [
    ("stops mid-answer", {"size": 4 * MIB, "fill": b" ", "head": b"{", "truncate": 1000}, None),
    ("resets the connection", {"reset": True}, None),
    ("never answers", "silent", stalled("0 B received")),
    ("stops mid-body", "stops mid-body", stalled("100 B of 1000 B received")),
    ("drips its head", "drip head", None),
    ("drips its body", "drip body", None),
    # Trailers move no byte of the answer: a server that drips them stands
    # still, with the whole body of unknown length in.
    ("drips trailers", "drip trailers", stalled("2 B received")),
]


@needs_short_timeout
@pytest.mark.parametrize("server, reason", [m[1:] for m in MISBEHAVING], ids=[m[0] for m in MISBEHAVING])
def test_misbehaving_server(service, run, server, reason):
    if isinstance(server, str):
        with StallingServer(server) as stalling:
            result = run_short(run, stalling.origin, "read", "w1x")
            origin = stalling.origin
        # A server that stands still is left after the time-out; one that
        # drips is waited for however long it takes, until it ends the answer.
        ended = (0, 1) if server in ("drip head", "drip body") else (1, 0)
        assert (stalling.accepted, stalling.client_left, stalling.server_ended) == (1, *ended)
    else:
        service.route("GET", WORK, **server)
        result = run_short(run, service.origin, "read", "w1x")
        origin = service.origin
        assert service.calls() == [f"GET {WORK}"]
    message = failure_message(result)
    assert message.startswith(f'Get "{origin}{WORK}": ')
    assert reason is None or message == f'Get "{origin}{WORK}": {reason}'
    assert list(run.config.iterdir()) == []


@needs_short_timeout
def test_endless_answer_is_cut_off(service, run, tmp_path):
    service.route("GET", WORK, endless=True, head=b'"', fill=b"x",
                  headers=[("Content-Type", "application/json")])
    out, err, peak = tmp_path / "out", tmp_path / "err", tmp_path / "peak"
    # The peak is read by GNU time, whose child starts small: a child of
    # this large Python process would carry its high-water mark over exec.
    with open(out, "wb") as out_file, open(err, "wb") as err_file:
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak), SHORT_TIMEOUT_BIN, "read", "w1x"],
                                 env=run.environment({"KORVANE_URL": service.origin}),
                                 stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file, timeout=30)

    message = failure_message((process.returncode, out.read_bytes(), err.read_bytes()))
    assert message == TOO_LARGE or message.startswith(f'Get "{service.origin}{WORK}": ')
    # Read on for the whole time-out, the answer would take gigabytes; cut off
    # at its limit, it takes a few times that (more under sanitizers).
    assert int(peak.read_text().split()[-1]) * 1024 < 256 * MIB


# --- long transfers that keep moving ------------------------------------------

# The service reads and writes bodies at this pace, so that each transfer
# below lasts well beyond the short build's 3 s time-out (about 5 s), while
# neither a pause between two pieces nor the draining of what the sockets
# between korvane and the service hold comes near it. Were korvane's send
# buffer left to grow, the whole upload would sit in it at once, and the
# wait for the answer would stand still for all 5 s.
STEADY_PACE = 400_000
STEADY_SIZE = 2_000_000
UPLOADED = {"id": "w1x", "version": 1}


def steady_pull(service, tmp_path):
    files = {"data.bin": os.urandom(STEADY_SIZE)}  # stored: no smaller when packed
    test_pull.serve(service, record(test_pull.WORK, 3, files), archive(files.items(), stored=True))
    return ["pull", test_pull.WORK, "-o", "pulled"], lambda: (tmp_path / "pulled" / "data.bin").read_bytes() == files[
        "data.bin"]


def steady_upload(service, tmp_path):
    package = os.urandom(STEADY_SIZE)
    (tmp_path / "work.zip").write_bytes(package)
    service.session()
    service.route("POST", "/api/works", status=201, json=UPLOADED)
    return ["upload", "work.zip"], lambda: package in service.requests[-1].body


@needs_short_timeout
@pytest.mark.parametrize("case", [steady_pull, steady_upload], ids=["pull", "upload"])
def test_long_steady_transfer_completes(service, run, tmp_path, case):
    args, arrived = case(service, tmp_path)
    service.pace = STEADY_PACE
    code, out, err = run_short(run, service.origin, *args, cwd=tmp_path)
    assert (code, err) == (0, b"")
    assert arrived()


@needs_short_timeout
def test_pull_that_stops_moving_writes_nothing(service, run, tmp_path):
    files = {"data.bin": os.urandom(STEADY_SIZE)}
    bundle = archive(files.items(), stored=True)
    target = f"/api/works/{test_pull.WORK}/versions/3/bundle"
    service.route("GET", f"/api/works/{test_pull.WORK}", json=record(test_pull.WORK, 3, files))
    service.route("GET", target, body=bundle, stall=len(bundle) // 2)
    work = test_pull.workdir(tmp_path)
    message = failure_message(run_short(run, service.origin, "pull", test_pull.WORK, "-o", "pulled", cwd=work))
    moved = f"{byte_text(len(bundle) // 2)} of {byte_text(len(bundle))} received"
    assert message == f'Get "{service.url(target)}": {stalled(moved)}'
    assert os.listdir(work) == []


@needs_short_timeout
def test_upload_that_stops_moving(service, run, tmp_path):
    package = os.urandom(8 * MIB)
    (tmp_path / "work.zip").write_bytes(package)
    service.session()
    service.route("POST", "/api/works", status=201, json=UPLOADED)
    # The service reads a piece of the upload, then nothing for 16 s.
    service.pace = 1000
    message = failure_message(run_short(run, service.origin, "upload", "work.zip", cwd=tmp_path))
    sent = re.fullmatch(r'Post "(.*)": Operation timed out: nothing moved for 3 s \((.*) of 8\.0 MiB sent\)', message)
    assert sent and sent[1] == service.url("/api/works"), message
    assert re.fullmatch(r"\d+\.\d (KiB|MiB)", sent[2]), message


# --- standard output that cannot be written ------------------------------------


@needs_dev
def test_stdout_full(service, korvane):
    service.route("GET", WORK, json=OK)
    with open("/dev/full", "wb") as full:
        result = korvane("read", "w1x", stdout=full)
    assert result == (1, b"", b'{"error":"write /dev/stdout: no space left on device"}\n')


# (name, answer, bytes read from the pipe before its read end is closed)
CLOSED_PIPES = [
    ("closed before the answer", {"json": OK}, 0),
    ("closed mid-output", {"size": 4 * MIB, "head": b'"', "tail": b'"', "fill": b"x",
                           "headers": [("Content-Type", "application/json")]}, 1),
]


@pytest.mark.parametrize("answer, taken", [c[1:] for c in CLOSED_PIPES], ids=[c[0] for c in CLOSED_PIPES])
def test_stdout_closed_pipe(service, korvane, answer, taken):
    service.route("GET", WORK, **answer)
    read_end, write_end = os.pipe()
    with os.fdopen(read_end, "rb", buffering=0) as reader, os.fdopen(write_end, "wb") as writer:
        process = subprocess.Popen([KORVANE_BIN, "read", "w1x"], env=korvane.environment(),
                                   stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE)
        writer.close()
        if taken:
            assert reader.read(taken)
        reader.close()
        try:
            _, err = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    assert (process.returncode, err) == (0, b"")


# --- pulls interrupted or out of space ---------------------------------------------


@needs_signals
def test_hangup_while_writing_removes_output(service, korvane, tmp_path):
    # The same run as for SIGINT and SIGTERM in test_pull, with SIGHUP.
    test_pull.test_interrupt_while_writing_removes_output(service, korvane, tmp_path, signal.SIGHUP)


# (name, tmpfs options, snapshot)
FULL_FILE_SYSTEMS = [
    ("out of bytes", "size=2m", lambda: {f"part{i}.bin": os.urandom(MIB) for i in range(4)}),
    ("out of inodes", "size=8m,nr_inodes=16", lambda: {f"f{i:02}.tex": b"%d\n" % i for i in range(40)}),
]


@pytest.mark.parametrize("options, make", [f[1:] for f in FULL_FILE_SYSTEMS],
                         ids=[f[0] for f in FULL_FILE_SYSTEMS])
def test_pull_into_full_file_system(service, korvane, tmp_path, options, make):
    small = tmp_path / "small"
    small.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(small)],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here (needs root and mount permission): "
                    + mounted.stderr.decode(errors="replace").strip())
    try:
        files = make()
        test_pull.serve(service, record(test_pull.WORK, 3, files), archive(files.items(), stored=True))
        result = korvane("pull", test_pull.WORK, "-o", "notes", cwd=small)
        message = failure_message(result)
        # Windows words it its own way; the file it was writing is named.
        assert message.startswith(("write notes\\", "open notes\\")) if WINDOWS else "no space left on device" in message
        assert os.listdir(small) == []
    finally:
        subprocess.run(["umount", str(small)], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)


# Under a file-size limit (ulimit -f) the write fails as on a full disk, and
# what was begun goes again: the limit must not end korvane mid-write. (name,
# setup(service, tmp_path) -> command line, what it would have made in the
# working directory, the file whose write fails); each makes one file far
# past the limit.
FILE_SIZE_LIMIT = 64 * 1024


def _pack_over_limit(service, tmp_path):
    (tmp_path / "paper").mkdir()
    (tmp_path / "paper" / "main.tex").write_bytes(b"\\input{data}\n")
    (tmp_path / "paper" / "data.bin").write_bytes(os.urandom(4 * FILE_SIZE_LIMIT))
    return ["pack", str(tmp_path / "paper"), "-o", "out.zip"], "out.zip", "out.zip"


def _pull_over_limit(service, tmp_path):
    files = {"main.tex": b"\\input{data}\n", "data.bin": os.urandom(4 * FILE_SIZE_LIMIT)}
    test_pull.serve(service, record(test_pull.WORK, 3, files), archive(files.items(), stored=True))
    return ["pull", test_pull.WORK, "-o", "notes"], "notes", joined("notes", "data.bin")


@needs_preload
@pytest.mark.parametrize("setup", [_pack_over_limit, _pull_over_limit], ids=["pack -o", "pull"])
def test_file_size_limit_fails_the_write(service, korvane, tmp_path, setup):
    command, made, failing = setup(service, tmp_path)
    work = tmp_path / "work"
    work.mkdir()
    limit = (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT)
    completed = subprocess.run([KORVANE_BIN, *command], cwd=work, env=korvane.environment(),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, limit))
    assert failure_message((completed.returncode, completed.stdout, completed.stderr)) == \
        f"write {failing}: file too large"
    assert made not in os.listdir(work)


# --- session files that are not session files ----------------------------------------


def directory_at_file(korvane, service, path):
    path.mkdir()


def dangling_symlink(korvane, service, path):
    os.symlink("missing", path)


def garbage(korvane, service, path):
    with open(path, "wb") as f:
        for _ in range(50):
            f.write(os.urandom(1_000_000))


def unreadable_foreign(korvane, service, path):
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", cookie("old"))], times=1)
    assert_success(korvane("read", "w1x"), OK_OUT)
    if os.geteuid() == 0:
        os.chown(path, 65534, 65534)
    os.chmod(path, 0)


def foreign_directory(korvane, service, path):
    # Made first by another local user: what it holds must not be sent.
    korvane.config.mkdir(exist_ok=True)
    path.write_bytes(b'{"origin":"%s","cookie":null}' % service.origin.encode())
    if os.geteuid() != 0:
        pytest.skip("only root can give a directory to another user")
    os.chown(korvane.config, 65534, 65534)


def writable_by_others(mode):
    def setup(korvane, service, path):
        korvane.config.mkdir(exist_ok=True)
        path.write_bytes(b'{"origin":"%s","cookie":null}' % service.origin.encode())
        os.chmod(korvane.config, mode)
    return setup


def session_writable_by_others(korvane, service, path):
    korvane.config.mkdir(exist_ok=True)
    path.write_bytes(b'{"origin":"%s","cookie":null}' % service.origin.encode())
    os.chmod(path, 0o622)


def sparse_terabyte(korvane, service, path):
    with open(path, "wb") as f:
        f.truncate(1 << 40)


def config_is_file(korvane, service, path):
    path.parent.rmdir()
    path.parent.write_bytes(b"")


def config_is_link(korvane, service, path):
    # A private folder of the user's own, but reached through a link in the
    # session folder's place: refused, not followed.
    real = korvane.config.with_name("real-config")
    korvane.config.rename(real)
    korvane.config.symlink_to(real)


def proc_self(korvane, service, path):
    # The test's own process folder: no link (as /proc/self is), and not
    # even root may change its permissions.
    return {"KORVANE_CONFIG": f"/proc/{os.getpid()}"}


NOT_PRIVATE = 'Session {} is not private (it must belong to you and be writable only by you): "{}"'

# (name, setup(korvane, service, session path) -> extra environment or None,
# accepted outcomes: (None for success or a message pattern, whether the request
# reached the service)); "{session}" stands for the session file's path and a
# pattern ending in "*" for any message that starts with the rest; then the
# marks of a row that cannot run everywhere.
PLACES = [
    ("directory at the session file", directory_at_file,
     [("open {session}: *" if WINDOWS else "read {session}: is a directory", False)]),
    ("dangling symlink at the session file", dangling_symlink, [(None, True)], needs_symlinks),
    ("50 MB of garbage", garbage, [(INVALID_SESSION, False)]),
    ("a sparse terabyte", sparse_terabyte, [(INVALID_SESSION, False)]),
    ("mode 000 and another owner", unreadable_foreign,
     [(None, True), ("open {session}: permission denied", False), (NOT_PRIVATE.format("file", "{session}"), False)]),
    ("session directory of another owner", foreign_directory, [(NOT_PRIVATE.format("directory", "{config}"), False)]),
    ("session directory writable by its group", writable_by_others(0o770),
     [(NOT_PRIVATE.format("directory", "{config}"), False)], needs_modes),
    ("session directory writable by all, sticky", writable_by_others(0o1777),
     [(NOT_PRIVATE.format("directory", "{config}"), False)], needs_modes),
    ("session file writable by others", session_writable_by_others,
     [(NOT_PRIVATE.format("file", "{session}"), False)], needs_modes),
    ("session directory is a file", config_is_file,
     [("open {session}: *" if WINDOWS else "open {session}: not a directory", False)]),
    ("session directory is a link", config_is_link, [("open {config}: is a symbolic link", False)], needs_symlinks),
    ("session directory cannot be changed", proc_self, [(f"chmod /proc/{os.getpid()}: *", True)], needs_dev),
]


def matches(message, pattern, session):
    if message is None or pattern is None:
        return message is pattern
    shown = joined(session.parent, session.name)
    # Quoted, a path shows a backslash doubled.
    pattern = pattern.replace('"{session}"', json.dumps(shown)).replace('"{config}"', json.dumps(str(session.parent)))
    pattern = pattern.format(session=shown, config=session.parent)
    if pattern.endswith("*"):
        return message.startswith(pattern[:-1])
    return message == pattern


def place_state(path):
    try:
        info = os.lstat(path)
    except OSError:
        return None
    return info.st_ino, info.st_mode, info.st_uid, info.st_size, info.st_mtime_ns


@pytest.mark.parametrize("setup, accepted", [pytest.param(*p[1:3], id=p[0], marks=p[3:]) for p in PLACES])
def test_session_place(service, korvane, setup, accepted):
    path = korvane.session_path()
    env = setup(korvane, service, path) or {}
    if "KORVANE_CONFIG" in env:
        path = pathlib.Path(env["KORVANE_CONFIG"]) / path.name
    before = place_state(path)
    sent = len(service.requests)
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", cookie("abc"))])

    result = korvane("read", "w1x", env=env)

    message = outcome(result)
    reached = len(service.requests) > sent
    assert any(matches(message, pattern, path) and reached == want for pattern, want in accepted), \
        (message, reached)
    if message is None:
        assert result[1] == OK_OUT
        assert_saved(path, service.origin, ["abc"])
        assert os.listdir(path.parent) == [path.name]  # nothing created through the link
    elif not message.startswith("chmod "):
        assert place_state(path) == before  # a failed load leaves the file alone


def preload_library(tmp_path_factory, name, source_text):
    """Builds `source_text` (C) into a library for LD_PRELOAD; its path."""
    if shutil.which("cc") is None:
        pytest.skip("no C compiler (cc) to build the LD_PRELOAD library")
    directory = tmp_path_factory.mktemp(name)
    source, library = directory / f"{name}.c", directory / f"{name}.so"
    source.write_text(source_text)
    built = subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(source), "-ldl"],
                           capture_output=True, timeout=60)
    if built.returncode != 0:
        pytest.fail(f"could not build the {name} library: " + built.stderr.decode(errors="replace"))
    return str(library)


# --- an interrupt while the session is saved ---------------------------------

# Sends korvane the signal named by KORVANE_TEST_SIGNAL as soon as it syncs a
# file: in the middle of the session save, after the cookie is written to
# the temporary file and before the rename.
SIGNAL_AT_SYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char* sig = getenv("KORVANE_TEST_SIGNAL");
  if (sig) kill(getpid(), atoi(sig));
  return real(fd);
}
"""


@pytest.fixture(scope="module")
def signal_at_sync(tmp_path_factory):
    return preload_library(tmp_path_factory, "shim", SIGNAL_AT_SYNC)


@needs_loader
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=["INT", "TERM", "HUP"])
def test_interrupt_during_the_session_save_leaves_no_copy_of_the_cookie(service, korvane, signal_at_sync, sig):
    service.route("GET", WORK, json=OK, headers=[("Set-Cookie", cookie("secret"))])
    asan = os.environ.get("ASAN_OPTIONS", "")
    code, _, _ = korvane("read", "w1x", env={
        "LD_PRELOAD": signal_at_sync,
        "KORVANE_TEST_SIGNAL": str(int(sig)),
        # The sanitizer runtime wants to come first; the shim is harmless.
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    })
    # The signal still ends korvane as it would have, once the file is safe.
    assert code == -sig
    leftovers = [name for name in os.listdir(korvane.config) if name.startswith(".session-")]
    assert leftovers == []


# --- a pull whose folders are swapped for links -------------------------------

# Plays another user who may write where korvane makes a folder: as soon as a
# directory named KORVANE_TEST_AT is made, a link to KORVANE_TEST_VICTIM takes
# its place ("swap"), or is put inside it ("plant"), or KORVANE_TEST_COMMAND
# runs ("run"), before korvane goes on.
MEDDLE_AT_MKDIR = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static void meddle(int dirfd, const char* path) {
  const char* at = getenv("KORVANE_TEST_AT");
  const char* victim = getenv("KORVANE_TEST_VICTIM");
  const char* how = getenv("KORVANE_TEST_HOW");
  const char* slash = strrchr(path, '/');
  char other[4096];
  if (!at || !how || strcmp(slash ? slash + 1 : path, at) != 0) return;
  if (strcmp(how, "run") == 0) {
    unsetenv("LD_PRELOAD");  /* the command is another user's, without the shim */
    if (system(getenv("KORVANE_TEST_COMMAND")) != 0) abort();
    return;
  }
  if (!victim) return;
  if (strcmp(how, "swap") == 0) {
    snprintf(other, sizeof other, "%s.moved", path);
    renameat(dirfd, path, dirfd, other);
    symlinkat(victim, dirfd, path);
  } else {
    snprintf(other, sizeof other, "%s/link", path);
    symlinkat(victim, dirfd, other);
  }
}
int mkdir(const char* path, mode_t mode) {
  static int (*real)(const char*, mode_t);
  if (!real) real = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
  int made = real(path, mode);
  if (made == 0) meddle(AT_FDCWD, path);
  return made;
}
int mkdirat(int fd, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t);
  if (!real) real = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  int made = real(fd, path, mode);
  if (made == 0) meddle(fd, path);
  return made;
}
"""


@pytest.fixture(scope="module")
def meddle_at_mkdir(tmp_path_factory):
    return preload_library(tmp_path_factory, "meddle", MEDDLE_AT_MKDIR)


def tree_state(path):
    """Every name below `path` with its bytes (None for a folder)."""
    found = {}
    for root, dirs, names in os.walk(path):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), path)] = None
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), path)] = f.read()
    return found


# "d" and "d/x" cannot both be made: a pull of these fails once it has begun.
FAILING = {"a.tex": b"a\n", "d": b"a file\n", "d/x": b"below\n"}

# (name, the folder meddled with, how, files, what korvane's working
# directory holds afterwards)
MEDDLING = [
    # A link in place of the output: nothing is written through it.
    ("output swapped for a link", "out", "swap", test_pull.FILES, {"out", "out.moved"}),
    # A link in place of a folder inside: refused; every file the pull made
    # goes, and what it did not make stays: the link, and the folder moved
    # away, which the pull can no longer tell for its own.
    ("folder inside swapped for a link", "chapters", "swap", test_pull.FILES,
     {"out", "out/chapters", "out/chapters.moved"}),
    # A link put inside the output is not the pull's to remove: it stays,
    # and so does the output that holds it, with nothing else in it.
    ("link inside a failing pull", "out", "plant", FAILING, {"out", "out/link"}),
]


@needs_loader
@pytest.mark.parametrize("at, how, files, left", [m[1:] for m in MEDDLING], ids=[m[0] for m in MEDDLING])
def test_pull_writes_only_into_its_own_folder(service, korvane, tmp_path, meddle_at_mkdir, at, how, files, left):
    victim = tmp_path / "victim"
    (victim / "deeper").mkdir(parents=True)
    (victim / "mine.txt").write_bytes(b"the other user's\n")
    (victim / "deeper" / "also.txt").write_bytes(b"also\n")
    before = tree_state(victim)
    work = tmp_path / "work"
    work.mkdir()
    test_pull.serve(service, record(test_pull.WORK, 3, files), archive(files.items()))
    asan = os.environ.get("ASAN_OPTIONS", "")

    result = korvane("pull", test_pull.WORK, "-o", "out", cwd=work, env={
        "LD_PRELOAD": meddle_at_mkdir,
        "KORVANE_TEST_AT": at,
        "KORVANE_TEST_HOW": how,
        "KORVANE_TEST_VICTIM": str(victim),
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    })

    assert outcome(result) is not None
    assert tree_state(victim) == before
    assert set(tree_state(work)) == left


# Exchanges two folders in one step, as another user may in a folder that
# anyone can write and that has no sticky bit.
EXCHANGE = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, sys.argv[1].encode(), AT_FDCWD, sys.argv[2].encode(), RENAME_EXCHANGE) != 0:
    sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
"""

# (name, a folder of the user's in the shared folder, its mode)
USERS_FOLDERS = [
    ("working copy", {"main.tex": b"mine\n", "notes/todo.txt": b"todo\n"}, 0o700),
    ("empty folder others may enter", {}, 0o755),
]


@needs_loader
@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("setpriv"),
                    reason="the swap is made as another user: needs root and setpriv")
@pytest.mark.parametrize("mine, mode", [f[1:] for f in USERS_FOLDERS], ids=[f[0] for f in USERS_FOLDERS])
def test_pull_takes_no_folder_another_user_swapped_in(service, korvane, meddle_at_mkdir, mine, mode):
    # Under /tmp, not the test's own folder, so that the other user can
    # reach it.
    shared = pathlib.Path(tempfile.mkdtemp(prefix="korvane-shared-"))
    try:
        shared.chmod(0o777)
        copy = shared / "copy"
        copy.mkdir()
        for name, data in mine.items():
            (copy / name).parent.mkdir(exist_ok=True)
            (copy / name).write_bytes(data)
        copy.chmod(mode)
        before, copy_inode = tree_state(copy), copy.stat().st_ino
        exchange = shared / "exchange.py"
        exchange.write_text(EXCHANGE)
        exchange.chmod(0o644)
        other_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3"]
        test_pull.serve(service, record(test_pull.WORK, 3, test_pull.FILES), archive(test_pull.FILES.items()))
        asan = os.environ.get("ASAN_OPTIONS", "")

        result = korvane("pull", test_pull.WORK, "-o", str(shared / "out"), env={
            "LD_PRELOAD": meddle_at_mkdir,
            "KORVANE_TEST_AT": "out",
            "KORVANE_TEST_HOW": "run",
            "KORVANE_TEST_COMMAND": shlex.join(other_user + [str(exchange), str(shared / "out"), str(copy)]),
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
        })

        assert (shared / "out").stat().st_ino == copy_inode  # the swap was made
        assert outcome(result) == f"open {shared / 'out'}: not the directory made"
        assert tree_state(shared / "out") == before
        assert os.listdir(copy) == []  # the folder korvane made, now in the other's place
    finally:
        shutil.rmtree(shared)


# --- folders made on the way to -o, swapped for links -------------------------

# Puts a link to a victim's folder in the place of the folder just made
# ($1), as whoever may write in the folder that holds it can.
SWAP_FOR_LINK = 'mv "$1" "$1.moved" && ln -s "$2" "$1"'

PULL_INTO_SHARED = ["pull", test_pull.WORK, "-o", "{shared}/p1/out"]
PACK_INTO_SHARED = ["pack", "{project}", "-o", "{shared}/p1/p2/paper.zip"]
# (name, command line with {shared} for a folder others may write, the
# folder made on the way that is swapped, who swaps it: the shim itself, as
# the user korvane runs as, or another user, which needs root (korvane's
# user, then) and setpriv)
MISSING_PARENTS = [
    ("pull, the folder above the output", PULL_INTO_SHARED, "p1", "the same user"),
    ("pull, the folder above the output, by another user", PULL_INTO_SHARED, "p1", "another user"),
    ("pack, the first of two folders above the file, by another user", PACK_INTO_SHARED, "p1", "another user"),
    # Inside a folder korvane made, only its own user could.
    ("pack, the second of two folders above the file", PACK_INTO_SHARED, "p2", "the same user"),
]


@needs_loader
@pytest.mark.parametrize("args, at, who", [m[1:] for m in MISSING_PARENTS], ids=[m[0] for m in MISSING_PARENTS])
def test_folders_made_on_the_way_to_the_output_are_never_followed_links(service, korvane, tmp_path, meddle_at_mkdir,
                                                                       args, at, who):
    other_user = []
    if who == "another user":
        if not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("setpriv"):
            pytest.skip("the swap is made as another user: needs root and setpriv")
        other_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    # Under /tmp, not the test's own folder, so that another user can reach
    # it; anyone may write there, and no sticky bit keeps them from
    # korvane's folders.
    shared = pathlib.Path(tempfile.mkdtemp(prefix="korvane-shared-"))
    try:
        shared.chmod(0o777)
        victim = tmp_path / "victim"
        (victim / "deeper").mkdir(parents=True)
        (victim / "mine.txt").write_bytes(b"the user's own\n")
        before = tree_state(victim)
        project = tmp_path / "paper"
        project.mkdir()
        (project / "main.tex").write_bytes(b"\\documentclass{article}\n")
        test_pull.serve(service, record(test_pull.WORK, 3, test_pull.FILES), archive(test_pull.FILES.items()))
        swapped = shared / "p1" if at == "p1" else shared / "p1" / "p2"
        asan = os.environ.get("ASAN_OPTIONS", "")

        result = korvane(*[a.format(shared=shared, project=project) for a in args], env={
            "LD_PRELOAD": meddle_at_mkdir,
            "KORVANE_TEST_AT": at,
            "KORVANE_TEST_HOW": "run",
            "KORVANE_TEST_COMMAND": shlex.join(other_user + ["sh", "-c", SWAP_FOR_LINK, "sh", str(swapped),
                                                             str(victim)]),
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
        })

        assert os.path.islink(swapped)  # the swap was made
        assert outcome(result) == f"open {swapped}: not the directory made"
        assert tree_state(victim) == before
    finally:
        shutil.rmtree(shared)


# --- a second interrupt while a pull cleans up --------------------------------

# Sends korvane SIGINT at every removal, from inside it: the signals land
# while a failed pull removes what it made, whatever the speed.
SIGNAL_AT_UNLINK = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
int unlinkat(int fd, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  kill(getpid(), SIGINT);
  return real(fd, path, flags);
}
"""


@pytest.fixture(scope="module")
def signal_at_unlink(tmp_path_factory):
    return preload_library(tmp_path_factory, "unlink", SIGNAL_AT_UNLINK)


@needs_loader
def test_second_interrupt_ends_the_clean_up_at_once(service, korvane, tmp_path, signal_at_unlink):
    test_pull.serve(service, record(test_pull.WORK, 3, FAILING), archive(FAILING.items()))
    work = tmp_path / "work"
    work.mkdir()
    asan = os.environ.get("ASAN_OPTIONS", "")

    code, _, _ = korvane("pull", test_pull.WORK, "-o", "out", cwd=work, env={
        "LD_PRELOAD": signal_at_unlink,
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    })

    # The first signal waits for the clean-up; the second, at the second
    # removal, ends korvane there, by the signal, with the rest left.
    assert code == -signal.SIGINT
    assert os.listdir(work) == ["out"]


# --- resources the system does not give --------------------------------------

# Fails every allocation larger than KORVANE_TEST_MALLOC_LIMIT bytes, as a
# machine short of memory would.
MALLOC_LIMIT = r"""
#include <errno.h>
#include <stdlib.h>
extern void* __libc_malloc(size_t);
void* malloc(size_t n) {
  const char* limit = getenv("KORVANE_TEST_MALLOC_LIMIT");
  if (limit && n > strtoull(limit, 0, 10)) {
    errno = ENOMEM;
    return 0;
  }
  return __libc_malloc(n);
}
"""


@pytest.fixture(scope="module")
def malloc_limit(tmp_path_factory):
    if SANITIZED:
        pytest.skip("the sanitizer's allocator cannot be replaced")
    return preload_library(tmp_path_factory, "malloc", MALLOC_LIMIT)


@needs_loader
def test_allocation_failure_is_an_error_object(service, korvane, tmp_path, malloc_limit):
    limit = {"LD_PRELOAD": malloc_limit, "KORVANE_TEST_MALLOC_LIMIT": str(4 * 1024 * 1024)}
    # An answer whose buffer cannot be had, inside libcurl's callbacks.
    service.route("GET", WORK, body=b"[" + b"0," * 4_000_000 + b"0]")
    # A pull: nothing of the output may stay behind.
    files = {"a.tex": os.urandom(6 * 1024 * 1024)}
    test_pull.serve(service, record(test_pull.WORK, 1, files), archive(files.items()),
                    target=f"/api/works/{test_pull.WORK}/versions/1")
    # A package file read on a worker thread.
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "big.tex").write_bytes(os.urandom(6 * 1024 * 1024))
    service.session()
    service.route("POST", "/api/bundles/validate", json=OK)

    for args in (["read", "w1x"], ["pull", test_pull.WORK, "--version", "1", "-o", str(tmp_path / "out")],
                 ["validate", str(package)]):
        code, out, err = korvane(*args, env=limit)
        assert (code, out, err) == (1, b"", b'{"error":"out of memory"}\n'), args
    assert not (tmp_path / "out").exists()
    assert "POST /api/bundles/validate" not in service.calls()


@needs_preload
def test_no_core_dump_can_be_written(korvane):
    # korvane waits for a user name here, with the password still to come.
    process = subprocess.Popen([KORVANE_BIN, "login"], env=korvane.environment(),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while True:
            limits = pathlib.Path(f"/proc/{process.pid}/limits").read_text()
            core = next(line for line in limits.splitlines() if line.startswith("Max core file size"))
            if core.split()[4:6] == ["0", "0"] or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        assert core.split()[4:6] == ["0", "0"], core
    finally:
        process.kill()
        process.communicate()


@needs_preload
def test_no_thread_to_be_had(service, tmp_path):
    # As root the process limit does not apply: the run is another user's.
    import shutil
    import tempfile
    place = pathlib.Path(tempfile.mkdtemp())
    try:
        os.chmod(place, 0o755)
        binary = place / "korvane"
        shutil.copy(KORVANE_BIN, binary)
        package = place / "pkg"
        for i in range(30):
            (package / f"part{i % 3}").mkdir(parents=True, exist_ok=True)
            (package / f"part{i % 3}" / f"f{i}.tex").write_bytes(b"x" * (1000 * i))
        config = place / "config"
        config.mkdir()
        # Under qemu the emulator's own thread counts too.
        prefix = ["prlimit", f"--nproc={1 + EMULATOR_THREADS}"]
        if os.geteuid() == 0:
            for path in [place, *place.rglob("*")]:
                os.chown(path, 65534, 65534)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *prefix]
        files = {"a/one.tex": b"one\n", "b/two.tex": b"two\n", "c.tex": b"c" * 5000}
        test_pull.serve(service, record(test_pull.WORK, 1, files), archive(files.items()),
                        target=f"/api/works/{test_pull.WORK}/versions/1")
        service.session()
        service.route("POST", "/api/bundles/validate", json=OK)
        env = {"PATH": os.environ["PATH"], "KORVANE_CONFIG": str(config), "KORVANE_URL": service.origin,
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        # The leak checker needs a thread of its own at exit, which this
        # process cannot have.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

        def run(*args):
            done = subprocess.run([*prefix, str(binary), *args], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60, cwd=place)
            return done.returncode, done.stdout, done.stderr

        assert_success(run("validate", str(package)), OK_OUT)
        code, out, err = run("pull", test_pull.WORK, "--version", "1", "-o", str(place / "out"))
        assert (code, err) == (0, b""), err
        assert {str(p.relative_to(place / "out")): p.read_bytes()
                for p in (place / "out").rglob("*") if p.is_file()} == files
    finally:
        shutil.rmtree(place, ignore_errors=True)
