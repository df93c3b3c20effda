"""Makes a work whose one file lies DEPTH folders deep, its bundle and its
version record: the deepest tree a bundle can ask a pull to make, since a
name in a ZIP holds at most 65,535 bytes (c0/a/a/.../a/x.tex is 32,700
folders in 65,406 bytes).

    make_deep.py DIR DEPTH          writes DIR/record.json, DIR/bundle.zip
    make_deep.py DIR DEPTH N        N such chains, c0/ to cN-1/, a file in each
    make_deep.py DIR DEPTH failing  one chain, then a file and a folder
                                    of one name at its bottom, so that the
                                    pull fails once the chain is made and
                                    has to remove it
"""

import hashlib
import json
import os
import sys
import zipfile

out, depth = sys.argv[1], int(sys.argv[2])
more = sys.argv[3] if len(sys.argv) > 3 else "1"
failing = more == "failing"
chains = 1 if failing else int(more)
files = {f"c{i}/" + "a/" * (depth - 1) + "x.tex": b"deep\n" for i in range(chains)}
if failing:
    files["c0/" + "a/" * (depth - 1) + "x.tex/y.tex"] = b"below a file\n"

os.makedirs(out, exist_ok=True)
with zipfile.ZipFile(os.path.join(out, "bundle.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for path in sorted(files):
        z.writestr(path, files[path])

combined = hashlib.sha256()
for path in sorted(files, key=str.encode):
    combined.update(path.encode() + b"\0" + hashlib.sha256(files[path]).digest())
record = {
    "work_id": os.path.basename(out),
    "version": 1,
    "sha256": combined.hexdigest(),
    "files": [{"path": p, "bytes": len(d), "sha256": hashlib.sha256(d).hexdigest()} for p, d in files.items()],
}
with open(os.path.join(out, "record.json"), "w") as f:
    json.dump(record, f)
