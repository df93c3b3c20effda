"""The portable korvane's OpenSSL reads no configuration file: the one a
host has, at the place Debian's OpenSSL build names (/usr/lib/ssl) or in
OPENSSL_CONF, was written for the host's OpenSSL, and one that activates a
provider the linked-in OpenSSL cannot load would leave it without a random
generator. The Debian-linked korvane uses the system's OpenSSL as the
system sets it up: such a file leaves it without digests, and then nothing
passes for hashed."""

import shutil
import subprocess

import pytest

import test_pull
from bundles import archive
from conftest import KORVANE_BIN, STATIC, WINDOWS

portable_only = pytest.mark.skipif(not STATIC, reason="only the portable executable has an OpenSSL of its own")
linked_only = pytest.mark.skipif(STATIC or WINDOWS, reason="only the Debian-linked korvane reads the system's "
                                 "OpenSSL configuration (the portable one reads none, Windows hashes with BCrypt)")

# Activates a FIPS provider that is nowhere: an OpenSSL that reads this has
# no provider at all, so no digest and no random bytes.
HOSTILE = """openssl_conf = korvane_init
[korvane_init]
providers = korvane_providers
[korvane_providers]
fips = korvane_fips
[korvane_fips]
module = /nonexistent/fips.so
activate = 1
"""
WORK = "/api/works/w1x"
OK_OUT = b'{\n  "ok": true\n}\n'


@pytest.fixture
def hostile_conf(tmp_path):
    path = tmp_path / "hostile-openssl.cnf"
    path.write_text(HOSTILE)
    # The file does what it is here for: the system's OpenSSL, which reads
    # it, can make no random bytes.
    openssl = shutil.which("openssl")
    if openssl:
        made = subprocess.run([openssl, "rand", "-hex", "4"], env={"OPENSSL_CONF": str(path)},
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert made.returncode != 0
    return str(path)


@portable_only
def test_https_with_a_hostile_openssl_conf(run, tls_service, hostile_conf):
    tls_service.route("GET", WORK, json={"ok": True})
    korvane = run.against(tls_service)
    assert korvane("read", "w1x", env={"OPENSSL_CONF": hostile_conf}) == (0, OK_OUT, b"")
    assert tls_service.calls() == [f"GET {WORK}"]


@portable_only
def test_no_configuration_file_is_opened(run, tls_service, hostile_conf, tmp_path):
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed (scripts/setup.sh --package installs it)")
    log = tmp_path / "strace.log"
    if subprocess.run([strace, "-o", str(log), "true"], capture_output=True, timeout=60).returncode != 0:
        pytest.skip("strace cannot trace here (ptrace is not allowed)")
    tls_service.route("GET", WORK, json={"ok": True})
    korvane = run.against(tls_service)
    env = korvane.environment({"OPENSSL_CONF": hostile_conf})
    done = subprocess.run([strace, "-f", "-qq", "-e", "trace=%file", "-o", str(log), KORVANE_BIN, "read", "w1x"],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, OK_OUT)
    opened = log.read_text()
    # The trace shows the run's own files, so it would show these.
    assert tls_service.cert_path in opened
    for unwanted in ("openssl.cnf", hostile_conf, "/usr/lib/ssl"):
        assert unwanted not in opened


HASHING_FAILED = "Hashing failed: the cryptographic library made no SHA-256 digest"
ZEROS = "0" * 64


@linked_only
def test_no_digest_is_an_error_not_zeros(korvane, service, hostile_conf, tmp_path):
    # What a library without digests would have made of everything: a
    # record whose hashes are all zeros, which would pass as verified.
    files = {"main.tex": b"\\documentclass{article}\n"}
    answer = {"work_id": test_pull.WORK, "version": 3, "sha256": ZEROS,
              "files": [{"path": p, "bytes": len(d), "sha256": ZEROS} for p, d in files.items()]}
    test_pull.serve(service, answer, archive(files.items()))
    work = test_pull.workdir(tmp_path)
    (work / "paper").mkdir()
    (work / "paper" / "main.tex").write_bytes(files["main.tex"])
    hostile = {"OPENSSL_CONF": hostile_conf}

    for args in (["pull", test_pull.WORK, "-o", "pulled"], ["pack", "paper", "-o", "paper.zip"]):
        code, out, err = korvane(*args, cwd=work, env=hostile)
        assert (code, out) == (1, b""), args
        assert err.startswith(b'{"error":"' + HASHING_FAILED.encode()), err
    assert [p.name for p in work.iterdir()] == ["paper"]
