#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the release packages in dist/: each holds exactly its files, the tools in them convert
the bundled example, the Windows program carries its version and manifest, the notices of each
package name every runtime the linker's map shows in its program (and, for Windows, every
library of the import table), the .debs depend on the libraries their programs are linked
against and carry no Built-Using, the relink kits give the tar.gz's programs byte for byte,
lintian finds nothing in each .changes but what debian/'s overrides say why of, debian/copyright
reads as DEP-5 and quotes each exception as the glibc files state it, debrebuild reads each
.buildinfo, the autopkgtest passes, the source package built again (with no network) gives the
.debs byte for byte, the record of the other files names them and their sources, and a second
build from a fresh clone, in another directory of the same machine with another umask and time
zone, gives the same bytes.

    check_release.py --dist DIR --version V --example FILE --scratch DIR
                     [--arch x86_64|arm64] [--qemu QEMU_AARCH64] [--wine WINE64] [--source DIR]
                     [--map LINK_MAP] CHECK
"""
import argparse
import fnmatch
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
import debian_build  # noqa: E402  found through the line above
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


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def debian_file(*path):
    with open(os.path.join(SOURCE, "debian", *path), encoding="utf-8") as f:
        return f.read()


def deb_root(args, purpose):
    root = fresh(os.path.join(args.scratch, f"{purpose}-{args.arch}"))
    run(["dpkg-deb", "-x", debian_package(args), root], check=True)
    return root


def debian_contents(args):
    """The .deb holds the program, its manual, its documentation and lintian's overrides; its
    Depends are dpkg-shlibdeps', with no Built-Using; its Maintainer is whoever made the
    release (DEBFULLNAME, DEBEMAIL); its changelog keeps debian/changelog's entries as they were
    made, the newest this version; its copyright file is debian/copyright."""
    package = debian_package(args)
    listing = run(["dpkg-deb", "--contents", package], check=True).stdout.decode().splitlines()
    files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
    expect_equal(files, ["./usr/bin/lzhstrip", "./usr/share/doc/lzhstrip/README.md.gz",
                         "./usr/share/doc/lzhstrip/changelog.gz", "./usr/share/doc/lzhstrip/copyright",
                         "./usr/share/lintian/overrides/lzhstrip", "./usr/share/man/man1/lzhstrip.1.gz"],
                 "files in the .deb")
    all_fields = run(["dpkg-deb", "--field", package], check=True, text=True).stdout
    # No Homepage: the project has no page of its own that it could truly name.
    expect_equal(sorted(re.findall(r"^([A-Za-z-]+):", all_fields, re.M)),
                 ["Architecture", "Depends", "Description", "Installed-Size", "Maintainer", "Multi-Arch", "Package",
                  "Priority", "Section", "Version"], "the .deb's control fields")
    fields = {}
    for name in ["Package", "Version", "Architecture", "Maintainer", "Section", "Priority", "Depends"]:
        fields[name] = run(["dpkg-deb", "--field", package, name], check=True).stdout.decode().strip()
    # The tool is linked dynamically against the C and C++ libraries, which dpkg-shlibdeps names.
    depends = fields.pop("Depends")
    expect(re.fullmatch(r"libc6 \(>= [\d.]+\), libgcc-s1 \(>= [\d.]+\), libstdc\+\+6 \(>= [\d.]+\)", depends),
           f"Depends: {depends!r}")
    expect_equal(fields.pop("Maintainer"), debian_build.identity(os.environ), "Maintainer (from DEBFULLNAME and DEBEMAIL)")
    expect_equal(fields, {"Package": "lzhstrip", "Version": args.version, "Architecture": DEBIAN_ARCH[args.arch],
                          "Section": "utils", "Priority": "optional"},
                 "control fields")
    description = run(["dpkg-deb", "--field", package, "Description"], check=True).stdout.decode()
    summary, _, long_text = description.partition("\n")
    expect_equal(summary, "turn self-extracting LZH archives into plain .lzh archives", "one-line description")
    expect("finds where the archive's first header begins" in " ".join(long_text.split()), "long description")
    root = deb_root(args, "debian-contents")
    with gzip.open(os.path.join(root, "usr/share/doc/lzhstrip/changelog.gz")) as packed:
        shipped = packed.read().decode()
    kept = debian_file("changelog")
    expect(shipped.endswith(kept), "the .deb's changelog does not keep debian/changelog's entries as they are")
    newest, _ = debian_build.newest_entry(shipped)
    expect_equal(newest, args.version, "the changelog's newest version")
    with open(os.path.join(root, "usr/share/doc/lzhstrip/copyright"), encoding="utf-8") as f:
        expect_equal(f.read(), debian_file("copyright"), "the .deb's copyright file, against debian/copyright")


# What GCC links into every PIE besides the program's own objects, by the link it would run.
START_FILES = re.compile(r"\b(S?crt1\.o|crti\.o|crtn\.o|crtbeginS\.o|crtendS\.o)\b")
COMPILER = {"x86_64": "g++", "arm64": "aarch64-linux-gnu-g++"}


def linked_start_files(arch):
    scratch = os.path.join("/tmp", f"lzhstrip-start-files-{os.getpid()}")
    dry = run([COMPILER[arch], "-###", "-pie", "-x", "c++", "/dev/null", "-o", scratch], text=True)
    link = [line for line in dry.stderr.splitlines() if "collect2" in line]
    expect(link, f"{COMPILER[arch]} -### names no link: {dry.stderr[-2000:]}")
    return sorted(set(START_FILES.findall(link[-1])))


def quotations(licence_field):
    """[(paths, words)] of the exceptions a License field quotes: each after a paragraph
    "glibc V's PATH, PATH and PATH:", until the next paragraph that ends in a colon."""
    found = []
    for paragraph in licence_field.split("\n\n"):
        words = " ".join(paragraph.split())
        heading = re.fullmatch(r"glibc [\d.]+'s (.+):", words)
        if heading:
            found.append((re.split(r",\s*|\s+and\s+", heading.group(1)), []))
        elif words.endswith(":"):
            found.append((None, []))
        elif found:
            found[-1][1].append(words)
    return [(paths, " ".join(words)) for paths, words in found if paths]


def debian_copyright(args):
    """debian/copyright, read by python3-debian's reader of DEP-5: every file of the sources
    under lzhstrip's MIT licence (Expat, with the LICENSE text), and in the header, the licence
    of the program as a whole, naming every start-up file GCC links into it; each exception
    quoted as the glibc files it names state it, word for word, and the files it calls plain
    LGPL-2.1+ without one, as the release's glibc source has them."""
    from debian import copyright as dep5

    text = debian_file("copyright")
    parsed = dep5.Copyright(io.StringIO(text), strict=True)
    files = {" ".join(paragraph.files): paragraph for paragraph in parsed.all_files_paragraphs()}
    expect_equal(sorted(files), ["*"], "the copyright file's Files paragraphs: source files only")
    expect_equal(files["*"].license.synopsis, "Expat", "the licence of every file")
    texts = {paragraph.license.synopsis: paragraph.license.text for paragraph in parsed.all_license_paragraphs()}
    licence = licence_text().split("\n\n", 2)[2]
    expect_equal(" ".join(texts.get("Expat", "").split()), " ".join(licence.split()), "the Expat licence's text")
    whole = [name.strip() for name in parsed.header.license.synopsis.split(" and ")]
    expect_equal(whole[0], "Expat", "the program's first licence")
    for name in whole[1:]:
        expect(re.search(rf"^{re.escape(name)}:$", parsed.header.license.text, re.M),
               f"the header gives no text for {name}")
    comment = " ".join(parsed.header["Comment"].split())
    for name in linked_start_files(args.arch):
        expect(f"{name}," in comment or f"{name} and" in comment or f"and {name}" in comment,
               f"the copyright file does not name {name}, which GCC links into the program")
    # Each quotation against the files it names, in the release's glibc source.
    [orig] = glob.glob(os.path.join(args.dist, "glibc_*.orig.tar.xz"))
    quoted = quotations(parsed.header.license.text)
    expect_equal(len(quoted), 2, "the exceptions the copyright file quotes")
    plain = re.findall(r"(sysdeps/\S+|csu/\S+) on \w+ \(LGPL-2\.1\+\)|(csu/init\.c) \(LGPL-2\.1\+\)", comment)
    plain = sorted({a or b for a, b in plain})
    expect_equal(plain, ["csu/init.c", "sysdeps/aarch64/start.S"], "the start-up sources under the plain LGPL-2.1+")
    with tarfile.open(orig) as archive:
        top = archive.next().name.split("/")[0]

        def source(path):
            return archive.extractfile(f"{top}/{path}").read().decode()

        for paths, words in quoted:
            for path in paths:
                expect(words in " ".join(source(path).split()), f"{path} does not state the exception in the words quoted")
        for path in plain:
            expect("In addition to the permissions" not in source(path), f"{path} carries an exception after all")
            expect("version 2.1 of the License, or (at your option) any later" in " ".join(source(path).split()),
                   f"{path} is not under the LGPL 2.1 or later")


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
    init = sorted(os.path.basename(path) for path in members if os.path.basename(path) in notices_script.GLIBC_INIT)
    libio = sorted(member for path, found in members.items() if os.path.basename(path) == "libc.a"
                   for member in found if member in notices_script.LIBIO_BSD)
    mingwex = [found for path, found in members.items() if os.path.basename(path) == "libmingwex.a"]
    gdtoa = sorted(member for found in mingwex for member in found if notices_script.GDTOA.fullmatch(member))
    pformat = sorted(member for found in mingwex for member in found if notices_script.PFORMAT.fullmatch(member))
    demangler = any(notices_script.DEMANGLER in found for path, found in members.items()
                    if os.path.basename(path).startswith("libstdc++"))
    soft_fp = sorted(member for path, found in members.items() if os.path.basename(path) == "libgcc.a"
                     for member in found if notices_script.SOFT_FP.fullmatch(member))
    expected = []
    if init:
        expected.append(f"     {', '.join(init)}, glibc's start-up files: LGPL-2.1-or-later WITH GCC-exception-2.0")
    if start:
        expected.append(f"     {', '.join(start)}, glibc's start-up code: (LGPL-2.1-or-later WITH GCC-exception-2.0) "
                        "AND LGPL-2.1-or-later")
    if libio:
        expected.append(f"     libc.a({', '.join(libio)}), glibc's stream buffers: LGPL-2.1-or-later AND BSD-3-Clause")
    if gdtoa:
        expected.append(f"     libmingwex.a({', '.join(gdtoa)}), David M. Gay's gdtoa, in mingw-w64: LicenseRef-Lucent-gdtoa")
    if pformat:
        expected.append(f"     libmingwex.a({', '.join(pformat)}), mingw-w64's printf core: LicenseRef-mingw-pformat AND "
                        "LicenseRef-Lucent-gdtoa")
    # Each LicenseRef named is given its text.
    for ref in sorted(set(re.findall(r"LicenseRef-[\w-]+", notices_text))):
        expect(f"\n{ref}: " in notices_text, f"{what} names {ref} and gives no text of it")
    if demangler:
        expected.append("cp-demangle.o), libiberty's demangler, in libstdc++: GPL-2.0-or-later WITH GCC-exception-2.0")
    if soft_fp:
        expected.append(f"libgcc.a({', '.join(soft_fp)}), libgcc's soft-fp routines: LGPL-2.1-or-later WITH GCC-exception-2.0")
    for line in expected:
        expect(line in notices_text, f"{what} does not say: {line.strip()}")
    expect_equal(notices_text.count("under their own terms:"),
                 int(bool(start or init or libio)) + int(demangler or bool(soft_fp)) + int(bool(gdtoa or pformat)),
                 f"the parts under their own terms in {what}")
    expect_equal("\n/usr/share/common-licenses/BSD\n" in notices_text, bool(libio),
                 f"the BSD licence's text in {what}, where glibc's stream buffers are linked and only there")
    expect_equal("\n/usr/share/common-licenses/GPL-2\n" in notices_text, demangler,
                 f"GPL-2's text in {what}, where the demangler is linked and only there")


