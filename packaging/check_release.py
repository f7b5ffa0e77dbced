#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the release packages in dist/: each holds exactly its files, the tools in them convert
the bundled example, the Windows program carries its version and manifest, the notices of each
package name every runtime the linker's map shows in its program (and, for Windows, every
library of the import table), the .debs depend on the libraries their programs are linked
against and carry no Built-Using, the relink kits give the tar.gz's programs byte for byte,
lintian finds nothing but what only the owner can settle, and a second build from a fresh clone,
in another directory of the same machine with another umask and time zone, gives the same bytes.

    check_release.py --dist DIR --version V --example FILE --scratch DIR
                     [--arch x86_64|arm64] [--qemu QEMU_AARCH64] [--wine WINE64] [--source DIR]
                     [--map LINK_MAP] [--deb-map LINK_MAP] CHECK
"""
import argparse
import glob
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import changelog as changelog_script  # noqa: E402  found through the line above
import notices as notices_script  # noqa: E402

LICENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE")
# The release's notes, whose row of the released programs' sizes readme_sizes compares.
RELEASE_NOTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "release.md")


def licence_text():
    with open(LICENCE, encoding="utf-8") as f:
        return f.read()

BANNER = "hello.sfx --> hello.lzh"
DEBIAN_ARCH = {"x86_64": "amd64", "arm64": "arm64"}
ELF_MACHINE = {"x86_64": 62, "arm64": 183}


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def expect_equal(actual, expected, what):
    expect(actual == expected, f"{what}:\n  got      {actual!r}\n  expected {expected!r}")


def run(argv, **options):
    return subprocess.run(argv, capture_output=True, **options)


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def convert_example(args, tool_argv, workdir, line_end, environment=None):
    """Converts a copy of the example with the tool; checks what it printed, its status, and
    that the output is the example from the archive's first header on."""
    shutil.copy(args.example, os.path.join(workdir, "hello.sfx"))
    done = run(tool_argv + ["hello"], cwd=workdir, env=environment)
    expect_equal(done.stdout, (BANNER + line_end).encode(), "what the tool printed")
    expect_equal(done.returncode, 0, "exit status")
    with open(args.example, "rb") as f:
        example = f.read()
    with open(os.path.join(workdir, "hello.lzh"), "rb") as f:
        converted = f.read()
    start = len(example) - len(converted)
    expect(0 < start < 16384, f"the archive was taken to start at {start}")
    expect(example[start:] == converted, "the output is not the example's tail")
    expect(converted[2:7] == b"-lh0-", "the output does not start with the archive's first header")
    # The example's members, as an LZH reader sees them.
    expect(shutil.which("bsdtar"), "bsdtar (Debian package libarchive-tools) is missing: the output goes unread")
    listing = run(["bsdtar", "-tf", "hello.lzh"], cwd=workdir)
    expect_equal(listing.stdout.decode().upper().split(), ["README.TXT", "HELLO.TXT"], "bsdtar's listing")


def tarball_contents(args):
    path = os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{args.arch}.tar.gz")
    with tarfile.open(path) as archive:
        files = sorted(m.name for m in archive.getmembers() if not m.isdir())
        binary = archive.getmember(f"lzhstrip-{args.version}/bin/lzhstrip")
        expect(binary.mode & 0o111, "bin/lzhstrip is not executable")
        top = f"lzhstrip-{args.version}"
        expect_equal(files, [f"{top}/CHANGELOG.md", f"{top}/LICENSE", f"{top}/NOTICES.txt", f"{top}/README.md",
                             f"{top}/bin/lzhstrip", f"{top}/share/man/man1/lzhstrip.1"], "files in the tar.gz")
        expect_equal(archive.extractfile(f"{top}/LICENSE").read().decode(), licence_text(), "the tar.gz's LICENSE")


def debian_package(args):
    return os.path.join(args.dist, f"lzhstrip_{args.version}_{DEBIAN_ARCH[args.arch]}.deb")


