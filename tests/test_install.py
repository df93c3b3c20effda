"""Installing korvane: `cmake --install` and the .deb that `cpack` makes in
the build tree put the binary, the man page and the three completions in
their places, and the installed korvane runs. The Debian-linked .deb
declares the package of the libcurl that korvane opens at run time, which no
ELF entry names; the portable one depends on nothing."""

import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import EMULATOR, KORVANE_BIN, STATIC
from command_line import ROOT

BUILD_DIR = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR") or pathlib.Path(KORVANE_BIN).parent)

# Each installed file, relative to the prefix, and its source.
LAYOUT = {
    "bin/korvane": None,
    "share/man/man1/korvane.1.gz": ROOT / "doc" / "korvane.1",
    "share/bash-completion/completions/korvane": ROOT / "completions" / "korvane.bash",
    "share/zsh/vendor-completions/_korvane": ROOT / "completions" / "_korvane",
    "share/fish/vendor_completions.d/korvane.fish": ROOT / "completions" / "korvane.fish",
}


def require(*programs):
    if KORVANE_BIN.endswith(".exe"):
        pytest.skip("korvane is not a Linux build")
    if not (BUILD_DIR / "CPackConfig.cmake").is_file():
        pytest.skip("no configured build tree at " + str(BUILD_DIR))
    for program in programs:
        if shutil.which(program) is None:
            pytest.skip(program + " is not installed")


def run(*command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    """The .deb that cpack makes from the build tree, built aside."""
    require("cpack", "dpkg-deb")
    out = tmp_path_factory.mktemp("deb")
    run("cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"), "-B", str(out))
    packages = list(out.glob("*.deb"))
    assert len(packages) == 1, packages
    return packages[0]


@pytest.fixture(scope="module")
def deb_root(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("deb-root")
    run("dpkg-deb", "-x", str(deb), str(root))
    return root / "usr"


@pytest.fixture(scope="module")
def cmake_root(tmp_path_factory):
    require("cmake")
    prefix = tmp_path_factory.mktemp("prefix")
    run("cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix))
    return prefix


@pytest.fixture(params=["cmake_root", "deb_root"])
def prefix(request):
    return request.getfixturevalue(request.param)


def test_installs_every_file_in_its_place(prefix):
    for place, source in LAYOUT.items():
        installed = prefix / place
        assert installed.is_file(), place
        if source is not None:
            data = installed.read_bytes()
            if place.endswith(".gz"):  # man pages go compressed, as Debian wants them
                data = gzip.decompress(data)
            assert data == source.read_bytes(), place
    assert os.access(prefix / "bin" / "korvane", os.X_OK)


def test_installed_korvane_runs(prefix, korvane, service):
    installed = str(prefix / "bin" / "korvane")
    version = subprocess.run([*EMULATOR, installed, "version"], capture_output=True, timeout=30)
    assert version.returncode == 0 and version.stderr == b""
    assert re.fullmatch(rb"Korvane CLI 0\.3\.0 \(linux/\w+\)\n", version.stdout)

    service.route("GET", "/api/works/w1x", json={"work_id": "w1x", "version": 2})
    read = subprocess.run([*EMULATOR, installed, "read", "w1x"], env=korvane.environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert (read.returncode, read.stdout, read.stderr) == (
        0, b'{\n  "version": 2,\n  "work_id": "w1x"\n}\n', b"")
    assert service.calls() == ["GET /api/works/w1x"]


def test_deb_describes_korvane(deb):
    fields = {name: run("dpkg-deb", "-f", str(deb), name).strip()
              for name in ("Package", "Version", "Section", "Maintainer", "Description")}
    assert fields["Package"] == "korvane"
    assert fields["Version"] == "0.3.0"
    assert fields["Section"] == "utils"
    assert fields["Maintainer"] and fields["Description"]


@pytest.mark.skipif(STATIC, reason="the portable korvane links libcurl in")
def test_deb_depends_on_the_package_of_the_libcurl_korvane_opens(deb):
    depends = [d.strip() for d in run("dpkg-deb", "-f", str(deb), "Depends").split(",")]
    names = {re.match(r"[\w.+-]+", d).group(0) for d in depends}
    # The libraries it links, found by dpkg-shlibdeps.
    assert {"libc6", "libssl3", "libzip4", "libdeflate0", "liburiparser1"} <= names
    # The soname korvane opens, and the package that ships it here.
    source = (ROOT / "cli" / "client" / "curl_api_loaded.cpp").read_text()
    sonames = re.search(r"kLibraries = \{([^}]*)\}", source).group(1)
    assert re.findall(r'"([^"]+)"', sonames) == ["libcurl.so.4"]
    if shutil.which("dpkg-query") is None:
        pytest.skip("dpkg-query is not installed")
    owners = run("dpkg-query", "-S", "*/libcurl.so.4")
    assert re.search(r"^libcurl4(:\w+)?: ", owners, re.M), owners
    assert "libcurl4 (>= 7.85.0)" in depends


@pytest.mark.skipif(not STATIC, reason="the Debian-linked korvane needs the system's libraries")
def test_portable_deb_depends_on_no_library(deb, deb_root):
    fields = run("dpkg-deb", "-f", str(deb), "Depends", "Recommends")
    assert "Depends" not in fields and "Recommends: bash-completion" in fields, fields
    doc = deb_root / "share" / "doc" / "korvane"
    assert (doc / "copyright").read_text().startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert gzip.decompress((doc / "changelog.gz").read_bytes()).startswith(b"korvane (0.3.0) ")