def notices(args):
    """The tar.gz's notices name every runtime of its program's map."""
    expect(args.map, "--map is needed")
    sources = linked_sources(args.map)
    expect("glibc" in sources, f"no C library among {sorted(sources)}")
    with tarfile.open(os.path.join(args.dist, f"lzhstrip-{args.version}-linux-{args.arch}.tar.gz")) as archive:
        text = archive.extractfile(f"lzhstrip-{args.version}/NOTICES.txt").read().decode()
    expect_named(text, sources, "the tar.gz's NOTICES.txt", args.map)
    expect("Linking the program with another build of the GNU C Library" in text, "the notices say nothing of relinking")
    # The terms the notices quote from glibc's files, word for word as the release's glibc source
    # has them; those said to carry the licence alone, without the permission to link.
    [orig] = glob.glob(os.path.join(args.dist, "glibc_*.orig.tar.xz"))
    with tarfile.open(orig) as archive:
        top = archive.next().name.split("/")[0]
        for part, quoted in notices_script.TERMS.items():
            for source, paths, words in quoted:
                for path in paths if source == "glibc" else []:
                    carried = " ".join(archive.extractfile(f"{top}/{path}").read().decode().split())
                    if words is None:
                        expect("In addition to the permissions" not in carried, f"{path} carries an exception after all")
                    else:
                        expect(" ".join(words.split()) in carried, f"{path} does not state the terms the notices quote")
    fields = run(["dpkg-deb", "--field", debian_package(args)], check=True, text=True).stdout
    expect("Built-Using:" not in fields, "the .deb has a Built-Using field, yet carries no library")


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


