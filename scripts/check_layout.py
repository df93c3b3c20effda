#!/usr/bin/env python3
"""Checks korvane's layout rules over the #include lines of cli/, bench/ and
fuzz/, and fails with one line per breach:

- A system header (POSIX, Windows or any other non-standard C header) is
  included only by a platform file, named *_posix.cpp / *_posix.h or
  *_win32.cpp / *_win32.h. Everything else sees the system through the small
  headers those files fill.
- A platform header (*_posix.h, *_win32.h) is included only by platform
  files and their tests (*_posix_test.cpp, *_win32_test.cpp).
- util, json and diff hold no platform file and include no system or library
  header: they are plain C++.
- Each room includes only the rooms it may use (MAY_USE); json and os never
  include each other.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAY_USE = {
    "util": {"util"},
    "json": {"util", "json"},
    "diff": {"util", "diff"},
    "os": {"util", "os"},
    "client": {"util", "json", "os", "client"},
    "snapshot": {"util", "json", "os", "client", "snapshot"},
    "frontend": {"util", "json", "diff", "os", "client", "snapshot", "frontend"},
    "main": {"frontend", "main"},
}
# Rooms of plain C++: no platform half, no header but the standard
# library's and korvane's own.
PLAIN_ROOMS = {"util", "json", "diff"}
# Headers of the libraries korvane is built on, not of the system.
LIBRARY_HEADERS = re.compile(
    r"(curl/curl\.h|uriparser/Uri\.h|zip\.h|libdeflate\.h|openssl/[a-z0-9_]+\.h|"
    r"gtest/gtest\.h|gmock/gmock\.h|benchmark/benchmark\.h)$")
# What a test of any room may include besides.
TEST_HEADERS = re.compile(r"(gtest/gtest\.h|gmock/gmock\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def platform_file(path):
    return re.search(r"_(posix|win32)\.(cpp|h)$", path.name) is not None


def platform_test(path):
    return re.search(r"_(posix|win32)_test\.cpp$", path.name) is not None


def platform_header(header):
    return re.search(r"_(posix|win32)\.h$", header) is not None


def breaches():
    for top in ("cli", "bench", "fuzz"):
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".inc"):
                continue
            relative = path.relative_to(ROOT)
            room = relative.parts[1] if top == "cli" and len(relative.parts) > 2 else None
            plain = room in PLAIN_ROOMS
            if plain and (platform_file(path) or platform_test(path)):
                yield f"{relative}: a platform file in the {room} room, which is plain C++"
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, header = match.groups()
                where = f"{relative}:{number}"
                if kind == "<":
                    # C++ standard headers have no extension.
                    if "." not in header:
                        continue
                    if plain and not (path.name.endswith("_test.cpp") and TEST_HEADERS.match(header)):
                        yield f"{where}: the {room} room includes <{header}>; it is plain C++"
                    elif not LIBRARY_HEADERS.match(header) and not platform_file(path):
                        yield f"{where}: system header <{header}> outside a platform file"
                    continue
                if platform_header(header) and not (platform_file(path) or platform_test(path)):
                    yield f"{where}: platform header {header} outside a platform file or its test"
                if room is not None and header.startswith("cli/"):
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