def debian_contents(args):
    package = debian_package(args)
    listing = run(["dpkg-deb", "--contents", package], check=True).stdout.decode().splitlines()
    files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
    expect_equal(files, ["./usr/bin/lzhstrip", "./usr/share/doc/lzhstrip/NOTICES.gz",
                         "./usr/share/doc/lzhstrip/README.md.gz", "./usr/share/doc/lzhstrip/changelog.gz",
                         "./usr/share/doc/lzhstrip/copyright",
                         "./usr/share/lintian/overrides/lzhstrip", "./usr/share/man/man1/lzhstrip.1.gz"],
                 "files in the .deb")
    all_fields = run(["dpkg-deb", "--field", package], check=True, text=True).stdout
    # No Homepage: the project has no page of its own that it could truly name.
    expect_equal(sorted(re.findall(r"^([A-Za-z-]+):", all_fields, re.M)),
                 ["Architecture", "Depends", "Description", "Installed-Size", "Maintainer", "Package", "Priority",
                  "Section", "Version"], "the .deb's control fields")
    fields = {}
    for name in ["Package", "Version", "Architecture", "Maintainer", "Section", "Priority", "Depends"]:
        fields[name] = run(["dpkg-deb", "--field", package, name], check=True).stdout.decode().strip()
    # The tool is linked dynamically against the C and C++ libraries, which dpkg-shlibdeps names.
    depends = fields.pop("Depends")
    expect(re.fullmatch(r"libc6 \(>= [\d.]+\), libgcc-s1 \(>= [\d.]+\), libstdc\+\+6 \(>= [\d.]+\)", depends),
           f"Depends: {depends!r}")
    # Exactly what dpkg-shlibdeps gives for the shipped program against the symbols files of
    # Debian's own packages of the architecture (for arm64, the multiarch ones).
    program_root = fresh(os.path.join(args.scratch, f"debian-depends-{args.arch}"))
    run(["dpkg-deb", "-x", package, program_root], check=True)
    read_off = os.path.join(program_root, "depends.txt")
    run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "depends.py"),
         "--shlibdeps", "dpkg-shlibdeps", "--program", os.path.join(program_root, "usr/bin/lzhstrip"),
         "--arch", DEBIAN_ARCH[args.arch], "--output", read_off, "--scratch", os.path.join(program_root, "shlibdeps")]
        + (["--library-directory", "/lib/aarch64-linux-gnu"] if args.arch == "arm64" else []), check=True)
    with open(read_off, encoding="utf-8") as f:
        expect_equal(depends, f.read().strip(), "Depends, against what dpkg-shlibdeps reads off the program")
    # The maintainer is whoever made the release (DEBFULLNAME, DEBEMAIL), as this check's own
    # environment names them, or the project without an address.
    maintainer = fields.pop("Maintainer")
    expect_equal(maintainer, changelog_script.maintainer_field(), "Maintainer (from DEBFULLNAME and DEBEMAIL)")
    expect_equal(fields, {"Package": "lzhstrip", "Version": args.version, "Architecture": DEBIAN_ARCH[args.arch],
                          "Section": "utils", "Priority": "optional"},
                 "control fields")
    description = run(["dpkg-deb", "--field", package, "Description"], check=True).stdout.decode()
    summary, _, long_text = description.partition("\n")
    expect_equal(summary, "turn self-extracting LZH archives into plain .lzh archives", "one-line description")
    expect("finds where the archive's first header begins" in " ".join(long_text.split()), "long description")
    # dpkg's own reading of the changelog: its newest entry is this version.
    root = fresh(os.path.join(args.scratch, f"debian-changelog-{args.arch}"))
    run(["dpkg-deb", "-x", package, root], check=True)
    changelog = os.path.join(root, "usr/share/doc/lzhstrip/changelog")
    with gzip.open(changelog + ".gz") as packed, open(changelog, "wb") as unpacked:
        unpacked.write(packed.read())
    parsed = run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"], check=True).stdout.decode().strip()
    expect_equal(parsed, args.version, "the changelog's newest version")
    signed = run(["dpkg-parsechangelog", "-l", changelog, "-S", "Maintainer"], check=True).stdout.decode().strip()
    expect_equal(signed, changelog_script.signature(), "the changelog's trailer")
    copyright_contents(os.path.join(root, "usr/share/doc/lzhstrip/copyright"))


def copyright_contents(path):
    """The copyright file, read by python3-debian's reader of Debian's machine-readable format:
    every file under lzhstrip's MIT licence (Expat, with the LICENSE text), the program also
    under the licence of each part its map shows linked, and a text for every licence named."""
    from debian import copyright as dep5

    with open(path, encoding="utf-8") as f:
        parsed = dep5.Copyright(f, strict=True)
    files = {" ".join(paragraph.files): paragraph for paragraph in parsed.all_files_paragraphs()}
    expect_equal(sorted(files), ["*", "usr/bin/lzhstrip"], "the copyright file's Files paragraphs")
    expect_equal(files["*"].license.synopsis, "Expat", "the licence of every file")
    expect_equal(files["*"].copyright, "2026 the lzhstrip authors", "the copyright of every file")
    texts = {paragraph.license.synopsis: paragraph.license.text for paragraph in parsed.all_license_paragraphs()}
    licence = licence_text().split("\n\n", 2)[2]
    expect_equal(" ".join(texts.get("Expat", "").split()), " ".join(licence.split()), "the Expat licence's text")
    program = [name.strip() for name in files["usr/bin/lzhstrip"].license.synopsis.split(" and ")]
    expect_equal(program[0], "Expat", "the program's first licence")
    for name in program:
        expect(texts.get(name), f"the copyright file gives no text for {name}")
    return program