def changes_file(args):
    return os.path.join(args.dist, f"lzhstrip_{args.version}_{DEBIAN_ARCH[args.arch]}.changes")


def overrides(tree):
    """The overrides of the source package unpacked in tree, each "package: tag context" with
    lintian's wildcards."""
    found = []
    for path in [("lzhstrip.lintian-overrides",), ("source", "lintian-overrides")]:
        with open(os.path.join(tree, "debian", *path), encoding="utf-8") as f:
            found += [line for line in f.read().splitlines() if line and not line.startswith("#")]
    return sorted(found)


def lintian_clean(args):
    """lintian -I --pedantic on the .changes (the source package and the .deb) gives nothing,
    and of the overrides each is used. Its whole output is printed."""
    report = run(["lintian", "-I", "--pedantic", "--show-overrides", "--tag-display-limit", "0", changes_file(args)],
                 text=True)
    print("lintian -I --pedantic --show-overrides:\n" + report.stdout)
    lines = report.stdout.splitlines()
    expect(report.returncode == 0, f"lintian failed: {report.stderr}")
    findings = [line for line in lines if not line.startswith(("N:", "O:"))]
    expect_equal(findings, [], "what lintian -I --pedantic finds")
    # Each override matched by one tag shown overridden, and every tag shown overridden by one.
    shown = [line[3:] for line in lines if line.startswith("O: ")]
    _, tree = source_tree(args, f"lintian-{args.arch}")
    matched = {pattern: [tag for tag in shown if fnmatch.fnmatchcase(tag, pattern.replace("[", "[[]"))]
               for pattern in overrides(tree)}
    expect_equal({pattern: len(tags) for pattern, tags in matched.items()}, {pattern: 1 for pattern in matched},
                 "the tags lintian shows overridden by each override")
    expect_equal(len(shown), len(matched), "the tags lintian shows overridden")


