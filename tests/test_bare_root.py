"""The portable korvane in a bare root made with chroot: nothing but the
executable, /etc/hosts and, in turn, a CA bundle at each place Linux
distributions keep one (for arm64 also the static qemu that runs it). It
says its version, resolves a name through /etc/hosts, trusts the bundle for
an https exchange with a local service, and without any bundle refuses the
certificate with an error that names SSL_CERT_FILE."""

import json
import os
import shlex
import shutil
import subprocess

import pytest

from conftest import EMULATOR, KORVANE_BIN, PROCESSOR_WORD, STATIC
from fake_service import FakeService

pytestmark = [
    pytest.mark.skipif(not STATIC, reason="only the portable executable needs no file of the system"),
    pytest.mark.skipif(os.geteuid() != 0, reason="chroot needs root"),
]

NAME = "korvane.test"  # known only to the bare root's /etc/hosts
BUNDLES = [
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/ssl/certs/",  # a directory of certificates under their hashes
]
WORK = "/api/works/w1x"
OK_OUT = b'{\n  "ok": true\n}\n'


def _executable():
    """The real executable behind KORVANE_BIN (for arm64 a qemu wrapper)."""
    if KORVANE_BIN.endswith("-qemu"):
        with open(KORVANE_BIN) as wrapper:
            line = next(line for line in wrapper if line.startswith("exec "))
        return shlex.split(line)[2]
    return KORVANE_BIN


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    directory = tmp_path_factory.mktemp("bare-tls")
    cert, key = directory / "cert.pem", directory / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={NAME}",
         "-addext", f"subjectAltName=DNS:{NAME}", "-keyout", str(key), "-out", str(cert)],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60, check=True)
    return str(cert), str(key)


@pytest.fixture
def bare_root(tmp_path):
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    (root / "config").mkdir()
    shutil.copy(_executable(), root / "korvane")
    for program in EMULATOR:
        shutil.copy(shutil.which(program), root / program)
    (root / "etc" / "hosts").write_text(f"127.0.0.1 {NAME}\n")
    return root


def in_root(root, *args):
    chroot = shutil.which("chroot", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    command = [chroot, str(root), *(f"/{p}" for p in EMULATOR), "/korvane", *args]
    env = {"PATH": "/", "HOME": "/", "KORVANE_CONFIG": "/config"}
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def test_version(bare_root):
    assert in_root(bare_root, "version") == (0, f"Korvane CLI 0.3.0 (linux/{PROCESSOR_WORD})\n".encode(), b"")


@pytest.mark.parametrize("place", BUNDLES)
def test_https_trusts_the_bundle_at_each_place(bare_root, certificate, place):
    cert = certificate[0]
    if place.endswith("/"):
        hashed = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert], capture_output=True,
                                text=True, timeout=60, check=True).stdout.strip()
        target = bare_root / place.strip("/") / f"{hashed}.0"
    else:
        target = bare_root / place.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(cert, target)
    with FakeService(tls=certificate) as service:
        service.route("GET", WORK, json={"ok": True})
        origin = f"https://{NAME}:{service.port}"
        assert in_root(bare_root, "read", "w1x", "--url", origin) == (0, OK_OUT, b"")
        assert service.calls() == [f"GET {WORK}"]


def test_no_bundle_refuses_with_a_clear_error(bare_root, certificate):
    with FakeService(tls=certificate) as service:
        service.route("GET", WORK, json={"ok": True})
        code, out, err = in_root(bare_root, "read", "w1x", "--url", f"https://{NAME}:{service.port}")
        assert (code, out) == (1, b"")
        message = json.loads(err)["error"]
        assert message.startswith(f'Get "https://{NAME}:{service.port}{WORK}": ') and "SSL_CERT_FILE" in message
        assert service.calls() == []