def debian_tool_converts(args):
    root = fresh(os.path.join(args.scratch, f"debian-root-{args.arch}"))
    run(["dpkg-deb", "-x", debian_package(args), root], check=True)
    work = fresh(os.path.join(args.scratch, f"debian-work-{args.arch}"))
    tool = os.path.join(root, "usr/bin/lzhstrip")
    with open(tool, "rb") as f:
        header = f.read(20)
    expect_equal(int.from_bytes(header[18:20], "little"), ELF_MACHINE[args.arch], "the tool's ELF machine")
    # The arm64 program finds its dynamic loader and libraries where Debian's arm64 packages put
    # them (multiarch, as on an arm64 machine), not the cross toolchain's copy.
    launcher = [args.qemu] if args.arch == "arm64" else []
    convert_example(args, launcher + [tool], work, "\n")


# Where each architecture's Debian package keeps the static glibc (for arm64 the multiarch
# libc6-dev:arm64), and its compiler driver and strip.
TOOLCHAIN = {"x86_64": ("/usr/lib/x86_64-linux-gnu", "c++", "strip"),
             "arm64": ("/usr/lib/aarch64-linux-gnu", "aarch64-linux-gnu-g++", "aarch64-linux-gnu-strip")}


def relinks(args):
    """The glibc and GCC libraries linked are those of Debian's own packages of the architecture;
    the relink kit, run from another directory against the system's glibc (-B and -L) and
    stripped, gives the tar.gz's program byte for byte; it names the commit; the release offers
    the source of the glibc linked."""
    sources = linked_sources(args.map)
    version = sources["glibc"]
    # The current ones of Debian's packages of the architecture, not a cross toolchain's copy.
    for package, source in [(f"libc6-dev:{DEBIAN_ARCH[args.arch]}", "glibc"),
                            (f"libstdc++-12-dev:{DEBIAN_ARCH[args.arch]}", "gcc-12")]:
        installed = run(["dpkg-query", "-W", "-f=${source:Version}", package], text=True).stdout
        expect_equal(sources.get(source), installed, f"the {source} linked, against {package}'s")
    kit = fresh(os.path.join(args.scratch, f"relink-{args.arch}"))
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-relink-linux-{args.arch}.tar.gz")) as archive:
        archive.extractall(kit)
        readme = archive.extractfile(f"lzhstrip-{args.version}-relink-linux-{args.arch}/README.txt").read().decode()
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{args.arch}.tar.gz")) as archive:
        shipped = archive.extractfile(f"lzhstrip-{args.version}/bin/lzhstrip").read()
    glibc, compiler, strip = TOOLCHAIN[args.arch]
    elsewhere = fresh(os.path.join(args.scratch, f"relink-{args.arch}-elsewhere"))
    script = os.path.join(kit, f"lzhstrip-{args.version}-relink-linux-{args.arch}", "relink.sh")
    linked = run(["sh", script, glibc, "relinked"], cwd=elsewhere, env=dict(os.environ, CXX=compiler), text=True)
    expect(linked.returncode == 0, f"relink.sh failed: {linked.stderr}")
    run([strip, "relinked"], cwd=elsewhere, check=True)
    with open(os.path.join(elsewhere, "relinked"), "rb") as f:
        expect(f.read() == shipped, "the relinked program differs from the one in the tar.gz")
    expect(re.search(r"commit [0-9a-f]{40}", readme), "the kit's README names no commit")
    with open(os.path.join(kit, f"lzhstrip-{args.version}-relink-linux-{args.arch}", "LICENSE"), encoding="utf-8") as f:
        expect_equal(f.read(), licence_text(), "the relink kit's LICENSE")
    with open(os.path.join(args.dist, "glibc-source.txt"), encoding="utf-8") as f:
        offered = f.read()
    line = next((line for line in offered.splitlines() if line.startswith(f"glibc {version}: ")), None)
    expect(line, f"glibc-source.txt says nothing of glibc {version}")
    expect("not offered here" not in line, f"glibc-source.txt: {line}")
    expect(os.path.exists(os.path.join(args.dist, f"glibc_{version}.dsc")), f"no glibc_{version}.dsc in dist/")


def hardening_check(path, *options, passes=True):
    checked = run(["hardening-check", "--nocfprotection", *options, path], text=True)
    print(checked.stdout, end="")
    expect(checked.returncode == 0 or not passes, f"hardening-check fails on {path}")
    return checked.stdout


