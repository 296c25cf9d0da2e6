#!/usr/bin/env python3
"""The installed documents show their pictures: the build installed into a scratch prefix,
every picture a manual there shows (README.md, FIDELITY.md, docs/*.md) is a file beside it
where its link points.

Usage: test_installed_pictures.py BUILD_DIR. Before it looks at the installation it makes
sure it can tell: a document whose picture is missing must be told.
"""
import os
import re
import subprocess
import sys
import tempfile

PICTURE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")


def missing_pictures(doc_root):
    """The pictures the documents under doc_root show that are not installed."""
    missing = []
    for folder, _, files in os.walk(doc_root):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for link in PICTURE.findall(text):
                if re.match(r"^[a-z]+:", link):
                    continue  # another site's: not the package's to ship
                target = os.path.normpath(os.path.join(folder, link.split("#")[0]))
                if not os.path.isfile(target) or os.path.getsize(target) == 0:
                    missing.append("%s shows %s" % (os.path.relpath(path, doc_root), link))
    return missing


def check_that_it_can_fail():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write("![there](docs/a.png) ![gone](docs/b.png) ![far](https://example.org/c.png)\n")
        with open(os.path.join(root, "docs", "a.png"), "wb") as f:
            f.write(b"\x89PNG")
        told = missing_pictures(root)
        if told != ["README.md shows docs/b.png"]:
            sys.exit("the check cannot tell a missing picture: %s" % told)


def main():
    build = sys.argv[1]
    check_that_it_can_fail()
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        docs = [folder for folder, _, files in os.walk(prefix) if "README.md" in files]
        if len(docs) != 1:
            sys.exit("no one installed README.md under the prefix: %s" % docs)
        missing = missing_pictures(docs[0])
        if missing:
            sys.exit("pictures the installed documents show but the installation lacks:\n  " + "\n  ".join(missing))
        with open(os.path.join(docs[0], "README.md"), encoding="utf-8") as f:
            shown = len(PICTURE.findall(f.read()))
        print("the installed documents' pictures are installed (the README shows %d)" % shown)


if __name__ == "__main__":
    main()
