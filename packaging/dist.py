#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds the release packages with CPack and lays them into dist/ beside the .debs that
dpkg-buildpackage made (each with its source package, .buildinfo and .changes), with a record of
how the others were made (lzhstrip-V-provenance.txt: the commit, the checksums of those files and
of the sources downloaded for them, and the exact version of every package of the machine that
reaches their bytes), and SHA256SUMS over them all in sha256sum's format. The CPack packages'
bytes are a function of the commit alone: every time in them is the release's epoch, every entry
is owned by root, in the order of its name, with the mode the install rules gave it, whatever the
umask, the time zone or the user who builds.

    dist.py --source DIR --version V --dist DIR --cpack CPACK --config FILE... --package FILE[=NAME]...
            [--verbatim DIR] [--debian DIR...] [--downloaded DIR...] [--page-python PYTHON]

A package is laid into dist/ under its own name, or under NAME when one is given; each file of
the --verbatim directory (glibc's source) and of each --debian directory as it is. The files
of the --downloaded directories (the lhasa source the page's decoders are built from) are named
in the record only. The source package is one for both .debs: its files must be the same.

The epoch is the release's by cmake/release_epoch.cmake, the manual page's rule too:
SOURCE_DATE_EPOCH when it is set, else the time of the commit that the sources are checked out
at, else the date that CHANGELOG.md gives the version. A checkout whose files
differ from its commit (changed, added, removed; what .gitignore names does not count) is
refused then, with the files named, so that no package claims a commit it was not built from.
"""
import argparse
import gzip
import hashlib
import io
import os
import shutil
import stat
import subprocess
import tarfile
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01, the first time a zip entry can hold


def git(source, *arguments):
    """git's output for the checkout at source, or None when source is no git checkout. Any other
    failure (a checkout git refuses, as one owned by another user; git missing beside a .git)
    stops the release with git's own words: the packages would else carry another date and no
    check of the tree."""
    try:
        done = subprocess.run(["git", "-C", source, *arguments], capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C"))
    except FileNotFoundError:
        if os.path.exists(os.path.join(source, ".git")):
            raise SystemExit(f"{source} is a git checkout, and git is not installed") from None
        return None
    if done.returncode == 0:
        return done.stdout
    if "not a git repository" in done.stderr:
        return None
    raise SystemExit(f"git {' '.join(arguments)} failed in {source}:\n{done.stderr.strip()}")


# The cmake that runs the release's date rule (cmake/release_epoch.cmake); main takes the one
# beside CPack.
CMAKE = "cmake"


def release_epoch(source, version):
    """The release's epoch by cmake/release_epoch.cmake, the rule the manual page follows too."""
    done = subprocess.run([CMAKE, f"-DSOURCE={source}", f"-DVERSION={version}", "-DRELEASE=1", "-P",
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                                        "release_epoch.cmake")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(done.stderr.strip())
    epoch, source_of_it = done.stdout.split()
    if source_of_it == "commit":
        # Stamped with the commit's time, the packages claim to be that commit: its sources only.
        changed = git(source, "status", "--porcelain", "--untracked-files=all").splitlines()
        if changed:
            raise SystemExit("the sources differ from their commit; commit or set SOURCE_DATE_EPOCH first:\n" +
                             "\n".join(changed))
    return int(epoch)


def mode_of(is_directory, mode):
    """The install rules give files 644 or 755; the umask reaches only directories."""
    return 0o755 if is_directory or mode & 0o111 else 0o644


def repack_tarball(package, epoch):
    """A tar.gz, given as its bytes, anew."""
    tar = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(package)) as original, \
            tarfile.open(fileobj=tar, mode="w", format=tarfile.GNU_FORMAT) as out:
        for member in sorted(original.getmembers(), key=lambda m: m.name):
            entry = tarfile.TarInfo(member.name)
            entry.type, entry.size, entry.linkname = member.type, member.size, member.linkname
            entry.mode = mode_of(member.isdir(), member.mode)
            entry.mtime, entry.uid, entry.gid, entry.uname, entry.gname = epoch, 0, 0, "root", "root"
            if member.isfile():
                out.addfile(entry, original.extractfile(member))
            else:
                out.addfile(entry)
    return gzip.compress(tar.getvalue(), compresslevel=9, mtime=0)


def ar_members(package):
    """[(name, bytes)] of an ar archive, such as a .deb, in their order."""
    members, at = [], 8  # past the magic "!<arch>\n"
    while at < len(package):
        name, size = package[at:at + 16].decode().strip().rstrip("/"), int(package[at + 48:at + 58])
        members.append((name, package[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def repack_zip(package, epoch):
    archive = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(package)) as original, zipfile.ZipFile(archive, "w") as out:
        for name in sorted(original.namelist()):
            entry = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, ZIP_EARLIEST))[:6])
            entry.create_system = 3  # Unix, so that the mode below is read
            directory = name.endswith("/")
            # The file's type with its permissions, as unzip and bsdtar read them.
            kind = stat.S_IFDIR if directory else stat.S_IFREG
            entry.external_attr = (kind | mode_of(directory, original.getinfo(name).external_attr >> 16)) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(entry, original.read(name), compresslevel=9)
    return archive.getvalue()


# The packages of the machine whose code or behaviour reaches the bytes of the files the record
# covers, of which it names the whole closure of their dependencies: compilers, binutils, the C
# and C++ libraries (the arm64 ones Debian's own, by multiarch), mingw-w64, emscripten with the
# compilers it drives and the Node.js and Python it runs on, the tools that write the packages
# (Python with its zlib and pefile, CMake's CPack, gzip, groff, git), build-essential, and
# liblhasa-dev, whose version is that of the lhasa source package the page's decoders are built
# from.
BUILD_PACKAGES = [
    "g++-12", "gcc-12", "g++-12-aarch64-linux-gnu", "gcc-12-aarch64-linux-gnu",
    "g++-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32-runtime",
    "binutils", "binutils-aarch64-linux-gnu", "binutils-mingw-w64-x86-64",
    "libc6-dev", "libc6-dev:arm64", "libstdc++-12-dev", "libstdc++-12-dev:arm64",
    "libgcc-12-dev", "libgcc-12-dev:arm64", "mingw-w64-x86-64-dev",
    "emscripten", "binaryen", "clang-14", "lld-14", "llvm-14", "nodejs", "liblhasa-dev",
    "python3", "python3.11", "python3-pefile", "zlib1g", "cmake", "dpkg", "dpkg-dev", "gzip", "groff-base", "git",
    "build-essential",
]


def installed_packages():
    """{(name, arch): {"version", "depends", "provides", "multi-arch"}} of every installed package."""
    fields = ["Package", "Architecture", "Version", "db:Status-Abbrev", "Depends", "Pre-Depends", "Provides",
              "Multi-Arch"]
    listed = subprocess.run(["dpkg-query", "-W", "-f=" + "\\t".join("${" + f + "}" for f in fields) + "\\n"],
                            capture_output=True, text=True, check=True).stdout
    found = {}
    for line in listed.splitlines():
        name, arch, version, status, depends, pre_depends, provides, multi_arch = line.split("\t")
        if status.startswith("ii"):
            found[(name, arch)] = {"version": version, "depends": ", ".join(d for d in [pre_depends, depends] if d),
                                   "provides": provides, "multi-arch": multi_arch}
    return found


def dependency_closure(roots, packages, native):
    """The installed packages that roots (names, "name:arch" where not native) need, with all
    that those need in turn: of each dependency, the installed alternatives that satisfy it by
    name or by what a package provides, in the depender's architecture where there is one (or
    "all"), as dpkg-genbuildinfo gathers a build's Installed-Build-Depends."""
    providers = {}
    for key, package in packages.items():
        providers.setdefault(key[0], []).append(key)
        for provided in filter(None, (p.strip().split(" ")[0] for p in package["provides"].split(","))):
            providers.setdefault(provided, []).append(key)

    def candidates(name, arch):
        name, _, qualifier = name.partition(":")
        found = providers.get(name, [])
        if qualifier and qualifier != "any":
            return [key for key in found if key[1] in (qualifier, "all")]
        same = [key for key in found if key[1] in (arch, "all")]
        return same or ([key for key in found if packages[key]["multi-arch"] == "foreign" or qualifier == "any"])

    wanted = []
    for root in roots:
        name, _, arch = root.partition(":")
        keys = candidates(name + (":" + arch if arch else ""), arch or native)
        if not keys:
            raise SystemExit(f"the release needs {root} installed")
        wanted += keys
    closure = set()
    while wanted:
        key = wanted.pop()
        if key in closure:
            continue
        closure.add(key)
        for dependency in filter(None, (d.strip() for d in packages[key]["depends"].split(","))):
            for alternative in (a.strip() for a in dependency.split("|")):
                keys = candidates(alternative.split(" ")[0], key[1] if key[1] != "all" else native)
                if keys:
                    wanted += keys
                    break
    return closure


def owning_package(path):
    """"package version" of the package that installed path (saying so where the configured
    archives do not offer that version: another vendor's, or one Debian has since replaced), or
    "no package"."""
    found = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if found.returncode != 0:
        return "no package"
    package = found.stdout.split(":")[0].split(",")[0].strip()
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                             check=True).stdout
    offered = subprocess.run(["apt-cache", "madison", package], capture_output=True, text=True).stdout
    held = any(line.split("|")[1].strip() == version for line in offered.splitlines() if line.count("|") >= 2)
    return f"{package} {version}" + ("" if held else ", a version the configured archives do not offer")


