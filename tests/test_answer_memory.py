"""End-to-end tests of korvane's memory on the largest answers it accepts:
whatever shape a JSON answer of up to 36 MiB takes, every command that
reads it ends cleanly with a peak memory (max RSS) of at most eight times
the answer."""

import os
import subprocess
import shutil
import tempfile

import pytest

from bundles import archive
from conftest import KORVANE_BIN, SANITIZED, SLOWDOWN, error_line

LIMIT = 37_748_736  # the largest answer the request pipeline accepts
BOUND = 8
WORK = "algebra-notes"
NOT_AN_OBJECT = "JSON value is a number, not an object"
INVENTORY = "Snapshot inventory mismatch"
JSON_TYPE = [("Content-Type", "application/json")]
TIME = "/usr/bin/time"

# A container nested as deep as the reader allows, for repeating.
DEEP = b"[" * 9998 + b"]" * 9998 + b","


def shaped(head, fill, tail):
    """Answer fields for a body of exactly LIMIT bytes: `head`, `fill`
    repeated, `tail`, with blanks after `head` so that the fill repeats whole."""
    blanks = (LIMIT - len(head) - len(tail)) % len(fill)
    return {"size": LIMIT, "head": head + b" " * blanks, "fill": fill, "tail": tail,
            "headers": JSON_TYPE}


def distinct_members():
    """An object of millions of differently named members, LIMIT bytes long."""
    body = bytearray(b"{")
    i = 0
    while len(body) < LIMIT - 32:
        body += b'"%x":0,' % i
        i += 1
    body += b'"end":0}'
    return {"body": bytes(body) + b" " * (LIMIT - len(body) - 1) + b"\n", "headers": JSON_TYPE}


def files_record(element):
    return shaped(b'{"version":1,"files":[', element + b",", element + b"]}")


def measured(korvane, args, cwd):
    """Runs korvane with its standard output discarded; returns the exit
    code, standard error and the peak memory of that one process in bytes.

    The peak is read by /usr/bin/time, not from this process's rusage: the
    kernel carries a process's high-water mark across exec, so a child of a
    large Python process would report that process's memory as its own."""
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "peak")
        completed = subprocess.run([TIME, "-f", "%M", "-o", report, KORVANE_BIN, *args],
                                   env=korvane.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   cwd=cwd, timeout=60 * SLOWDOWN)
        with open(report) as f:
            lines = f.read().split()
    return completed.returncode, completed.stderr, int(lines[-1]) * 1024


API = ["api", "GET", "/api/x"]
CASES = {
    # name: (command, routes {target: answer}, exit code, error message)
    "pull-numbers": (["pull", WORK], {f"/api/works/{WORK}": files_record(b"0")}, 1, NOT_AN_OBJECT),
    "pull-empty-objects": (["pull", WORK], {
        f"/api/works/{WORK}": files_record(b"{}"),
        f"/api/works/{WORK}/versions/1/bundle": {"body": archive([])},
    }, 1, INVENTORY),
    "pull-nulls": (["pull", WORK], {
        f"/api/works/{WORK}": files_record(b"null"),
        f"/api/works/{WORK}/versions/1/bundle": {"body": archive([])},
    }, 1, INVENTORY),
    "cite-numbers": (["cite", WORK], {f"/api/works/{WORK}": files_record(b"0")}, 1, NOT_AN_OBJECT),
    "cite-empty-objects": (["cite", WORK], {
        f"/api/works/{WORK}": files_record(b"{}"),
        f"/api/works/{WORK}/versions/1/citation": {"json": {"ok": True}},
    }, 0, None),
    "api-numbers": (API, {"/api/x": shaped(b"[", b"0,", b"0]")}, 0, None),
    "api-repeated-members": (API, {"/api/x": shaped(b"{", b'"a":0,', b'"a":0}')}, 0, None),
    "api-empty-names": (API, {"/api/x": shaped(b"{", b'"":0,', b'"":0}')}, 0, None),
    "api-empty-objects": (API, {"/api/x": shaped(b"[", b"{},", b"{}]")}, 0, None),
    "api-empty-arrays": (API, {"/api/x": shaped(b"[", b"[],", b"[]]")}, 0, None),
    "api-empty-strings": (API, {"/api/x": shaped(b"[", b'"",', b'""]')}, 0, None),
    "api-distinct-members": (API, {"/api/x": distinct_members}, 0, None),
    "whoami-distinct-members": (["whoami"], {"/api/session": distinct_members}, 0, None),
    # Written escaped, markup is six times as long as read.
    "api-markup": (API, {"/api/x": shaped(b'["', b"<", b'"]')}, 0, None),
    "whoami-markup": (["whoami"], {"/api/session": shaped(b'{"a":"', b"<", b'"}')}, 0, None),
    "api-invalid-utf8": (API, {"/api/x": shaped(b'["', b"\xff", b'"]')}, 0, None),
    # Re-indented, deep nesting would print gigabytes of blanks; the work
    # record reads it whole before it finds the first file is no object.
    "pull-deepest-nesting": (["pull", WORK], {
        f"/api/works/{WORK}": shaped(b'{"version":1,"files":[', DEEP, b"{}]}"),
    }, 1, "JSON value is an array, not an object"),
}


@pytest.mark.skipif(not shutil.which(TIME), reason="GNU time is not installed")
# The sanitizer's bookkeeping multiplies memory and time: the figures would
# say nothing of korvane's own.
@pytest.mark.skipif(SANITIZED, reason="memory is measured without the sanitizer")
@pytest.mark.parametrize("name", list(CASES))
def test_peak_memory_within_bound(service, korvane, tmp_path, name):
    args, routes, code, message = CASES[name]
    for target, answer in routes.items():
        service.route("GET", target, **(answer() if callable(answer) else answer))
    result_code, err, peak = measured(korvane, args, tmp_path)
    assert (result_code, err) == (code, error_line(message) if message else b"")
    assert service.calls() == [f"GET {target}" for target in routes]
    assert peak <= BOUND * LIMIT, f"peak {peak} bytes for a {LIMIT}-byte answer"
