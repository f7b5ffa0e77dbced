#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fetches the Debian source package of each glibc that a release program links statically (the
.dsc and the files it names), from the registry that the system's apt already uses, into a
directory of its own: the LGPL 2.1 asks that the library's source be offered from where the
program is.

    glibc_source.py --versions FILE... --output DIR --scratch DIR

Each FILE holds a version of glibc, as the notices read it off the link. The system's apt
sources name the registry; from each "deb" entry a "deb-src" one is made, in an apt setup of
this script's own under the scratch directory, so that the system's apt is left as it is and no
host name is written anywhere but there. apt checks every file against the registry's signed
index.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys


def source_entries():
    """The system's apt sources, each "deb" entry turned into a "deb-src" one: (one-line entries,
    deb822 stanzas)."""
    lines, stanzas = [], []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                lines += [re.sub(r"^deb(\s)", r"deb-src\1", line.strip()) for line in f
                          if re.match(r"deb\s", line.strip())]
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path, encoding="utf-8") as f:
            for stanza in f.read().split("\n\n"):
                if re.search(r"^Types:.*\bdeb\b", stanza, re.M):
                    stanzas.append(re.sub(r"^Types:.*$", "Types: deb-src", stanza.strip(), flags=re.M))
    if not lines and not stanzas:
        raise SystemExit("the system's apt sources name no registry to fetch glibc's source from")
    return lines, stanzas


def source_apt(scratch):
    """apt's options for an apt of its own in the directory scratch (made anew), whose lists are
    the system's entries turned into deb-src ones, updated."""
    shutil.rmtree(scratch, ignore_errors=True)
    etc = os.path.join(scratch, "etc")
    for directory in [etc, os.path.join(scratch, "lists", "partial"), os.path.join(scratch, "cache", "archives", "partial")]:
        os.makedirs(directory)
    lines, stanzas = source_entries()
    with open(os.path.join(etc, "sources.list"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(etc, "system.sources"), "w", encoding="utf-8") as f:
        f.write("\n\n".join(stanzas) + "\n")
    apt = ["-o", f"Dir::Etc::SourceList={os.path.join(etc, 'sources.list')}", "-o", f"Dir::Etc::SourceParts={etc}",
           "-o", f"Dir::State::Lists={os.path.join(scratch, 'lists')}",
           "-o", f"Dir::Cache={os.path.join(scratch, 'cache')}", "-o", "Debug::NoLocking=1"]
    subprocess.run(["apt-get", *apt, "-q", "update"], check=True, stdout=subprocess.DEVNULL)
    return apt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--versions", nargs="+", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()
    versions = set()
    for path in args.versions:
        with open(path, encoding="utf-8") as f:
            versions.add(f.read().strip())

    apt = source_apt(args.scratch)
    shutil.rmtree(args.output, ignore_errors=True)
    os.makedirs(args.output)
    said = []
    for version in sorted(versions):
        fetched = os.path.join(args.scratch, "fetched", version)
        os.makedirs(fetched)
        done = subprocess.run(["apt-get", *apt, "-q", "source", "--download-only", f"glibc={version}"], cwd=fetched,
                              capture_output=True, text=True)
        if done.returncode != 0:
            # A registry keeps what its suites name; a version that has left them may be gone in
            # part. The release says so rather than offer half a source package.
            missing = re.findall(r"^E: Failed to fetch \S*/(\S+)\s", done.stderr, re.M)
            said.append(f"glibc {version}: not offered here; the registry the release was built from no longer "
                        f"holds all of it (missing: {', '.join(missing) or 'see apt'}). Debian's snapshot archive "
                        "keeps every version.")
            print(done.stderr, file=sys.stderr)
            continue
        for name in sorted(os.listdir(fetched)):
            shutil.copyfile(os.path.join(fetched, name), os.path.join(args.output, name))
        said.append(f"glibc {version}: " + ", ".join(sorted(os.listdir(fetched))))
    with open(os.path.join(args.output, "glibc-source.txt"), "w", encoding="utf-8") as f:
        f.write("The Debian source packages of the GNU C Library that the release's static programs carry:\n" +
                "".join(line + "\n" for line in said))
    print("\n".join(said))

if __name__ == "__main__":
    main()
