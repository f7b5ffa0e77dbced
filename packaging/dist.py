#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds the release packages with CPack and lays them into dist/, with a buildinfo in Debian's
format (deb-buildinfo(5)) naming their checksums, the commit and the exact version of every
package of the machine that the build used (the closure of what reaches their bytes), and
SHA256SUMS over them all in sha256sum's format. Their bytes are a function of the commit alone: every time in them is the
release's epoch, every entry is owned by root, in the order of its name, with the mode the
install rules gave it, whatever the umask, the time zone or the user who builds.

    dist.py --source DIR --version V --dist DIR --cpack CPACK --config FILE... --package FILE[=NAME]...
            [--verbatim DIR]

A package is laid into dist/ under its own name, or under NAME when one is given; each file of
the --verbatim directory (glibc's source) as it is.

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


# What CPack's .deb holds: the format's version, then the control files and the data as tar.gz.
DEBIAN_MEMBERS = ("debian-binary", "control.tar.gz", "data.tar.gz")


def repack_debian(package, epoch):
    """A .deb anew: debian-binary first, then its two tar.gz members, each normalised."""
    out = bytearray(b"!<arch>\n")
    for name, data in ar_members(package):
        if name not in DEBIAN_MEMBERS:
            raise SystemExit(f"the .deb holds a member {name!r} that this script cannot normalise")
        if name.endswith(".tar.gz"):
            data = repack_tarball(data, epoch)
        out += f"{name:<16}{epoch:<12}{0:<6}{0:<6}{100644:<8}{len(data):<10}`\n".encode() + data
        out += b"\n" if len(data) % 2 else b""
    return bytes(out)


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


# The packages of the machine whose code or behaviour reaches the release's bytes, from which
# the buildinfo's Installed-Build-Depends is the whole closure of their dependencies: compilers,
# binutils, the C and C++ libraries (the arm64 ones Debian's own, by multiarch), mingw-w64,
# emscripten and the compilers it drives, the tools that write the packages (Python with its
# zlib, CMake's CPack, dpkg, gzip, groff, git), and liblhasa-dev, whose version is that of the
# lhasa source package the page's decoders are built from.
BUILD_PACKAGES = [
    "g++-12", "gcc-12", "g++-12-aarch64-linux-gnu", "gcc-12-aarch64-linux-gnu",
    "g++-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32", "gcc-mingw-w64-x86-64-win32-runtime",
    "binutils", "binutils-aarch64-linux-gnu", "binutils-mingw-w64-x86-64",
    "libc6-dev", "libc6-dev:arm64", "libstdc++-12-dev", "libstdc++-12-dev:arm64",
    "libgcc-12-dev", "libgcc-12-dev:arm64", "mingw-w64-x86-64-dev",
    "emscripten", "binaryen", "clang-14", "lld-14", "llvm-14", "nodejs", "liblhasa-dev",
    "python3", "python3.11", "zlib1g", "cmake", "dpkg", "dpkg-dev", "gzip", "groff-base", "git",
]
# What of the environment reaches the bytes, recorded as deb-buildinfo(5)'s Environment.
RECORDED_ENVIRONMENT = ["DEBEMAIL", "DEBFULLNAME", "SOURCE_DATE_EPOCH"]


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


def buildinfo(source, version, dist, environment):
    """What the release was built from and with, in Debian's .buildinfo format (deb-buildinfo(5)):
    the packages' checksums, the system, the commit, and the exact version of every package of
    the closure of BUILD_PACKAGES. The build path is left out: the release's bytes do not depend
    on it (the second build of the release checks lies in another directory)."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    vendor = subprocess.run(["dpkg-vendor", "--query", "Vendor"], capture_output=True, text=True,
                            check=True).stdout.strip()
    names = sorted(name for name in os.listdir(dist) if name != "SHA256SUMS")
    lines = ["Format: 1.0", "Source: lzhstrip", "Binary: lzhstrip", "Architecture: amd64 arm64", f"Version: {version}"]
    for field, algorithm in [("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")]:
        lines.append(f"{field}:")
        for name in names:
            with open(os.path.join(dist, name), "rb") as f:
                data = f.read()
            lines.append(f" {hashlib.new(algorithm, data).hexdigest()} {len(data)} {name}")
    lines += [f"Build-Origin: {vendor}", f"Build-Architecture: {native}"]
    commit = git(source, "rev-parse", "HEAD")
    lines.append(f"Commit: {commit.strip() if commit else 'none: not built from a git checkout'}")
    packages = installed_packages()
    closure = dependency_closure(BUILD_PACKAGES, packages, native)
    lines.append("Installed-Build-Depends:")
    entries = sorted(f"{name}{'' if arch in (native, 'all') else ':' + arch} (= {packages[(name, arch)]['version']})"
                     for name, arch in closure)
    lines += [f" {entry}," for entry in entries]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("Environment:")
    lines += [f' {name}="{environment[name]}"' for name in RECORDED_ENVIRONMENT if environment.get(name)]
    return "\n".join(lines) + "\n"


# The browser page holds no time: its bytes are the build's.
REPACK = {".gz": repack_tarball, ".deb": repack_debian, ".zip": repack_zip, ".html": lambda page, epoch: page}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", nargs="+", required=True)
    parser.add_argument("--package", nargs="+", required=True)
    parser.add_argument("--verbatim", help="a directory whose files go into dist/ as they are")
    args = parser.parse_args()

    global CMAKE
    CMAKE = os.path.join(os.path.dirname(args.cpack), "cmake")
    epoch = release_epoch(args.source, args.version)
    # The .deb's changelog is dated as the package is staged, by SOURCE_DATE_EPOCH; every other
    # time in the packages is set by the repack below.
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    for config in args.config:
        subprocess.run([args.cpack, "--config", config], env=environment, check=True)

    shutil.rmtree(args.dist, ignore_errors=True)
    os.makedirs(args.dist)
    sums = ""
    for package in args.package:
        path, _, name = package.partition("=")
        name = name or os.path.basename(path)
        with open(path, "rb") as f:
            package_bytes = f.read()
        data = REPACK[os.path.splitext(name)[1]](package_bytes, epoch)
        with open(os.path.join(args.dist, name), "wb") as f:
            f.write(data)
        sums += f"{hashlib.sha256(data).hexdigest()}  {name}\n"
    for name in sorted(os.listdir(args.verbatim)) if args.verbatim else []:
        with open(os.path.join(args.verbatim, name), "rb") as f:
            data = f.read()
        with open(os.path.join(args.dist, name), "wb") as f:
            f.write(data)
        sums += f"{hashlib.sha256(data).hexdigest()}  {name}\n"
    name = f"lzhstrip-{args.version}.buildinfo"
    data = buildinfo(args.source, args.version, args.dist, environment).encode()
    with open(os.path.join(args.dist, name), "wb") as f:
        f.write(data)
    sums += f"{hashlib.sha256(data).hexdigest()}  {name}\n"
    with open(os.path.join(args.dist, "SHA256SUMS"), "w") as f:
        f.write(sums)
    print(f"release packages in {args.dist}, dated {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))}")


if __name__ == "__main__":
    main()
