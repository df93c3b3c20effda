"""The man page, doc/korvane.1: it renders cleanly, and it documents every
command and every option the parser knows, each command with the options it
reads."""

import re
import shutil
import subprocess

import pytest

import command_line
from command_line import ALIASES, COMMANDS, OPTIONS, ROOT, options_of

MAN_PAGE = ROOT / "doc" / "korvane.1"


def plain(source):
    """The man page's text with the roff escapes that matter here undone."""
    text = re.sub(r"\\f[BIRP]|\\c|\\&", "", source)
    return text.replace("\\-", "-")


def command_entries():
    """Each command's entry in COMMANDS: its heading and text up to the
    next command's heading."""
    source = MAN_PAGE.read_text()
    section = source.split("\n.SH COMMANDS\n", 1)[1].split("\n.SH ", 1)[0]
    # The longest word first, so that comment-state is not read as comment.
    words = "|".join(re.escape(w.replace("-", "\\-")) for w in sorted(COMMANDS, key=len, reverse=True))
    pieces = re.split(r"^\.TP\n\.B (" + words + r")(?=[ \n])", section, flags=re.M)
    return {plain(pieces[i]): plain(pieces[i + 1]) for i in range(1, len(pieces), 2)}


def test_renders_without_warnings():
    groff = shutil.which("groff")
    if groff is None:
        pytest.skip("groff is not installed")
    rendered = subprocess.run([groff, "-man", "-ww", "-Tutf8", str(MAN_PAGE)],
                              capture_output=True, timeout=60)
    assert (rendered.returncode, rendered.stderr) == (0, b"")
    assert b"korvane" in rendered.stdout


def render(*options, warnings=True):
    """The page set by groff with `options`; with `warnings`, it must set
    without any."""
    groff = shutil.which("groff")
    if groff is None:
        pytest.skip("groff is not installed")
    rendered = subprocess.run([groff, "-man", *(["-ww"] if warnings else []), *options, str(MAN_PAGE)],
                              capture_output=True, timeout=60)
    assert rendered.returncode == 0 and (rendered.stderr == b"" or not warnings), (options, rendered.stderr)
    return rendered.stdout.decode()


@pytest.mark.parametrize("windows", ["0", "1"])
def test_no_word_is_hyphenated(windows):
    # A name cut at a line's end (KORVANE_CON- / FIG) cannot be copied or
    # searched for; the man macros turn hyphenation back on after each
    # example unless told otherwise.
    # (A narrow line cannot hold a long example: groff warns, and may.)
    for width in (60, 72, 80, 100):
        text = render("-Tutf8", f"-rLL={width}n", f"-rwindows={windows}", warnings=width == 80)
        cut = [line for line in text.splitlines() if line.endswith("\u2010")]
        assert cut == [], (width, cut)


# The Windows package's manual.txt: set as scripts/windows/package.sh sets
# it, with cmd's and PowerShell's lines where the man page has a Unix
# shell's, and nothing that only a Unix shell can use.
# (text; whether manual.txt has it; whether the man page has it)
WINDOWS_MANUAL = [
    ("set KORVANE_URL=https://korvane.example", True, False),
    ('$env:KORVANE_URL = "https://korvane.example"', True, False),
    ("setx KORVANE_URL https://korvane.example", True, False),
    ("%APPDATA%\\korvane\\ignore", True, True),
    ("--base-version 2 ^", True, False),
    ("export KORVANE_URL", False, True),
    ("XDG_CONFIG_HOME", False, True),
    ("~/", False, True),
    ("mktemp", False, True),
    ("sha256sum", False, True),
    ("--base-version 2 \\", False, True),
]


def test_the_windows_manual_is_for_windows():
    package = (ROOT / "scripts" / "windows" / "package.sh").read_text()
    options = re.search(r"^groff -man (.*) doc/korvane\.1 ", package, re.M).group(1).split()
    manual = render(*options)
    page = render("-Tascii", "-P", "-cbou")
    assert (bool(re.search(r"^WINDOWS$", manual, re.M)), bool(re.search(r"^WINDOWS$", page, re.M))) == (True, False)
    assert [(text, text in manual, text in page) for text, _, _ in WINDOWS_MANUAL] == WINDOWS_MANUAL


def test_the_table_of_reads_covers_the_parser():
    command_line.check_reads()


def test_every_command_has_an_entry_with_the_options_it_reads():
    entries = command_entries()
    assert sorted(entries) == sorted(COMMANDS)
    for command, text in entries.items():
        for option in options_of(command):
            if option == "url":
                continue  # one entry under OPTIONS serves every command
            assert re.search(r"(?<![\w-])--" + re.escape(option) + r"(?![\w-])", text), (command, option)


def test_names_every_option_and_alias():
    text = plain(MAN_PAGE.read_text())
    for option in OPTIONS:
        assert re.search(r"(?<![\w-])--" + re.escape(option) + r"(?![\w-])", text), option
    for alias, option in ALIASES.items():
        assert re.search(re.escape(alias) + r"\W", text), alias


def test_names_every_environment_variable_korvane_reads():
    text = plain(MAN_PAGE.read_text())
    sources = "".join(p.read_text() for p in (ROOT / "cli").rglob("*.cpp"))
    variables = set(re.findall(r'getenv\("([A-Z_]+)"\)', sources))
    variables |= set(re.findall(r'constexpr const char\* k\w+ = "(KORVANE_[A-Z_]+)"', sources))
    assert {"KORVANE_URL", "KORVANE_CONFIG", "SSL_CERT_FILE"} <= variables
    environment = text.split("\n.SH ENVIRONMENT\n", 1)[1].split("\n.SH ", 1)[0]
    for variable in sorted(variables - {"HOME"}):
        assert variable in environment, variable
