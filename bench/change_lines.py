"""Copies a work directory and changes a share of the lines of its .tex
files, for the diff benchmark: each line chosen is replaced by one of as
many new characters, so that the files keep their size.

    change_lines.py SOURCE TARGET PERCENT
"""

import os
import random
import shutil
import sys

source, target, percent = sys.argv[1], sys.argv[2], float(sys.argv[3])
rng = random.Random(11)
letters = "abcdefghijklmnopqrstuvwxyz      "
shutil.copytree(source, target)
changed = total = 0
for directory, _, names in os.walk(target):
    for name in sorted(names):
        if not name.endswith(".tex"):
            continue
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        for i, line in enumerate(lines[:-1]):
            total += 1
            if rng.random() * 100 < percent:
                lines[i] = "".join(rng.choices(letters, k=len(line))).encode()
                changed += 1
        with open(path, "wb") as f:
            f.write(b"\n".join(lines))
print(f"{changed} of {total} lines changed")
