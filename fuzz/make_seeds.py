#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into DIR/<target>/, taken from
the shapes the tests use: fuzz/make_seeds.py DIR"""

import hashlib
import io
import json
import os
import shutil
import sys
import zipfile

out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))


def seeds(target, items):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    for i, item in enumerate(items):
        with open(os.path.join(d, f"seed{i:03}"), "wb") as f:
            f.write(item if isinstance(item, bytes) else item.encode())


suite = os.path.join(here, "..", "tests", "data", "json-test-suite", "test_parsing")
os.makedirs(os.path.join(out, "json"), exist_ok=True)
for name in os.listdir(suite):
    shutil.copy(os.path.join(suite, name), os.path.join(out, "json", name))
seeds("json", ['{"b":1.50,"a":[],"c":{"z":true,"y":null}}', "9007199254740993", "-0", '"\\ud83d\\ude00<>&"'])

seeds("args", ["read\0w1x\0--version\0007", "--help", "pull\0w\0-o\0dir\0--url=http://x", "--\0-odd\0--demo=true",
               "push\0w\0pkg\0--base-version\0003\0--note\0fix"])
seeds("safe_path", ["notes/con.txt", "a/../b", "th\u00e9or\u00e8me/preuve.tex", "a\tb", "COM1", ".hidden/x", "a\\b"])
seeds("set_cookie", ["korvane_session=abc; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax",
                     'a="x y"; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure',
                     "a=b; Domain=.example.com; Max-Age=0; Partitioned; Foo=bar"])
seeds("session_file", [
    '{"origin":"http://127.0.0.1:9","cookie":{"Name":"korvane_session","Value":"abc","Quoted":false,"Path":"/",'
    '"Domain":"","Expires":"2031-02-03T04:05:06.25Z","RawExpires":"","MaxAge":3600,"Secure":false,"HttpOnly":true,'
    '"SameSite":2,"Partitioned":false,"Raw":"korvane_session=abc","Unparsed":null}}',
    '{"origin":"x","cookie":null}', "null"])
seeds("api_path", ["/api/works?type=algebra&limit=5", "/api/a%2e%2e/b", "//h/api/x", "/api/", "api/works#top"])
seeds("ignore", [
    "# what the build leaves behind\n*.aux\n*.log\n*.pdf\n!figures/*.pdf\n/build/\n_minted-*/\n\0"
    "main.aux\nfigures/a.pdf\nbuild/x/y.tex\nchapters/build/one.tex\n_minted-main/default.pygstyle",
    "x/**/a/**/z\n**/ch[0-9]/**/*.aux\n!**/a/b/**\nout/**\n\0x/p/a/q/z\nbook/ch3/s/x.aux\nq/a/b/c\nout/x",
    "v[!0-9].tex\n[]x]\n\\#notes\nspace\\ \nmain.log\r\n*a*a*b\n\0vx.tex\n]\n#notes\nspace \naaab",
    "**/" + "a/" * 64 + "b/**\n\0" + "a/" * 100 + "b/x",
    "\ufeff*.log\n\u00e9tude/\n!keep.log\n\0main.log\nkeep.log\n\u00e9tude/x",
    "*" + "?a" * 10 + "*b\n*.aux\n!x.aux\nx.aux/\n*aab*\nab*[ab]?*b\n\0" + "c" + "ba" * 12 + "b\nx.aux\nq/x.aux\naaab\nabxab"])

files = {"main.tex": b"\\documentclass{article}\n", "chapters/one.tex": b"one\n", "empty.tex": b""}
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    for path, data in files.items():
        z.writestr(path, data)
combined = hashlib.sha256()
for path in sorted(files):
    combined.update(path.encode() + b"\0" + hashlib.sha256(files[path]).digest())
record = {"work_id": "w1x", "version": 1, "sha256": combined.hexdigest(),
          "files": [{"path": p, "bytes": len(d), "sha256": hashlib.sha256(d).hexdigest()} for p, d in files.items()]}
stored = io.BytesIO()
with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
    z.writestr("a.tex", b"a")
seeds("verify", [json.dumps(record).encode() + b"\n" + buf.getvalue(),
                 b'{"files":[{"path":"a.tex","bytes":1,"sha256":"x"}],"sha256":""}\n' + stored.getvalue()])

# The diff: a byte that chooses the work cap, the old text, a NUL, the new.
seeds("diff", [b"\x02a\r\nb\r\nc\0a\r\nB\r\nc\n",
               b"\x00" + b"".join(b"%d\n" % i for i in range(40)) + b"\0" + b"".join(b"%d\n" % (i * 7 % 40) for i in range(40)),
               b"\x01x\ny\nx\ny\n\0y\nx\ny\nx",
               b"\x02\0only new\n",
               b"\x02\xc3\xa9\n\0\xff\n"])
