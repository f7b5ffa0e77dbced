#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the relink kit of a static Linux program: lzhstrip's own object files and libraries,
and a script with the exact command that linked them, which runs from any directory, needs only
the compiler driver, and links them with another build of the GNU C Library, as its licence, the
LGPL, provides.

    relink_kit.py --build DIR --version V --arch ARCH --source DIR --strip STRIP --output KIT.tar.gz

DIR is the build tree: its CMakeFiles/lzhstrip.dir/link.txt holds the command.
"""
import argparse
import io
import os
import shlex
import tarfile

import dist

SCRIPT = """#!/bin/sh
# Links lzhstrip {version} for Linux {arch} (commit {commit}) from its own object files, as its
# release was linked, with the static GNU C Library in GLIBC_DIR, or the toolchain's own when
# none is given:
#     sh relink.sh [GLIBC_DIR [OUTPUT]]
# GLIBC_DIR holds that build's rcrt1.o, crti.o, crtn.o, libc.a and libm.a (-B finds the start-up
# files there, -L the libraries). A libm.a that is a linker script names its parts by absolute
# path: they must be that build's. CXX names the compiler driver ({compiler} by default). The
# released program is OUTPUT stripped by {strip}.
set -eu
kit=$(cd "$(dirname "$0")" && pwd)
output=${{2:-lzhstrip}}
if [ -n "${{1:-}}" ]; then
    set -- "-B$1/" "-L$1"
else
    set --
fi
exec "${{CXX:-{compiler}}}" "$@" {command}
"""

README = """lzhstrip {version}, relink kit for Linux {arch}

The program in lzhstrip-{version}-linux-{arch}.tar.gz is linked statically with the GNU C Library
(glibc), whose licence, the LGPL 2.1, lets you link it with another build of that library. This
kit holds what that takes: relink.sh, the command that linked the program, and lzhstrip's own
object files and libraries, built from lzhstrip's repository at
commit {commit}, under lzhstrip's licence, LICENSE (MIT).

    sh relink.sh /path/to/your/glibc/lib lzhstrip

The Debian source package of the glibc it was linked with is in the release beside this kit.
"""


def link_command(build):
    """The link's arguments from link.txt, without the compiler, the map and the output, with the
    kit's files in place of the build tree's: (compiler, arguments, files to carry)."""
    with open(os.path.join(build, "CMakeFiles", "lzhstrip.dir", "link.txt"), encoding="utf-8") as f:
        words = shlex.split(f.read())
    compiler, arguments, files = os.path.basename(words[0]), [], []
    words = iter(words[1:])
    for word in words:
        if word.startswith("-Wl,-Map="):
            continue
        if word == "-o":
            next(words)
            arguments += ["-o", '"$output"']
        elif word.endswith((".o", ".a")) and not word.startswith("-"):
            files.append(os.path.join(build, word))
            arguments.append(f'"$kit/{os.path.basename(word)}"')
        else:
            arguments.append(shlex.quote(word))
    return compiler, " ".join(arguments), files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ["--build", "--version", "--arch", "--source", "--strip", "--output"]:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    compiler, command, files = link_command(args.build)
    commit = (dist.git(args.source, "rev-parse", "HEAD") or "none (not built from a git checkout)").strip()
    top = f"lzhstrip-{args.version}-relink-linux-{args.arch}"
    texts = {"relink.sh": SCRIPT.format(version=args.version, arch=args.arch, commit=commit, compiler=compiler,
                                        strip=os.path.basename(args.strip), command=command),
             "README.txt": README.format(version=args.version, arch=args.arch, commit=commit)}
    with tarfile.open(args.output, "w:gz") as kit:
        for path in files:
            kit.add(path, f"{top}/{os.path.basename(path)}")
        for name, text in texts.items():
            entry = tarfile.TarInfo(f"{top}/{name}")
            data = text.encode()
            entry.size, entry.mode = len(data), 0o755 if name.endswith(".sh") else 0o644
            kit.addfile(entry, io.BytesIO(data))
        kit.add(os.path.join(args.source, "LICENSE"), f"{top}/LICENSE")


if __name__ == "__main__":
    main()
