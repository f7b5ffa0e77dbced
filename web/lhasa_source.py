#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fetches Debian's source package of lhasa, of the version the system's liblhasa-dev is built
from, and unpacks it: the page compiles lhasa's decoders from it to WebAssembly, so that the
page and the native tests unpack members with the same library.

    lhasa_source.py --version VERSION --output DIR --scratch DIR

As packaging/glibc_source.py does for glibc, the registry is the one the system's apt sources
name, each "deb" entry made a "deb-src" one in an apt setup of this script's own under the
scratch directory. apt checks the .dsc and the files it names against the registry's signed
index; the files are checked once more against the .dsc's SHA-256 sums, and dpkg-source checks
them as it unpacks. DIR/lhasa then holds the unpacked tree, DIR/lhasa-version.txt the version.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

# glibc's fetcher's way of reading the system's apt sources, without a cache of it in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from glibc_source import source_apt  # noqa: E402


def checked_against_dsc(folder):
    """Every file the .dsc names has the SHA-256 it gives; the .dsc's name."""
    dsc = [n for n in os.listdir(folder) if n.endswith(".dsc")]
    if len(dsc) != 1:
        raise SystemExit(f"lhasa's source: {len(dsc)} .dsc files fetched, one expected")
    with open(os.path.join(folder, dsc[0]), encoding="utf-8") as f:
        text = f.read()
    field = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text, re.M)
    if field is None:
        raise SystemExit(f"{dsc[0]} gives no SHA-256 sums")
    for line in field.group(1).splitlines():
        digest, _, name = line.split()
        with open(os.path.join(folder, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                raise SystemExit(f"{name} does not have the SHA-256 that {dsc[0]} gives")
    return dsc[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ["--version", "--output", "--scratch"]:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    apt = source_apt(args.scratch)
    fetched = os.path.join(args.scratch, "fetched")
    os.makedirs(fetched)
    subprocess.run(["apt-get", *apt, "-q", "source", "--download-only", f"lhasa={args.version}"], cwd=fetched,
                   check=True, stdout=subprocess.DEVNULL)
    dsc = checked_against_dsc(fetched)
    shutil.rmtree(args.output, ignore_errors=True)
    os.makedirs(args.output)
    subprocess.run(["dpkg-source", "--no-copy", "-x", os.path.join(fetched, dsc), os.path.join(args.output, "lhasa")],
                   check=True, stdout=subprocess.DEVNULL)
    # The tree keeps the tarball's times, older than this script: the build would fetch it again.
    for folder, _, names in os.walk(os.path.join(args.output, "lhasa")):
        for name in names:
            os.utime(os.path.join(folder, name))
    with open(os.path.join(args.output, "lhasa-version.txt"), "w", encoding="utf-8") as f:
        f.write(f"lhasa {args.version} (the Debian source package lhasa, {dsc})\n")


if __name__ == "__main__":
    main()
