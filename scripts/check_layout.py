#!/usr/bin/env python3
"""Checks korvane's layout rules over the #include lines of cli/, bench/ and
fuzz/, and fails with one line per breach:

- A system header (POSIX, Windows or any other non-standard C header) is
  included only by a platform file, named *_posix.cpp / *_posix.h or
  *_win32.cpp / *_win32.h. Everything else sees the system through the small
  headers those files fill.
- Each room includes only the rooms it may use: util only util; client util
  and client; snapshot util, client and snapshot; frontend all but main;
  main only frontend and itself.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAY_USE = {
    "util": {"util"},
    "client": {"util", "client"},
    "snapshot": {"util", "client", "snapshot"},
    "frontend": {"util", "client", "snapshot", "frontend"},
    "main": {"frontend", "main"},
}
# Headers of the libraries korvane is built on, not of the system.
LIBRARY_HEADERS = re.compile(
    r"(curl/curl\.h|uriparser/Uri\.h|zip\.h|libdeflate\.h|openssl/[a-z0-9_]+\.h|"
    r"gtest/gtest\.h|gmock/gmock\.h|benchmark/benchmark\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def platform_file(path):
    return re.search(r"_(posix|win32)\.(cpp|h)$", path.name) is not None


def breaches():
    for top in ("cli", "bench", "fuzz"):
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".inc"):
                continue
            relative = path.relative_to(ROOT)
            room = relative.parts[1] if top == "cli" and len(relative.parts) > 2 else None
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, header = match.groups()
                where = f"{relative}:{number}"
                if kind == "<":
                    # C++ standard headers have no extension.
                    if "." in header and not LIBRARY_HEADERS.match(header) and not platform_file(path):
                        yield f"{where}: system header <{header}> outside a platform file"
                elif room is not None and header.startswith("cli/"):
                    used = header.split("/")[1]
                    if used not in MAY_USE.get(room, set()):
                        yield f"{where}: the {room} room may not include {header}"


def main():
    found = list(breaches())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
