#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds the release's .deb of one architecture from the source package in debian/, as Debian
builds it: dpkg-buildpackage in a copy of the sources, which writes the .deb, the source package
(.dsc, .tar.xz), the .buildinfo (dpkg-genbuildinfo's) and the .changes into OUTPUT.

    debian_build.py --source DIR --version V --arch amd64|arm64 --scratch DIR --output DIR [--offline]

The person who makes the release is the package's Maintainer, as Debian's tools take them:
DEBFULLNAME and DEBEMAIL ("Name <address>" in DEBEMAIL alone serves too); without them the
build stops. debian/changelog keeps each entry as it was made. Where its newest version is not
V, the release's entry is added, made from CHANGELOG.md's items for V, signed by that person and
dated by the release's epoch (cmake/release_epoch.cmake, as dist.py takes it); where it is V and signed by another, that one is named among the Uploaders, so that
the upload is no NMU. The build's time is the newest entry's (dpkg-buildpackage sets
SOURCE_DATE_EPOCH from it). An arm64 .deb is cross-built against Debian's arm64 libraries
(-aarm64 -Pcross,nocheck); the amd64 one runs the tests. --offline builds in a network namespace
of its own (unshare -n), as Debian's builders have no network.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import changelog  # noqa: E402  found through the line above
import dist  # noqa: E402

MISSING_IDENTITY = ("the .debs name the person who makes the release, as Debian's tools take them: "
                    "set DEBFULLNAME and DEBEMAIL (for example DEBFULLNAME='Ada Lovelace' DEBEMAIL=ada@example.org)")
CO_MAINTAINED = ("# The newest entry is signed by another than the person who makes this build, who is named\n"
                 "# among the Uploaders; the project publishes no address of its repository for Vcs fields.\n"
                 "lzhstrip source: co-maintained-package-with-no-vcs-fields\n")
# What the source package's build leaves beside the copy, one architecture's.
RESULTS = ["lzhstrip_{version}.dsc", "lzhstrip_{version}.tar.xz", "lzhstrip_{version}_{arch}.deb",
           "lzhstrip_{version}_{arch}.buildinfo", "lzhstrip_{version}_{arch}.changes"]


def identity(environment):
    """"Name <address>" of the person who makes the release, or a stop naming the variables."""
    name, address = changelog.maintainer(environment)
    if address is None:
        raise SystemExit(MISSING_IDENTITY)
    return f"{name} <{address}>"


def source_files(source):
    """The files of the sources, relative: a checkout's own (tracked, and new ones not ignored),
    else every file but the build trees and dist/."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        return sorted(name for name in listed.stdout.decode().split("\0") if name and
                      os.path.lexists(os.path.join(source, name)))
    found = []
    for directory, subdirectories, files in os.walk(source):
        relative = os.path.relpath(directory, source)
        if relative == ".":
            subdirectories[:] = [d for d in subdirectories if not d.startswith(("build", "dist", ".git"))]
        found += [os.path.normpath(os.path.join(relative, name)) for name in files]
    return sorted(found)


def copy_sources(source, copy, epoch):
    """The sources copied, every file dated epoch and given the mode the install rules would
    (whatever the umask), so that the source package's tarball is a function of their contents."""
    shutil.rmtree(copy, ignore_errors=True)
    for name in source_files(source):
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)
    for directory, _, files in os.walk(copy, topdown=False):
        for name in files + [""]:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                os.chmod(path, dist.mode_of(os.path.isdir(path), os.stat(path).st_mode))
            os.utime(path, (epoch, epoch), follow_symlinks=False)


def newest_entry(text):
    """(version, signer) of a Debian changelog's newest entry."""
    version = re.match(r"lzhstrip \(([^)]+)\)", text)
    signer = re.search(r"^ -- (.+?)  ", text, re.M)
    if not version or not signer:
        raise SystemExit("debian/changelog: no entry of lzhstrip with its trailer at the top")
    return version.group(1), signer.group(1)