def checksum_lines(paths):
    lines = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        lines.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {os.path.basename(path)}")
    return lines


def provenance(source, version, epoch, made, downloaded, page_python):
    """The record of how the files made (paths) were built: what it is, the commit and epoch,
    their checksums, those of the sources downloaded for them, the page's Python and Node.js,
    and the exact version of every package of the closure of BUILD_PACKAGES."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    vendor = subprocess.run(["dpkg-vendor", "--query", "Vendor"], capture_output=True, text=True,
                            check=True).stdout.strip()
    commit = git(source, "rev-parse", "HEAD")
    python_version = subprocess.run([page_python, "--version"], capture_output=True, text=True,
                                    check=True).stdout.strip()
    lines = [f"lzhstrip {version}: how the release's files other than the .debs were made",
             "",
             "This is no Debian buildinfo. The .debs and their source package have their own,",
             f"lzhstrip_{version}_amd64.buildinfo and lzhstrip_{version}_arm64.buildinfo, written by",
             "dpkg-genbuildinfo. This record covers the static Linux programs with their relink kits,",
             "the Windows zip and the browser page, which the release builds beside them.",
             "",
             f"Commit: {commit.strip() if commit else 'none: not built from a git checkout'}",
             f"Epoch: {epoch} ({time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))}), every time in the files",
             f"Built on: {vendor} {native}",
             "Files (SHA-256, size, name):"]
    lines += checksum_lines(made)
    lines.append("Sources downloaded for them, from Debian's archive (SHA-256, size, name):")
    lines += checksum_lines(downloaded)
    lines += ["The page's compiler, Debian's emscripten, run with:",
              f" EMSDK_PYTHON={page_python} ({python_version}; {owning_package(page_python)})",
              f" Node.js /usr/bin/node ({owning_package('/usr/bin/node')})",
              "Debian packages installed that reach the files' bytes, with all they depend on:"]
    packages = installed_packages()
    closure = dependency_closure(BUILD_PACKAGES, packages, native)
    lines += sorted(f" {name}{'' if arch in (native, 'all') else ':' + arch} (= {packages[(name, arch)]['version']})"
                    for name, arch in closure)
    return "\n".join(lines) + "\n"


# The browser page holds no time: its bytes are the build's.
REPACK = {".gz": repack_tarball, ".zip": repack_zip, ".html": lambda page, epoch: page}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", nargs="+", required=True)
    parser.add_argument("--package", nargs="+", required=True)
    parser.add_argument("--verbatim", help="a directory whose files go into dist/ as they are")
    parser.add_argument("--debian", nargs="*", default=[], help="directories of dpkg-buildpackage's files")
    parser.add_argument("--downloaded", nargs="*", default=[], help="directories of sources downloaded")
    parser.add_argument("--page-python", default="/usr/bin/python3")
    args = parser.parse_args()

    global CMAKE
    CMAKE = os.path.join(os.path.dirname(args.cpack), "cmake")
    epoch = release_epoch(args.source, args.version)
    # Every time in the packages is set by the repack below.
    for config in args.config:
        subprocess.run([args.cpack, "--config", config], check=True)

    shutil.rmtree(args.dist, ignore_errors=True)
    os.makedirs(args.dist)
    sums = ""

    def put(name, data):
        """Writes a file of the release into dist and lists it in SHA256SUMS; its path."""
        nonlocal sums
        path = os.path.join(args.dist, name)
        with open(path, "wb") as f:
            f.write(data)
        sums += f"{hashlib.sha256(data).hexdigest()}  {name}\n"
        return path

    made = []
    for package in args.package:
        path, _, name = package.partition("=")
        name = name or os.path.basename(path)
        with open(path, "rb") as f:
            package_bytes = f.read()
        made.append(put(name, REPACK[os.path.splitext(name)[1]](package_bytes, epoch)))
    downloaded = []
    for directory in args.downloaded:
        downloaded += [os.path.join(directory, name) for name in sorted(os.listdir(directory))]
    verbatim = {}
    for directory in ([args.verbatim] if args.verbatim else []) + args.debian:
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                data = f.read()
            if name in verbatim and verbatim[name] != data:
                raise SystemExit(f"{name} differs between the .debs' builds: they are not of one source package")
            verbatim[name] = data
            if directory == args.verbatim:
                downloaded.append(os.path.join(directory, name))
    for name, data in sorted(verbatim.items()):
        put(name, data)
    put(f"lzhstrip-{args.version}-provenance.txt",
        provenance(args.source, args.version, epoch, made, downloaded, args.page_python).encode())
    with open(os.path.join(args.dist, "SHA256SUMS"), "w") as f:
        f.write(sums)
    print(f"release packages in {args.dist}, dated {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))}")


if __name__ == "__main__":
    main()