# A stand-in for debootsnap, which asks snapshot.debian.org for the archive's state at each
# package's version: that service is out of the runner's reach, so the machine's own sources
# (whose packages the build installed) are named instead.
SOURCES_ONLY = """#!/usr/bin/python3
import glob
from debian import deb822
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    with open(path) as f:
        for entry in deb822.Deb822.iter_paragraphs(f):
            if "deb" in entry.get("Types", "").split():
                for uri in entry["URIs"].split():
                    for suite in entry["Suites"].split():
                        print(f"deb {uri} {suite} {entry.get('Components', '')}")
"""


def debrebuild(args):
    """debrebuild --builder=none reads the .buildinfo with no complaint and names what it would
    install: every package of its Installed-Build-Depends at its version, and the build's own
    command with the recorded environment."""
    from debian import deb822

    arch = DEBIAN_ARCH[args.arch]
    path = os.path.join(args.dist, f"lzhstrip_{args.version}_{arch}.buildinfo")
    with open(path, encoding="utf-8") as f:
        info = deb822.Deb822(f)
    expect_equal(info["Architecture"].split(), [arch, "source"], "the buildinfo's Architecture")
    scratch = fresh(os.path.join(args.scratch, f"debrebuild-{args.arch}"))
    stand_in = os.path.join(scratch, "debootsnap")
    with open(stand_in, "w", encoding="utf-8") as f:
        f.write(SOURCES_ONLY)
    os.chmod(stand_in, 0o755)
    # devscripts 2.23.4's debrebuild calls field_parse_binary_source without importing it, and so
    # warns of every buildinfo of a version that is no binNMU; the import gives it dpkg's own.
    rebuild = run(["perl", "-MDpkg::Control::FieldsCore=field_parse_binary_source", shutil.which("debrebuild"),
                   "--builder=none", f"--buildresult={scratch}", path], cwd=args.dist, text=True,
                  env=dict(os.environ, PATH=scratch + os.pathsep + os.environ["PATH"]))
    print(rebuild.stdout + rebuild.stderr)
    expect_equal((rebuild.returncode, rebuild.stderr), (0, ""), "debrebuild's status and complaints")
    install = next((line for line in rebuild.stdout.splitlines() if line.startswith("apt-get install")), "")
    named = {word for word in install.split()[2:] if not word.startswith("-")}
    wanted = {f"{name}{':' + qualifier if qualifier else ''}={version}" for name, qualifier, version in
              re.findall(r"([a-z0-9][a-z0-9+.-]+)(?::([a-z0-9]+))? \(= ([^)]+)\)", info["Installed-Build-Depends"])}
    expect(len(wanted) > 50, f"Installed-Build-Depends names only {len(wanted)} packages")
    expect_equal(sorted(named), sorted(wanted), "what debrebuild would install")
    for package in ["base-files", "build-essential", "debhelper", "cmake"]:
        expect(any(entry.startswith(package + "=") for entry in named), f"debrebuild would not install {package}")
    expect(re.search(rf'^dpkg-source -x "\S*/lzhstrip_{re.escape(args.version)}\.dsc"$', rebuild.stdout, re.M),
           "debrebuild names no .dsc")
    expect(re.search(r'SOURCE_DATE_EPOCH="\d+" dpkg-buildpackage', rebuild.stdout), "no SOURCE_DATE_EPOCH")
    # dpkg 1.21's dpkg-genbuildinfo writes no Host-Architecture, so debrebuild takes the build
    # machine's: the cross build is told by its profiles.
    if arch == "arm64":
        expect('DEB_BUILD_PROFILES="cross nocheck"' in rebuild.stdout, "the cross build's profiles are not recorded")


