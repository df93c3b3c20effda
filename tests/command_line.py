"""What korvane's command line knows, read from the sources, for the tests
that hold the man page and the shell completions to it.

The parser's two option tables (cli/frontend/args.cpp) and the command table
(cli/frontend/commands.cpp) are read from the code itself, so that an option
or a command added there and left out of the documentation fails a test.
Which options each command reads lives in its handler; READS below says it
once for the tests, and is itself checked against the parser's tables.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
FRONTEND = ROOT / "cli" / "frontend"


def _table(source, name):
    """The quoted words of the constexpr array `name` in `source`."""
    match = re.search(name + r"\s*=\s*\{(.*?)\};", source, re.S)
    assert match, f"{name} not found"
    return re.findall(r'"([^"]+)"', match.group(1))


_ARGS = (FRONTEND / "args.cpp").read_text()
VALUE_OPTIONS = _table(_ARGS, "kValueOptions")
FLAG_OPTIONS = _table(_ARGS, "kFlagOptions")
OPTIONS = VALUE_OPTIONS + FLAG_OPTIONS
# The parser's whole-argument aliases: `if (arg == "-o") arg = "--output";`.
ALIASES = dict(re.findall(r'if \(arg == "(-\w)"\) arg = "--([\w-]+)";', _ARGS))

# The command table's rows, then the words run answers before it.
TABLE_COMMANDS = re.findall(r'Command\{"([\w-]+)"', (FRONTEND / "commands.cpp").read_text())
SIGN_IN = ["login", "register"]
# pack is answered before any origin is chosen, like help and version.
LOCAL = ["pack", "help", "version"]
COMMANDS = TABLE_COMMANDS + SIGN_IN + LOCAL

# The options each command's handler reads; `url` is read by every command
# that reaches the service: not by pack, help and version.
READS = {
    "login": ["username", "password-stdin"],
    "register": ["username", "display-name", "password-stdin", "accept-terms"],
    "logout": [],
    "whoami": [],
    "my-works": [],
    "list": ["type", "field", "offset", "limit", "hide-demos"],
    "read": ["version"],
    "cite": ["version"],
    "pull": ["version", "output"],
    "validate": ["note", "demo"],
    "upload": ["note", "demo"],
    "push": ["base-version", "note", "resolves", "demo"],
    "propose": ["base-version", "title", "note", "demo"],
    "comment": ["version", "file"],
    "comments": [],
    "history": [],
    "revisions": [],
    "revision": [],
    "merge": [],
    "close": [],
    "comment-state": ["state"],
    "compare": ["from-version", "to-version"],
    "collaborators": [],
    "collaborator": ["remove"],
    "archive": ["undo"],
    "api": ["file"],
    "status": ["version"],
    "diff": ["version", "from-version", "to-version"],
    "pack": ["output"],
    "help": [],
    "version": [],
}
GLOBAL_OPTIONS = ["url"]


def options_of(command):
    """Every option `command` reads, `url` included where it applies."""
    return READS[command] + ([] if command in LOCAL else GLOBAL_OPTIONS)


def check_reads():
    """READS names every command and every parser option, and nothing else."""
    assert sorted(READS) == sorted(COMMANDS)
    read = {o for names in READS.values() for o in names} | set(GLOBAL_OPTIONS)
    # `version` is also the lone --version; it is read by read, cite, pull,
    # comment and status as well.
    assert read == set(OPTIONS), "options the parser knows but no command reads, or the reverse"
