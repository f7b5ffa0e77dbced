#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the .deb's Depends, as dpkg-shlibdeps reads it off the program.

    depends.py --shlibdeps DPKG_SHLIBDEPS --program FILE --arch DEBIAN_ARCH --output FILE
               --scratch DIR [--library-directory DIR]

dpkg-shlibdeps wants a source tree's debian/control, which the scratch directory gets. A cross
build's libraries are those of the cross toolchain (--library-directory), whose packages'
shlibs name them for the build machine ("libc6:arm64", "libgcc-s1-arm64-cross"): those become
the names of the architecture's own packages, which a machine of that architecture installs.
"""
import argparse
import os
import re
import shutil
import subprocess


def native_names(depends, arch):
    """The dependencies with each package named as the architecture's own machine names it."""
    names = []
    for alternative in (part.strip() for part in depends.split(",")):
        found = re.fullmatch(r"([a-z0-9][a-z0-9+.-]*?)(?:-" + re.escape(arch) + r"-cross)?(?::" + re.escape(arch) +
                             r")?( \(.*\))?", alternative)
        if found is None:
            raise SystemExit(f"dpkg-shlibdeps gave a dependency this script cannot read: {alternative!r}")
        names.append(found.group(1) + (found.group(2) or ""))
    return ", ".join(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ["--shlibdeps", "--program", "--arch", "--output", "--scratch"]:
        parser.add_argument(option, required=True)
    parser.add_argument("--library-directory")
    args = parser.parse_args()

    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(os.path.join(args.scratch, "debian"))
    with open(os.path.join(args.scratch, "debian", "control"), "w", encoding="utf-8") as f:
        f.write(f"Source: lzhstrip\n\nPackage: lzhstrip\nArchitecture: {args.arch}\n")
    command = [args.shlibdeps, "-O"] + ([f"-l{args.library_directory}"] if args.library_directory else [])
    done = subprocess.run(command + [os.path.abspath(args.program)], cwd=args.scratch, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C"))
    found = re.search(r"^shlibs:Depends=(.*)$", done.stdout, re.M)
    if done.returncode != 0 or found is None:
        raise SystemExit(f"dpkg-shlibdeps failed:\n{done.stderr}")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(native_names(found.group(1), args.arch) + "\n")


if __name__ == "__main__":
    main()
