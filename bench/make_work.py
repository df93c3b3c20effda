"""Makes the benchmark work: a directory of 200 files and about 32 MiB (text
that compresses, binary that doesn't, one file of exactly 12 MiB), its bundle
(a ZIP of the files) and its version record.

    make_work.py DIR   writes DIR/work/, DIR/bundle.zip, DIR/record.json
"""

import hashlib
import json
import os
import random
import sys
import zipfile

out = sys.argv[1]
work = os.path.join(out, "work")
rng = random.Random(7)
words = b"lemma proof theorem group ring field module sheaf scheme functor category manifold".split()

files = {"data/big.bin": rng.randbytes(12 * 1024 * 1024)}
remaining = 32 * 1024 * 1024 - 12 * 1024 * 1024 - 64 * 1024
for i in range(199):
    size = remaining // (199 - i)
    remaining -= size
    if i % 3 == 0:
        files[f"data/blob{i:03}.bin"] = rng.randbytes(size)
    else:
        text = b" ".join(rng.choice(words) for _ in range(size // 6 + 1))
        files[f"chapters/part{i // 20}/section{i:03}.tex"] = text[:size]

for path, data in files.items():
    full = os.path.join(work, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)

with zipfile.ZipFile(os.path.join(out, "bundle.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=5) as z:
    for path in sorted(files):
        z.writestr(path, files[path])

combined = hashlib.sha256()
for path in sorted(files):
    combined.update(path.encode() + b"\0" + hashlib.sha256(files[path]).digest())
record = {
    "work_id": "bench-work",
    "version": 1,
    "files": [{"path": p, "bytes": len(d), "sha256": hashlib.sha256(d).hexdigest()} for p, d in files.items()],
    "sha256": combined.hexdigest(),
}
with open(os.path.join(out, "record.json"), "w") as f:
    json.dump(record, f)
print(sum(len(d) for d in files.values()), "bytes in", len(files), "files;",
      os.path.getsize(os.path.join(out, "bundle.zip")), "bytes of bundle")
