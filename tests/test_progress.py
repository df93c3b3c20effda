"""End-to-end tests of the progress line: a slow upload or pull shows one
line on a terminal's standard error, redrawn in place and erased before
korvane writes its result or error; scripts (standard error not a terminal,
or KORVANE_NO_PROGRESS set) and quick runs never see it."""

import fcntl
import json
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import termios
import threading
import time
import tty

import pytest

from bundles import archive, record
from conftest import KORVANE_BIN, WINDOWS, Screen, error_line, native_path, needs_pty, needs_signals

WORK = "algebra-notes"
COLUMNS = 60
ERASE = b"\r\x1b[K"
# One drawing of the line: back to its start, the text, clear to its end.
DRAWN = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[K")

PULLED = {"data.bin": os.urandom(1_500_000)}  # stored: no smaller when packed
# Larger than the 4 MiB a socket's send buffer may take at once, so that
# the sending lasts beyond the first half second.
PACKAGE = os.urandom(8_000_000)
# The service reads and writes bodies at this rate, so that each slow
# transfer takes one and a half to two seconds.
PACE = {"pull": 1_000_000, "upload": 4_000_000}


def on_terminal(korvane, args, env, cwd, interrupt=None, ready=lambda seen: b"\x1b[K" in seen):
    """Runs korvane with standard error on a pseudo-terminal COLUMNS wide and
    standard output on a pipe; (status, stdout, what the terminal got). With
    `interrupt`, that signal goes to korvane once `ready` holds for what the
    terminal got so far (by default: once the line is drawn)."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # the bytes as korvane wrote them: no "\n" to "\r\n"
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
    seen = bytearray()

    def drain():
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # EIO: korvane has closed its side
                return
            if not data:
                return
            seen.extend(data)

    reader = threading.Thread(target=drain, daemon=True)
    try:
        process = subprocess.Popen([KORVANE_BIN, *args], env=korvane.environment(env), cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
    finally:
        os.close(slave)
    reader.start()
    if interrupt is not None:
        deadline = time.monotonic() + 20
        while not ready(bytes(seen)) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        process.send_signal(interrupt)
    out, _ = process.communicate(timeout=30)
    reader.join(10)
    os.close(master)
    return process.returncode, out, bytes(seen)


def pull_case(service, tmp_path):
    answer = record(WORK, 3, PULLED)
    service.route("GET", f"/api/works/{WORK}", json=answer)
    service.route("GET", f"/api/works/{WORK}/versions/3/bundle", body=archive(PULLED.items(), stored=True))
    made = {"output": native_path(tmp_path / "pulled"), "sha256": answer["sha256"], "verified_hashes": True,
            "version": 3, "work_id": WORK}
    stdout = (json.dumps(made, indent=2) + "\n").encode()
    return ["pull", WORK, "-o", "pulled"], 0, stdout, b"", "receiving"


def upload_case(service, tmp_path):
    (tmp_path / "work.zip").write_bytes(PACKAGE)
    service.session()
    service.route("POST", "/api/works", status=422, json={"error": "Bundle is not a ZIP"})
    stderr = b'{"error":"Bundle is not a ZIP","status":422}\n'
    return ["upload", "work.zip"], 1, b"", stderr, "sending"


CASES = {"pull": pull_case, "upload": upload_case}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("how", [
    *(pytest.param(how, marks=needs_pty)
      for how in ("terminal", "terminal, KORVANE_NO_PROGRESS set", "terminal, quick")),
    "pipe",
])
def test_progress_line(service, korvane, tmp_path, case, how):
    if WINDOWS and case == "upload":
        pytest.skip("a paced upload under wine: its sockets take 15 times the pace (30 s, not 2 s); "
                    "the pull case checks the piped output")
    args, code, stdout, stderr, stage = CASES[case](service, tmp_path)
    if how != "terminal, quick":
        service.pace = PACE[case]
    # Set but empty, the variable is as good as unset.
    env = {"KORVANE_NO_PROGRESS": "1" if how == "terminal, KORVANE_NO_PROGRESS set" else ""}

    if how == "pipe":
        assert korvane(*args, env=env, cwd=tmp_path) == (code, stdout, stderr)
        return
    got_code, got_stdout, terminal = on_terminal(korvane, args, env, tmp_path)
    assert (got_code, got_stdout) == (code, stdout)
    if how == "terminal, KORVANE_NO_PROGRESS set":
        assert terminal == stderr
        return

    # Drawn in place, then erased; only then the error object, if any. A
    # quick run is not drawn at all while it ends within half a second
    # (LineSchedule's unit test holds that rule), but on a busy machine it
    # may take longer: then the line must be whole and gone as here.
    assert terminal.endswith(stderr)
    shown = terminal[:len(terminal) - len(stderr)]
    lines = DRAWN.findall(shown)
    assert b"".join(b"\r" + line + b"\x1b[K" for line in lines) == shown
    if how == "terminal, quick" and not lines:
        return
    assert lines[-1] == b"" and all(lines[:-1])
    assert all(len(line) < COLUMNS for line in lines)
    if how == "terminal, quick":
        return
    assert any(re.match(stage.encode() + rb" [0-9.]+ (B|KiB|MiB) of [0-9.]+ (KiB|MiB) \(\d+%\)", line)
               for line in lines), lines


@needs_pty
@needs_signals
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupt_erases_the_line(service, korvane, tmp_path, sig):
    # Interrupted while the bundle comes in: the line goes before the
    # signal ends korvane, and nothing was written.
    args, *_ = pull_case(service, tmp_path)
    service.pace = PACE["pull"]
    code, out, terminal = on_terminal(korvane, args, {}, tmp_path, interrupt=sig)
    assert (code, out) == (-sig, b"")
    assert DRAWN.search(terminal) and terminal.endswith(ERASE), terminal
    assert not (tmp_path / "pulled").exists()


@needs_pty
@needs_signals
def test_interrupt_while_waiting_for_the_answer_to_an_upload(service, korvane, tmp_path):
    # All of the package went out: the line goes, then the error object
    # says the service may have it, on a line of its own.
    (tmp_path / "work.zip").write_bytes(PACKAGE)
    service.session()
    service.route("POST", "/api/works", silent=True)
    body_in = []

    def waiting(seen):
        if not body_in and "POST /api/works" in service.calls():
            body_in.append(len(seen))
        return bool(body_in) and b"waiting for the service" in seen[body_in[0]:]

    code, out, terminal = on_terminal(korvane, ["upload", "work.zip"], {}, tmp_path, signal.SIGINT, waiting)
    notice = error_line(f'Post "{service.url("/api/works")}": interrupted after all of the request was sent; '
                        "the service may have received it, so look (for example with korvane my-works) "
                        "before sending it again")
    assert (code, out) == (-signal.SIGINT, b"")
    assert terminal.endswith(ERASE + notice), terminal[-300:]
    shown = terminal[:-len(ERASE + notice)]
    assert b"".join(b"\r" + line + b"\x1b[K" for line in DRAWN.findall(shown)) == shown


@pytest.mark.skipif(not WINDOWS, reason="the Windows console; the pty tests above cover POSIX terminals")
@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_progress_line_at_windows_console(service, korvane, tmp_path):
    args, _, stdout, _, stage = pull_case(service, tmp_path)
    service.pace = PACE["pull"]
    screen = Screen(korvane, tmp_path, *args)
    try:
        screen.expect(stage + " ")
        code, shown = screen.finish()
    finally:
        screen.close()
    # Drawn while the bundle came in, then erased: the result starts the
    # screen, with nothing of the line left.
    assert code == 0, shown
    assert shown == stdout.decode().rstrip("\n"), shown

