"""Makes a benchmark work: a directory of 200 files and about 32 MiB, its
bundle (a ZIP of the files) and its version record.

    make_work.py DIR          writes DIR/work/, DIR/bundle.zip, DIR/record.json
    make_work.py DIR text     the same for the text-heavy work

The default work is hard to compress: text of a few words, binary that
doesn't compress, one file of exactly 12 MiB. The text-heavy one is what
most works are, LaTeX that Deflate shrinks about 3.8:1, with a few PDF and
PNG figures (random bytes, as compressed formats are): a bundle of about
12.7 MB.
"""

import hashlib
import itertools
import json
import os
import random
import sys
import zipfile

out = sys.argv[1]
kind = sys.argv[2] if len(sys.argv) > 2 else "mixed"
work = os.path.join(out, "work")
rng = random.Random(7)


def mixed_work():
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
    return files


def text_work():
    # Words of a made-up language in Zipf's proportions, with LaTeX markup:
    # Deflate at level 5 shrinks it about 3.8:1, as it does real papers.
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    frequency = [12, 9, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1]
    vocabulary = ["".join(rng.choices(letters, frequency, k=rng.randint(2, 9))).encode() for _ in range(1000)]
    zipf = list(itertools.accumulate(1 / (i + 1) ** 1.2 for i in range(1000)))
    markup = [b"\\begin{theorem}", b"\\end{theorem}", b"\\begin{proof}", b"\\end{proof}", b"\\label{eq:",
              b"\\ref{eq:", b"$x_{", b"\\mathbb{R}", b"\\section{", b"\\cite{ref"]

    def text(size):
        out = bytearray()
        while len(out) < size:
            line = b" ".join(rng.choices(vocabulary, cum_weights=zipf, k=rng.randint(6, 14)))
            if rng.random() < 0.3:
                line += b" " + rng.choice(markup) + b"%d}" % rng.randint(0, 99)
            out += line + b".\n"
        return bytes(out[:size])

    files = {}
    for i in range(3):
        files[f"figures/figure{i}.pdf"] = rng.randbytes(1024 * 1024 + 200 * 1024)
        files[f"figures/plot{i}.png"] = rng.randbytes(450 * 1024)
    remaining = 32 * 1024 * 1024 - sum(len(d) for d in files.values())
    for i in range(194):
        size = remaining // (194 - i)
        remaining -= size
        files[f"chapters/part{i // 20}/section{i:03}.tex"] = text(size)
    return files


files = text_work() if kind == "text" else mixed_work()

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
    "work_id": "text-work" if kind == "text" else "bench-work",
    "version": 1,
    "files": [{"path": p, "bytes": len(d), "sha256": hashlib.sha256(d).hexdigest()} for p, d in files.items()],
    "sha256": combined.hexdigest(),
}
with open(os.path.join(out, "record.json"), "w") as f:
    json.dump(record, f)
print(sum(len(d) for d in files.values()), "bytes in", len(files), "files;",
      os.path.getsize(os.path.join(out, "bundle.zip")), "bytes of bundle")
