#!/usr/bin/env python3
"""Every link between README.md and the pages of docs/ leads somewhere: the
file it names exists, and an #anchor is a heading of that file (as GitHub
makes anchors: lower case, punctuation dropped, spaces as hyphens).

Usage: links.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")

# Pages another branch of work is writing: links to them are kept, and
# checked like any other once the page is there.
PENDING = set()


def anchors(path):
    found = set()
    for line in path.read_text().split("\n"):
        m = re.match(r"^#+ (.*)$", line)
        if m:
            text = re.sub(r"[^\w\- ]", "", m.group(1).lower())
            found.add(text.replace(" ", "-"))
    return found


def main():
    source = Path(sys.argv[1]).resolve()
    pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    broken = []
    count = 0
    for page in pages:
        for target in LINK.findall(page.read_text()):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address
            count += 1
            name, _, anchor = target.partition("#")
            dest = (page.parent / name).resolve() if name else page
            if not dest.exists():
                if str(dest.relative_to(source)) in PENDING:
                    print(f"pending {page.relative_to(source)}: {target}")
                    continue
                broken.append(f"{page.relative_to(source)}: {target}: no such file")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                broken.append(f"{page.relative_to(source)}: {target}: no such heading")
    for b in broken:
        print(f"FAIL {b}")
    if broken:
        return 1
    print(f"PASS: {count} links between the docs lead somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