def hardening(args):
    """hardening-check (devscripts) passes on both Linux programs of the architecture: the
    .deb's is a PIE with the stack protector, fortified calls, relocations read-only and bound
    at start-up. It leaves out control-flow integrity: it looks for x86's IBT and SHSTK marks,
    which the arm64 programs cannot have, and an x86_64 one has only when every object linked
    has them, as Debian 12's libraries (built without -fcf-protection, as dpkg-buildflags
    builds its packages) do not. Of a static program it can judge only relocations and binding,
    and the PIE by its program headers: it finds the stack protector and fortified calls by the
    functions a program imports, and a static one imports none. Those it finds in lzhstrip's own
    object files of the relink kit, the code the program links: the stack protector in each,
    fortified calls in some, as in the .deb's program."""
    scratch = fresh(os.path.join(args.scratch, f"hardening-{args.arch}"))
    root = os.path.join(scratch, "deb")
    run(["dpkg-deb", "-x", debian_package(args), root], check=True)
    report = hardening_check(os.path.join(root, "usr/bin/lzhstrip"))
    for feature in ["Position Independent Executable", "Stack protected", "Fortify Source functions",
                    "Read-only relocations", "Immediate binding"]:
        expect(re.search(rf"^ {feature}: yes", report, re.M), f"the .deb's program: {feature} is not yes")

    static = os.path.join(scratch, "static")
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{args.arch}.tar.gz")) as archive:
        with open(static, "wb") as f:
            f.write(archive.extractfile(f"lzhstrip-{args.version}/bin/lzhstrip").read())
    report = hardening_check(static, "--nostackprotector", "--nofortify")
    for feature in ["Read-only relocations", "Immediate binding"]:
        expect(re.search(rf"^ {feature}: yes", report, re.M), f"the static program: {feature} is not yes")
    headers = run(["readelf", "-lW", static], check=True, text=True).stdout
    expect("Elf file type is DYN" in headers and not re.search(r"^\s+INTERP\s", headers, re.M),
           "the static program is no static PIE (an ELF of type DYN without an interpreter)")
    kit = fresh(os.path.join(scratch, "kit"))
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-relink-linux-{args.arch}.tar.gz")) as archive:
        archive.extractall(kit)
    objects = sorted(glob.glob(os.path.join(kit, "*", "*.[oa]")))
    expect(objects, "the relink kit holds no object files")
    fortified = False
    for path in objects:
        # An object file is no program: hardening-check calls its type unknown, and only what it
        # says of the stack protector and fortified calls counts.
        report = hardening_check(path, passes=False)
        expect(re.search(r"^ Stack protected: yes", report, re.M), f"{os.path.basename(path)} has no stack protector")
        fortified |= bool(re.search(r"^ Fortify Source functions: yes", report, re.M))
    expect(fortified, "no object file of lzhstrip's own calls a fortified function")


def zip_package(args):
    return os.path.join(args.dist, f"lzhstrip-{args.version}-windows-x86_64.zip")


def zip_contents(args):
    with zipfile.ZipFile(zip_package(args)) as archive:
        expect_equal(sorted(archive.namelist()),
                     ["CHANGELOG.txt", "LICENSE.txt", "NOTICES.txt", "README.txt", "lzhstrip.exe", "lzhstrip.txt"],
                     "files in the zip")
        for info in archive.infolist():
            mode = info.external_attr >> 16
            expect(info.create_system == 3 and stat.S_ISREG(mode), f"{info.filename} is no regular file: {mode:o}")
            expect_equal(stat.S_IMODE(mode), 0o755 if info.filename.endswith(".exe") else 0o644,
                         f"{info.filename}'s permissions")
        expect_equal(archive.read("LICENSE.txt").decode(), licence_text().replace("\n", "\r\n"), "the zip's LICENSE.txt")
        for name in ["README.txt", "CHANGELOG.txt", "lzhstrip.txt", "NOTICES.txt", "LICENSE.txt"]:
            text = archive.read(name)
            expect(b"\n" in text, f"{name} is empty")
            expect(text.count(b"\r\n") == text.count(b"\n"), f"{name} has a line end other than CR LF")
            expect(b"\b" not in text and b"\x1b" not in text, f"{name} holds overstriking or escapes")
        expect(b"lzhstrip infile" in archive.read("lzhstrip.txt"), "lzhstrip.txt is not the manual")
        expect(b"Command Prompt" in archive.read("README.txt"), "README.txt is not the text for those who run the program")