def source_tree(args, purpose):
    """The source package of dist/, unpacked by dpkg-source."""
    scratch = fresh(os.path.join(args.scratch, purpose))
    tree = os.path.join(scratch, f"lzhstrip-{args.version}")
    run(["dpkg-source", "-x", os.path.join(args.dist, f"lzhstrip_{args.version}.dsc"), tree], check=True, cwd=scratch)
    return scratch, tree


def autopkgtest(args):
    """The autopkgtest of debian/tests, run against the .deb's program: autopkgtest's null
    runner would install the package into this machine, which others share, so its command runs
    here with the unpacked .deb first on PATH, in the unpacked source package, as autopkgtest
    runs it."""
    _, tree = source_tree(args, f"autopkgtest-{args.arch}")
    with open(os.path.join(tree, "debian", "tests", "control"), encoding="utf-8") as f:
        control = f.read()
    tests = re.findall(r"^Tests: (.+)$", control, re.M)
    expect_equal(tests, ["converts-example"], "the autopkgtests")
    expect(re.search(r"^Depends: lzhstrip, lhasa$", control, re.M), "the autopkgtest does not depend on lhasa")
    root = deb_root(args, "autopkgtest-root")
    scratch = fresh(os.path.join(args.scratch, f"autopkgtest-tmp-{args.arch}"))
    done = run([os.path.join(tree, "debian", "tests", "converts-example")], cwd=tree, text=True,
               env=dict(os.environ, AUTOPKGTEST_TMP=scratch,
                        PATH=os.path.join(root, "usr", "bin") + os.pathsep + os.environ["PATH"]))
    print(done.stdout + done.stderr)
    expect_equal(done.returncode, 0, "the autopkgtest's status")
    expect(os.path.exists(os.path.join(scratch, "hello.lzh")), "the autopkgtest wrote no hello.lzh")