def release_entry(version, items, signer, epoch):
    lines = [textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ") for item in items]
    stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))
    return f"lzhstrip ({version}) unstable; urgency=medium\n\n" + "\n".join(lines) + f"\n\n -- {signer}  {stamp}\n"


def prepare(copy, version, maintainer, epoch):
    """The copy's debian/control and debian/changelog for the release made by maintainer."""
    changelog_path = os.path.join(copy, "debian", "changelog")
    with open(changelog_path, encoding="utf-8") as f:
        entries = f.read()
    newest, signer = newest_entry(entries)
    uploaders = None
    if newest != version:
        with open(os.path.join(copy, "CHANGELOG.md"), encoding="utf-8") as f:
            items = next((items for name, _, items in changelog.versions(f.read()) if name == version), None)
        if not items:
            raise SystemExit(f"CHANGELOG.md has no items for version {version}")
        with open(changelog_path, "w", encoding="utf-8") as f:
            f.write(release_entry(version, items, maintainer, epoch) + "\n" + entries)
    elif signer != maintainer:
        uploaders = signer
        # Co-maintained, the package would want Vcs fields; the project publishes no address of
        # its repository to name.
        with open(os.path.join(copy, "debian", "source", "lintian-overrides"), "a", encoding="utf-8") as f:
            f.write(CO_MAINTAINED)
    control_path = os.path.join(copy, "debian", "control")
    with open(control_path, encoding="utf-8") as f:
        control = f.read()
    control, replaced = re.subn(r"^Maintainer: .*$", lambda _: f"Maintainer: {maintainer}" +
                                (f"\nUploaders: {uploaders}" if uploaders else ""), control, count=1, flags=re.M)
    if replaced != 1:
        raise SystemExit("debian/control has no Maintainer field")
    with open(control_path, "w", encoding="utf-8") as f:
        f.write(control)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ["--source", "--version", "--scratch", "--output"]:
        parser.add_argument(option, required=True)
    parser.add_argument("--arch", choices=["amd64", "arm64"], required=True)
    parser.add_argument("--offline", action="store_true")
    parser.add_argument("--cmake", default="cmake", help="the cmake that runs the release's date rule")
    args = parser.parse_args()

    maintainer = identity(os.environ)
    dist.CMAKE = args.cmake
    epoch = dist.release_epoch(args.source, args.version)
    copy = os.path.join(args.scratch, f"lzhstrip-{args.version}")
    shutil.rmtree(args.scratch, ignore_errors=True)
    copy_sources(args.source, copy, epoch)
    prepare(copy, args.version, maintainer, epoch)

    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    command = ["dpkg-buildpackage", "-us", "-uc"]
    if args.arch != native:
        command += [f"-a{args.arch}", "-Pcross,nocheck"]
    if args.offline:
        command = ["unshare", "-n"] + command
    # Debian's tools and nothing else on PATH; the time is the changelog's, set by
    # dpkg-buildpackage; the parallel jobs those of the release's own build.
    environment = {name: value for name, value in os.environ.items()
                   if name in ("HOME", "TMPDIR", "DEBFULLNAME", "DEBEMAIL", "DEB_BUILD_OPTIONS")}
    environment.update(PATH="/usr/sbin:/usr/bin:/sbin:/bin", LANG="C.UTF-8")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    environment["DEB_BUILD_OPTIONS"] = " ".join(
        [option for option in environment.get("DEB_BUILD_OPTIONS", "").split() if not option.startswith("parallel=")] +
        [f"parallel={jobs}"])
    built = subprocess.run(command, cwd=copy, env=environment)
    if built.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed in {copy}")
    os.makedirs(args.output, exist_ok=True)
    for pattern in RESULTS:
        name = pattern.format(version=args.version, arch=args.arch)
        shutil.copy2(os.path.join(args.scratch, name), os.path.join(args.output, name))


if __name__ == "__main__":
    main()