def windows_tool_converts(args):
    expect(args.wine, "--wine is needed")
    scratch = fresh(os.path.join(args.scratch, "windows"))
    with zipfile.ZipFile(zip_package(args)) as archive:
        archive.extract("lzhstrip.exe", scratch)
    work = fresh(os.path.join(scratch, "work"))
    environment = dict(os.environ, WINEPREFIX=os.path.join(scratch, "wine-prefix"), WINEDEBUG="-all",
                       LANG="C.UTF-8")
    subprocess.run([args.wine, "wineboot", "-i"], env=environment, capture_output=True, check=True)
    try:
        convert_example(args, [args.wine, os.path.join(scratch, "lzhstrip.exe")], work, "\r\n", environment)
    finally:
        subprocess.run([os.path.join(os.path.dirname(args.wine), "wineserver"), "-k"], env=environment)


def exe_resources(args):
    import pefile

    with zipfile.ZipFile(zip_package(args)) as archive:
        pe = pefile.PE(data=archive.read("lzhstrip.exe"))
    quad = tuple(int(part) for part in args.version.split(".")) + (0,)
    fixed = pe.VS_FIXEDFILEINFO[0]

    def four_parts(most, least):
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

    expect_equal(four_parts(fixed.FileVersionMS, fixed.FileVersionLS), quad, "file version")
    expect_equal(four_parts(fixed.ProductVersionMS, fixed.ProductVersionLS), quad, "product version")
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in {"FileVersion": args.version, "ProductVersion": args.version, "ProductName": "lzhstrip",
                       "OriginalFilename": "lzhstrip.exe"}.items():
        expect_equal(strings.get(key), value, key)
    expect("LZH" in strings.get("FileDescription", ""), "file description")

    manifests = [entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]]
    expect_equal(len(manifests), 1, "manifest resources")
    leaf = manifests[0].directory.entries[0].directory.entries[0].data.struct
    manifest = pe.get_data(leaf.OffsetToData, leaf.Size).decode()
    expect('level="asInvoker"' in manifest, "asInvoker")
    for windows, guid in {"7": "35138b9a-5d96-4fbd-8e2d-a2440225f93a", "8": "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                          "8.1": "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                          "10 and 11": "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}.items():
        expect(f'Id="{{{guid}}}"' in manifest, f"supported OS Windows {windows}")
    expect(">true</longPathAware>" in manifest, "longPathAware")
    expect(f'version="{args.version}.0"' in manifest, "the manifest's version")


def page_licence(args):
    """The page opens with a comment holding lzhstrip's licence whole, and its foot says so."""
    with open(os.path.join(args.dist, f"lzhstrip-{args.version}-web.html"), encoding="utf-8") as f:
        page = f.read()
    comment = re.match(r"<!DOCTYPE html>\n<!--\n(.*?)-->", page, re.S)
    expect(comment, "the page does not open with a comment")
    expect(licence_text().strip() in comment.group(1), "the page's first comment does not hold LICENSE")
    for name in ["MIT OR NCSA", "musl's strlen (MIT)", "Apache-2.0 WITH LLVM-exception", "(CC0-1.0)",
                 "Files:\n system/lib/libcxx/*", "Files:\n system/lib/dlmalloc.c", "License: Apache-2.0 with LLVM exception\n As",
                 "License: Apache-2.0\nReference: /usr/share/common-licenses/Apache-2.0\n",
                 "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"]:
        expect(name in comment.group(1), f"the page's first comment does not name {name}")
    expect("Expat" not in comment.group(1).split("gives them:")[0], "the page names a licence by Debian's name")
    expect("<p class=\"licence\">lzhstrip is under the MIT licence" in page, "the page's foot does not name the licence")


# Debian's own reader of a .buildinfo (dpkg's Dpkg::Control, as dpkg-genbuildinfo writes it and
# debrebuild reads it), and of its Installed-Build-Depends (Dpkg::Deps): prints each field, and
# each dependency as "name[:arch] version".
READ_BUILDINFO = r"""
use strict;
use Dpkg::Control;
use Dpkg::Deps;
my $control = Dpkg::Control->new(type => CTRL_FILE_BUILDINFO);
$control->load($ARGV[0]) or die "not a buildinfo\n";
foreach my $field (keys %$control) {
    my $value = $control->{$field};
    $value =~ s/\n/\n /g;
    print "$field: $value\n";
}
my $depends = deps_parse($control->{"Installed-Build-Depends"}, build_dep => 1, reduce_arch => 0)
    or die "Installed-Build-Depends does not parse\n";
foreach my $dependency ($depends->get_deps()) {
    my $arch = defined $dependency->{archqual} ? ":$dependency->{archqual}" : "";
    die "not exact: $dependency\n" unless ($dependency->{relation} // "") eq "=";
    print "=== $dependency->{package}$arch $dependency->{version}\n";
}
"""


def buildinfo(args):
    """The buildinfo, read by Debian's own parser: deb-buildinfo(5)'s fields; the checksums and
    sizes of every other file in dist/, matched; every package of Installed-Build-Depends
    installed at exactly that version, among them the arm64 libraries linked."""
    path = os.path.join(args.dist, f"lzhstrip-{args.version}.buildinfo")
    read = run(["perl", "-e", READ_BUILDINFO, path], text=True)
    expect(read.returncode == 0, f"Dpkg::Control does not read the buildinfo: {read.stderr}")
    fields, current, depends = {}, None, {}
    for line in read.stdout.splitlines():
        if line.startswith("=== "):
            name, version = line[4:].split(" ", 1)
            depends[name] = version
        elif line.startswith(" ") and current:
            fields[current] += "\n" + line[1:]
        else:
            current, _, value = line.partition(": ")
            fields[current] = value
    for field, expected in [("Format", "1.0"), ("Source", "lzhstrip"), ("Binary", "lzhstrip"),
                            ("Architecture", "amd64 arm64"), ("Version", args.version),
                            ("Build-Architecture", "amd64"), ("Build-Origin", "Debian")]:
        expect_equal(fields.get(field), expected, f"the buildinfo's {field}")
    names = sorted(name for name in os.listdir(args.dist) if name not in ("SHA256SUMS", os.path.basename(path)))
    for field, algorithm in [("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")]:
        listed = {}
        for line in fields.get(field, "").strip().splitlines():
            digest, size, name = line.split()
            listed[name] = (digest, int(size))
        expect_equal(sorted(listed), names, f"the files of the buildinfo's {field}")
        for name in names:
            with open(os.path.join(args.dist, name), "rb") as f:
                data = f.read()
            expect_equal(listed[name], (hashlib.new(algorithm, data).hexdigest(), len(data)), f"{field} of {name}")
    expect(len(depends) > 100, f"Installed-Build-Depends names only {len(depends)} packages")
    for name in ["libc6-dev:arm64", "libstdc++-12-dev:arm64", "linux-libc-dev", "libllvm14", "mingw-w64-common",
                 "node-acorn", "g++-12", "emscripten"]:
        expect(name in depends, f"Installed-Build-Depends does not name {name}")
    installed = run(["dpkg-query", "-W", "-f=${Package}:${Architecture} ${Version}\n", *depends], text=True).stdout
    versions = {}
    for line in installed.splitlines():
        package, version = line.split(" ", 1)
        versions[package] = version
    native = run(["dpkg", "--print-architecture"], check=True, text=True).stdout.strip()
    for name, version in sorted(depends.items()):
        qualified = name if ":" in name else next((f"{name}:{arch}" for arch in (native, "all")
                                                   if f"{name}:{arch}" in versions), name)
        expect_equal(versions.get(qualified), version, f"the installed version of {name}")
    expect(re.search(r'^SOURCE_DATE_EPOCH="\d+"$', fields.get("Environment", ""), re.M),
           "the buildinfo's Environment gives no SOURCE_DATE_EPOCH")


def checksums(args):
    with open(os.path.join(args.dist, "SHA256SUMS")) as f:
        lines = f.read().splitlines()
    listed = {}
    for line in lines:
        digest, name = line.split("  ", 1)
        listed[name] = digest
    packages = sorted(name for name in os.listdir(args.dist) if name != "SHA256SUMS")
    expect_equal(sorted(listed), packages, "files that SHA256SUMS lists")
    for name, digest in listed.items():
        with open(os.path.join(args.dist, name), "rb") as f:
            expect_equal(hashlib.sha256(f.read()).hexdigest(), digest, f"checksum of {name}")


def linked_sources(link_map):
    """{Debian source package: version} of the code of every archive and object outside the
    build that the linker's map shows the link drew on, read as the notices read it."""
    return {entry["source"]: entry["version"] for entry in notices_script.runtimes(notices_script.linked_files(link_map)).values()}


# Licence texts of parts that are not linked, which a copyright file may point to; GPL-2 is
# linked only with libiberty's demangler.
UNLINKED_LICENCES = ["Artistic", "GFDL-1.2", "GFDL-1.3", "LGPL-3", "LGPL-2"]


def expect_named(notices_text, sources, what, link_map):
    notices_text = notices_text.replace("\r\n", "\n")  # the zip's are CR LF
    for source, version in sorted(sources.items()):
        expect(f"Its code: the Debian source package {source}, version {version}" in notices_text,
               f"{what} does not name {source} {version}")
    expect(notices_text.count("\n   Licence: ") == len(sources), f"{what} gives no licence for some part")
    for licence in UNLINKED_LICENCES:
        expect(f"\n/usr/share/common-licenses/{licence}\n" not in notices_text,
               f"{what} carries {licence}, the licence of nothing linked")
    expect("lzhstrip's own code is under the MIT licence (SPDX: MIT)" in notices_text,
           f"{what} does not give lzhstrip's own licence")
    # Each file under its own terms, named with them, as the map shows it linked.
    members = notices_script.linked_members(link_map)
    start = sorted(os.path.basename(path) for path in members if os.path.basename(path) in notices_script.GLIBC_START)
    demangler = any(notices_script.DEMANGLER in found for path, found in members.items()
                    if os.path.basename(path).startswith("libstdc++"))
    soft_fp = sorted(member for path, found in members.items() if os.path.basename(path) == "libgcc.a"
                     for member in found if notices_script.SOFT_FP.fullmatch(member))
    expected = []
    if start:
        expected.append(f"     {', '.join(start)}, glibc's start-up files: LGPL-2.1-or-later WITH GCC-exception-2.0")
    if demangler:
        expected.append("cp-demangle.o), libiberty's demangler, in libstdc++: GPL-2.0-or-later WITH GCC-exception-2.0")
    if soft_fp:
        expected.append(f"libgcc.a({', '.join(soft_fp)}), libgcc's soft-fp routines: LGPL-2.1-or-later WITH GCC-exception-2.0")
    for line in expected:
        expect(line in notices_text, f"{what} does not say: {line.strip()}")
    expect_equal(notices_text.count("under their own terms:"), int(bool(start)) + int(demangler or bool(soft_fp)),
                 f"the parts under their own terms in {what}")
    expect_equal("\n/usr/share/common-licenses/GPL-2\n" in notices_text, demangler,
                 f"GPL-2's text in {what}, where the demangler is linked and only there")


def notices(args):
    """The tar.gz's notices name every runtime of its program's map; the .deb's those of its own,
    dynamically linked program, which its Depends names the libraries of, with no Built-Using."""
    expect(args.map and args.deb_map, "--map and --deb-map are needed")
    sources = linked_sources(args.map)
    expect("glibc" in sources, f"no C library among {sorted(sources)}")
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{args.arch}.tar.gz")) as archive:
        text = archive.extractfile(f"lzhstrip-{args.version}/NOTICES.txt").read().decode()
    expect_named(text, sources, "the tar.gz's NOTICES.txt", args.map)
    expect("Linking the program with another build of the GNU C Library" in text, "the notices say nothing of relinking")
    root = fresh(os.path.join(args.scratch, f"notices-{args.arch}"))
    run(["dpkg-deb", "-x", debian_package(args), root], check=True)
    with gzip.open(os.path.join(root, "usr/share/doc/lzhstrip/NOTICES.gz")) as packed:
        deb_text = packed.read().decode()
    expect_named(deb_text, linked_sources(args.deb_map), "the .deb's NOTICES", args.deb_map)
    # The copyright file names the licence of each part of the program, as its map shows it.
    found = notices_script.runtimes(notices_script.linked_members(args.deb_map))
    with open(LICENCE, encoding="utf-8") as f:
        expected = notices_script.copyright_file(found, f.read())
    with open(os.path.join(root, "usr/share/doc/lzhstrip/copyright"), encoding="utf-8") as f:
        expect_equal(f.read(), expected, "the .deb's copyright file")
    expect("linked dynamically" in deb_text, "the .deb's NOTICES do not say it is linked dynamically")
    fields = run(["dpkg-deb", "--field", debian_package(args)], check=True, text=True).stdout
    expect("Built-Using:" not in fields, "the .deb has a Built-Using field, yet carries no library")
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    expect(depends, "the .deb has no Depends")
    for library in ["libc6", "libstdc++6", "libgcc-s1"]:
        expect(re.search(rf"(^|, ){re.escape(library)}( |,|$)", depends.group(1)), f"Depends names no {library}")


def windows_notices(args):
    """The zip's notices name every runtime of the map and every library the exe imports."""
    import pefile

    expect(args.map, "--map is needed")
    sources = linked_sources(args.map)
    expect("mingw-w64" in sources, f"no mingw-w64 runtime among {sorted(sources)}")
    with zipfile.ZipFile(zip_package(args)) as archive:
        text = archive.read("NOTICES.txt").decode()
        program = pefile.PE(data=archive.read("lzhstrip.exe"))
    imports = sorted(entry.dll.decode() for entry in program.DIRECTORY_ENTRY_IMPORT)
    expect_named(text, sources, "the zip's NOTICES.txt", args.map)
    line = next((line for line in text.splitlines() if line.startswith("It calls these libraries of Windows")), "")
    for dll in imports:
        expect(dll in line, f"the notices do not name {dll}, which the program imports")


def lintian_clean(args):
    """lintian -I --pedantic finds nothing, but for a release made without DEBFULLNAME and
    DEBEMAIL exactly the tags of a maintainer without an address. Its full output is printed."""
    package = debian_package(args)
    maintainer = run(["dpkg-deb", "--field", package, "Maintainer"], check=True, text=True).stdout.strip()
    accepted = changelog_script.OWNERLESS_TAGS if maintainer == changelog_script.FALLBACK_NAME else set()
    report = run(["lintian", "-I", "--pedantic", "--tag-display-limit", "0", package], text=True)
    findings = [line for line in report.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
    expect(report.returncode == 0 or findings, f"lintian failed: {report.stderr}")
    print("lintian -I --pedantic: " + ("\n  ".join([""] + findings) if findings else "nothing"))
    if accepted:
        print("made without DEBFULLNAME and DEBEMAIL: accepted " + ", ".join(sorted(accepted)))
    expect_equal({line.split()[2] for line in findings}, accepted, "the tags lintian -I --pedantic gives")


def reproducible(args):
    """Builds the release again from a clone of the commit, in another directory with another
    umask and time zone, and compares the packages' checksums."""
    expect(args.source, "--source is needed")
    scratch = fresh(os.path.join(args.scratch, "rebuild"))
    clone = os.path.join(scratch, "lzhstrip")
    run(["git", "clone", "--quiet", "--no-hardlinks", args.source, clone], check=True)
    environment = dict(os.environ, TZ="Pacific/Kiritimati")
    old_umask = os.umask(0o077)
    try:
        for step in [["--preset", "release"], ["--build", "--preset", "release", "--target", "dist"]]:
            built = run(["cmake"] + step, cwd=clone, env=environment, text=True)
            expect(built.returncode == 0, f"the second build failed:\n{built.stdout[-3000:]}{built.stderr[-3000:]}")
    finally:
        os.umask(old_umask)

    def sums(directory):
        with open(os.path.join(directory, "SHA256SUMS")) as f:
            return f.read()

    def digests(text):
        return {name: digest for digest, name in (line.split("  ", 1) for line in text.splitlines())}

    first, second = sums(args.dist), sums(os.path.join(clone, "dist"))
    before, after = digests(first), digests(second)
    differing = sorted(name for name in before.keys() | after.keys() if before.get(name) != after.get(name))
    expect(not differing, "packages that differ in a second build: " + ", ".join(differing))
    expect_equal(second, first, "SHA256SUMS of the second build")


def readme_sizes(args):
    """The release notes' row of the released programs' sizes (docs/release.md) gives the sizes of
    the programs in dist/: the tar.gz's, the zip's and the .debs'."""
    def tar_program(arch):
        with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{arch}.tar.gz")) as archive:
            return archive.getmember(f"lzhstrip-{args.version}/bin/lzhstrip").size

    def deb_program(arch):
        listing = run(["dpkg-deb", "--fsys-tarfile", os.path.join(args.dist, f"lzhstrip_{args.version}_{arch}.deb")])
        with tarfile.open(fileobj=io.BytesIO(listing.stdout)) as archive:
            return archive.getmember("./usr/bin/lzhstrip").size

    with open(RELEASE_NOTES, encoding="utf-8") as f:
        notes = f.read()
    row = re.search(r"^\| released program \|(.*)$", notes, re.M)
    expect(row, "docs/release.md has no row of the released programs' sizes")
    with zipfile.ZipFile(os.path.join(args.dist, f"lzhstrip-{args.version}-windows-x86_64.zip")) as archive:
        windows = archive.getinfo("lzhstrip.exe").file_size
    stated = [int(number.replace(",", "")) for number in re.findall(r"\b\d{1,3}(?:,\d{3})+\b", row.group(1))]
    expect_equal(stated, [tar_program("x86_64"), tar_program("arm64"), windows, deb_program("amd64"),
                          deb_program("arm64")], "docs/release.md's sizes of the released programs")


CHECKS = {f.__name__: f for f in [tarball_contents, debian_contents, debian_tool_converts, relinks, zip_contents,
                                   windows_tool_converts, exe_resources, checksums, lintian_clean, reproducible,
                                   notices, windows_notices, page_licence, hardening, buildinfo, readme_sizes]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--arch", choices=sorted(DEBIAN_ARCH), default="x86_64")
    parser.add_argument("--qemu")
    parser.add_argument("--wine")
    parser.add_argument("--source")
    parser.add_argument("--map")
    parser.add_argument("--deb-map")
    parser.add_argument("check", choices=sorted(CHECKS))
    args = parser.parse_args()
    try:
        CHECKS[args.check](args)
    except Failed as failure:
        sys.exit(f"{args.check}: {failure}")
    print(f"{args.check}: passed")


if __name__ == "__main__":
    main()
