"""End-to-end tests of korvane's memory on the largest answers it accepts:
whatever shape a JSON answer of up to 36 MiB takes, every command that
reads it ends cleanly with a peak memory (max RSS) of at most eight times
the answer."""

import os
import subprocess
import tempfile
import threading

import pytest

from bundles import archive
from conftest import KORVANE_BIN, error_line

LIMIT = 37_748_736  # the largest answer the request pipeline accepts
BOUND = 8
WORK = "algebra-notes"
NOT_AN_OBJECT = "JSON value is a number, not an object"
INVENTORY = "Snapshot inventory mismatch"
JSON_TYPE = [("Content-Type", "application/json")]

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
    code, standard error and the peak memory of that one process in bytes."""
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([KORVANE_BIN, *args], env=korvane.environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err, cwd=cwd)
        timer = threading.Timer(60, child.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return child.returncode, err.read(), usage.ru_maxrss * 1024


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
    # Re-indented, deep nesting would print gigabytes of blanks; the work
    # record reads it whole before it finds the first file is no object.
    "pull-deepest-nesting": (["pull", WORK], {
        f"/api/works/{WORK}": shaped(b'{"version":1,"files":[', DEEP, b"{}]}"),
    }, 1, "JSON value is an array, not an object"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_peak_memory_within_bound(service, korvane, tmp_path, name):
    args, routes, code, message = CASES[name]
    for target, answer in routes.items():
        service.route("GET", target, **(answer() if callable(answer) else answer))
    result_code, err, peak = measured(korvane, args, tmp_path)
    assert (result_code, err) == (code, error_line(message) if message else b"")
    assert service.calls() == [f"GET {target}" for target in routes]
    assert peak <= BOUND * LIMIT, f"peak {peak} bytes for a {LIMIT}-byte answer"