def debian_rebuild(args):
    """The source package of dist/, built again by dpkg-buildpackage in another directory, with
    no network (unshare -n) where the machine allows it, gives the .deb of dist/ byte for byte:
    its time is the changelog's."""
    scratch, tree = source_tree(args, f"debian-rebuild-{args.arch}")
    command = ["dpkg-buildpackage", "-us", "-uc", "-b"]
    if args.arch == "arm64":
        command += ["-aarm64", "-Pcross,nocheck"]
    offline = run(["unshare", "-n", "true"]).returncode == 0
    print("built with no network (unshare -n)" if offline else "unshare -n fails here: built with the network")
    environment = {name: value for name, value in os.environ.items() if name in ("HOME", "DEBFULLNAME", "DEBEMAIL")}
    environment.update(PATH="/usr/sbin:/usr/bin:/sbin:/bin", LANG="C.UTF-8", DEB_BUILD_OPTIONS="nocheck parallel=4")
    built = run((["unshare", "-n"] if offline else []) + command, cwd=tree, env=environment, text=True)
    expect(built.returncode == 0, f"dpkg-buildpackage failed:\n{built.stdout[-3000:]}{built.stderr[-3000:]}")
    name = os.path.basename(debian_package(args))
    with open(os.path.join(scratch, name), "rb") as again, open(debian_package(args), "rb") as first:
        expect(again.read() == first.read(), f"{name} differs when the source package is built again")


def provenance(args):
    """The record of the files other than the .debs says what it is (no buildinfo), names the
    checksum of each of those files and of the sources downloaded for them, the page's Python
    (Debian's, by EMSDK_PYTHON) and Node.js, and the toolchains' packages at their versions."""
    with open(os.path.join(args.dist, f"lzhstrip-{args.version}-provenance.txt"), encoding="utf-8") as f:
        record = f.read()
    expect(record.startswith(f"lzhstrip {args.version}: how the release's files other than the .debs were made\n"),
           "the record does not say what it is")
    expect("This is no Debian buildinfo." in record, "the record does not say it is no buildinfo")
    listed = dict((name, (digest, int(size))) for digest, size, name in
                  re.findall(r"^ ([0-9a-f]{64}) (\d+) (\S+)$", record, re.M))
    made = [name for name in os.listdir(args.dist) if name.endswith((".tar.gz", ".zip", ".html"))]
    glibc = [name for name in os.listdir(args.dist) if name.startswith("glibc")]
    for name in made + glibc:
        with open(os.path.join(args.dist, name), "rb") as f:
            data = f.read()
        expect_equal(listed.get(name), (hashlib.sha256(data).hexdigest(), len(data)), f"the record's {name}")
    expect(any(name.startswith("lhasa_") and name.endswith(".dsc") for name in listed),
           "the record names no lhasa source")
    expect(not any(name.endswith((".deb", ".buildinfo", ".dsc")) and name.startswith("lzhstrip") for name in listed),
           "the record names the .debs' files, which have their own buildinfo")
    expect(re.search(r"^ EMSDK_PYTHON=/usr/bin/python3 \(Python 3[\d.]+; python3\.\d+(-minimal)? \S+(, a version "
                     r"the configured archives do not offer)?\)$", record, re.M),
           "the record does not give the page's Python as Debian's")
    expect(re.search(r"^ Node\.js /usr/bin/node \(nodejs \S+(, a version the configured archives do not offer)?\)$",
                     record, re.M), "the record does not give the page's Node.js with its package")
    for package in ["emscripten", "g++-mingw-w64-x86-64-win32", "libc6-dev:arm64", "python3-pefile", "build-essential"]:
        expect(re.search(rf"^ {re.escape(package)} \(= ", record, re.M), f"the record does not name {package}")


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

    # A .buildinfo records its build (its date among the rest), and the .changes names it.
    def built(text):
        return "".join(line + "\n" for line in text.splitlines() if not line.endswith((".buildinfo", ".changes")))

    first, second = built(sums(args.dist)), built(sums(os.path.join(clone, "dist")))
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
                                   notices, windows_notices, page_licence, hardening, readme_sizes, debian_copyright,
                                   debrebuild, autopkgtest, debian_rebuild, provenance]}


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
    parser.add_argument("check", choices=sorted(CHECKS))
    args = parser.parse_args()
    try:
        CHECKS[args.check](args)
    except Failed as failure:
        sys.exit(f"{args.check}: {failure}")
    print(f"{args.check}: passed")


if __name__ == "__main__":
    main()
