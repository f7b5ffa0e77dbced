#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes what a release program carries of others' code: the notices file of its package.

    notices.py --map LINK_MAP --version V --platform TEXT --output NOTICES [--crlf] [--dynamic]
               [--glibc-version FILE] [--imports EXE] [--licence-name NAME] [--copyright LICENSE OUTPUT]

The linker's map names every library and start-up object that the link drew code from. Each is
looked up with dpkg: the binary package that installed it, the source package and version its
code came from (for a cross toolchain's package, the one its Built-Using names), and the
copyright file installed with it. The notices first state lzhstrip's own licence (MIT, in the
package's NAME), then name each upstream part with its version, its licence as an SPDX
expression (with the files of it under other terms, such as those with GCC-exception-2.0),
what was linked of it and where its source is, and then give each copyright file as Debian
installed it, marked as applying only for the parts linked, and the licence texts of
/usr/share/common-licenses that those licences name, unchanged. --copyright also writes the
.deb's copyright file in Debian's machine-readable format. --glibc-version, for a program
linked statically with glibc, writes glibc's version into FILE, for the release to offer its
source, and the notices say how to link the program with another build of it, as its licence,
the LGPL, provides. --imports names, from the program's import table, the libraries of Windows
itself that it calls and does not carry.
"""
import argparse
import os
import re
import subprocess

COMMON_LICENCES = "/usr/share/common-licenses"


def linked_members(link_map):
    """{absolute path: set of member names} of the archives the map says members were taken
    from, and of the objects it loaded whole (with no members), canonical."""
    found = {}
    in_members = False
    with open(link_map, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Archive member included"):
                in_members = True
            elif line.startswith(("Discarded input sections", "Memory Configuration")):
                in_members = False
            elif in_members and (member := re.match(r"(/\S+\.a)\(([^)]*)\)", line)):
                found.setdefault(os.path.realpath(member.group(1)), set()).add(member.group(2))
            elif loaded := re.match(r"LOAD (/\S+\.o)$", line.rstrip("\n")):
                found.setdefault(os.path.realpath(loaded.group(1)), set())
    if not found:
        raise SystemExit(f"{link_map} names no library: is it a link map?")
    return found


def linked_files(link_map):
    """The absolute paths of the archives and objects the map shows linked, canonical."""
    return sorted(linked_members(link_map))


def query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True, check=True).stdout


def owner(path):
    """The binary package that installed path: dpkg -S names "package[, package...]: path", and
    "diversion by ..." lines for files another package diverts."""
    searched = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    owners = [line.split(": ", 1)[0] for line in searched.stdout.splitlines()
              if line.endswith(": " + path) and not line.startswith("diversion ")]
    if searched.returncode != 0 or not owners:
        raise SystemExit(f"no Debian package installed {path}: its notice cannot be written")
    # With its architecture where dpkg gives one ("libc6-dev:amd64"): where another architecture's
    # package of that name is installed too (multiarch), the name alone would name both.
    return owners[0].split(",")[0].strip()


# The upstream parts a static program draws code from, known by the file linked; for each, its
# name, the Debian source packages that hold its code, its licence as an SPDX expression, and
# the licence texts of /usr/share/common-licenses that the expression names (the GCC runtime
# exception and the mingw-w64 runtime's own terms stand in the copyright files given whole).
COMPONENTS = {
    "glibc": ("the GNU C Library", re.compile(r"glibc$"), "LGPL-2.1-or-later", ["LGPL-2.1"]),
    "gcc": ("GCC's runtime libraries (libgcc, libstdc++)", re.compile(r"gcc-\d+$"),
            "GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "mingw-w64": ("the mingw-w64 runtime", re.compile(r"mingw-w64$"),
                  "ZPL-2.1 AND LicenseRef-mingw-w64-runtime-permissive", []),
}
# Files of a component whose sources are under other terms than the component's, each with its
# SPDX expression and licence texts. Their sources say so in their own words, which GCC-exception-2.0
# is: "unlimited permission to link the compiled version of this file" with other programs.
# glibc's start-up files (csu/), and libc_nonshared.a's: the LGPL with that permission.
GLIBC_START = {"crt1.o", "rcrt1.o", "crti.o", "crtn.o", "Scrt1.o", "libc_nonshared.a"}
# libiberty's demangler, which libstdc++'s verbose terminate handler calls: GPL-2 or later with it.
DEMANGLER = "cp-demangle.o"
# libgcc's soft-fp routines (libgcc/soft-fp, shared with glibc): the LGPL with it. libgcc2.c's
# routines are named with a leading underscore ("_muldi3.o"), soft-fp's without.
SOFT_FP = re.compile(r"((add|sub|mul|div|neg)[sdtxhb]f3|(eq|ne|ge|gt|le|lt|unord)[sdtxhb]f2|fix(uns)?[sdtxhb]f[sdt]i|"
                     r"float(un)?[sdt]i[sdtxhb]f|(extend|trunc)[sdtxhb]f[sdtxhb]f2)\.o")
EXCEPTION_PARTS = {
    "glibc start": ("glibc's start-up files", "LGPL-2.1-or-later WITH GCC-exception-2.0", ["LGPL-2.1"]),
    "demangler": ("libiberty's demangler, in libstdc++", "GPL-2.0-or-later WITH GCC-exception-2.0", ["GPL-2"]),
    "soft-fp": ("libgcc's soft-fp routines", "LGPL-2.1-or-later WITH GCC-exception-2.0", ["LGPL-2.1"]),
}
GCC_EXCEPTION_2 = ["In addition to the permissions in the GNU (Lesser) General Public License, the Free",
                   "Software Foundation gives you unlimited permission to link the compiled version of",
                   "this file into combinations with other programs, and to distribute those",
                   "combinations without any restriction coming from the use of this file."]


GLIBC_FILES = {"crt1.o", "crti.o", "crtn.o", "Scrt1.o", "rcrt1.o", "libc.a", "libc_nonshared.a", "libm.a",
               "libm-2.36.a", "libmvec.a", "libpthread.a", "libdl.a", "librt.a"}
GCC_FILES = {"crtbegin.o", "crtbeginS.o", "crtbeginT.o", "crtend.o", "crtendS.o", "libgcc.a", "libgcc_eh.a",
             "libstdc++.a", "libsupc++.a"}


def exception_parts(path, members):
    """{part: [what of path is in it]} of the files under other terms than their component's."""
    name = os.path.basename(path)
    if name in GLIBC_START:
        return {"glibc start": [name]}
    found = {}
    if name.startswith("libstdc++") and DEMANGLER in members:
        found["demangler"] = [f"{name}({DEMANGLER})"]
    if name == "libgcc.a":
        soft = sorted(member for member in members if SOFT_FP.fullmatch(member))
        if soft:
            found["soft-fp"] = [f"{name}({', '.join(soft)})"]
    return found


def licence_of(component, entry):
    """The SPDX expression of what was linked of a component, with the parts of it under other
    terms: the component's own licence only where some file linked is under it."""
    parts = entry["parts"]
    excepted = {item for items in parts.values() for item in items}
    rest = [path for path in entry["files"] if os.path.basename(path) not in excepted]
    expressions = ([COMPONENTS[component][2]] if rest else []) + [EXCEPTION_PARTS[part][1] for part in sorted(parts)]
    if len(expressions) == 1:
        return expressions[0]
    return " AND ".join(f"({e})" if " WITH " in e or " AND " in e else e for e in dict.fromkeys(expressions))


def component_of(path, source):
    name = os.path.basename(path)
    if name in GLIBC_FILES and source != "mingw-w64":
        return "glibc"
    if name in GCC_FILES:
        return "gcc"
    if source == "mingw-w64":
        return "mingw-w64"
    raise SystemExit(f"{path} (from the Debian source package {source}) is no part this script knows")


def built_using_of(package):
    """{source: version} from a package's Built-Using field."""
    field = query("-W", "-f=${Built-Using}", package)
    return dict(re.findall(r"([a-z0-9][a-z0-9+.-]+) \(= ([^)]+)\)", field))


def runtimes(files):
    """{component: {"source", "version", "recipes", "packages", "files", "copyright"}} for the
    linked files. A file's code comes from its package's own source when that is the
    component's, else from the component's source that the package's Built-Using names: the
    cross toolchains' packages are built from a recipe, cross-toolchain-base or gcc-12-cross,
    around the code of glibc and gcc-12. files is a list of paths or linked_members' answer."""
    members = files if isinstance(files, dict) else {path: set() for path in files}
    found = {}
    for path in sorted(members):
        qualified = owner(path)
        package = qualified.split(":")[0]
        source, version = query("-W", "-f=${source:Package} ${source:Version}", qualified).split()
        component = component_of(path, source)
        matches = COMPONENTS[component][1]
        recipe = None
        if not matches.match(source):
            recipe = f"{source} {version}"
            used = {name: used for name, used in built_using_of(qualified).items() if matches.match(name)}
            if len(used) != 1:
                raise SystemExit(f"{package}, from {source}, names no single source of {component} in its Built-Using")
            source, version = next(iter(used.items()))
        entry = found.setdefault(component, {"source": source, "version": version, "recipes": set(),
                                             "packages": set(), "files": [], "copyright": set(), "parts": {}})
        if (entry["source"], entry["version"]) != (source, version):
            raise SystemExit(f"{component} comes from both {entry['source']} {entry['version']} and {source} {version}")
        if recipe:
            entry["recipes"].add(recipe)
        entry["packages"].add(package)
        entry["files"].append(path)
        for part, items in exception_parts(path, members[path]).items():
            entry["parts"].setdefault(part, []).extend(items)
        entry["copyright"].add(os.path.realpath(f"/usr/share/doc/{package}/copyright"))
    return found


def upstream_version(debian_version):
    return re.sub(r"^\d+:", "", debian_version).rsplit("-", 1)[0]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def relinking(version, platform, glibc):
    arch = platform.split()[-1]
    return [
        "Linking the program with another build of the GNU C Library: the release holds",
        f"lzhstrip-{version}-relink-linux-{arch}.tar.gz, lzhstrip's own object files and libraries with",
        "relink.sh, the command that linked them, which takes the other build's directory",
        "(sh relink.sh DIR), and the Debian source package of the glibc linked here,",
        f"glibc {glibc['version']} (its .dsc and the files it names), where the registry it was built from",
        "still held it. The kit's README.txt names the lzhstrip commit it was built from.",
        ""]


STATIC = ["The program is linked statically: besides lzhstrip's own code it holds parts of the",
          "libraries below, which the toolchain that built it supplied."]
DYNAMIC = ["The program is linked dynamically against the system's C and C++ libraries (libc6,",
           "libstdc++6, libgcc-s1), which the package depends on. Of their code it holds only what",
           "every program that GCC links gets: the start-up files and helpers below."]


def own_terms(licence_file):
    """lzhstrip's own licence, and what it grants that the LGPL asks of a work linked with the
    library: LGPL-2.1 section 6 wants terms that permit modification of the work for the
    customer's own use and reverse engineering for debugging such modifications."""
    return [f"lzhstrip's own code is under the MIT licence (SPDX: MIT), whose text is in {licence_file}.",
            "Its terms permit anyone to modify the program for their own use and to reverse-engineer",
            "it for debugging such modifications, as section 6 of the GNU Lesser General Public",
            "License 2.1 asks of a program that is linked with a library under it.", ""]


def notices(found, version, platform, relink, imports, dynamic=False, licence_file="LICENSE"):
    lines = [f"lzhstrip {version}, {platform}: the code of others that the program carries", ""]
    lines += own_terms(licence_file)
    lines += (DYNAMIC if dynamic else STATIC) + [
             "Each is named upstream, with its licence (SPDX) and the Debian source package its code",
             "came from, at the exact version linked; its copyright notices and licence follow further",
             "down, as Debian states them.", ""]
    if imports:
        lines += ["It calls these libraries of Windows itself, which it does not carry: " + ", ".join(imports) + ".",
                  ""]
    licence_texts = set()
    ordered = sorted(found.items(), key=lambda item: COMPONENTS[item[0]][0].lower())
    for number, (component, entry) in enumerate(ordered, start=1):
        name, _, spdx, texts = COMPONENTS[component]
        licence_texts.update(os.path.join(COMMON_LICENCES, text) for text in texts)
        lines += [f"{number}. {name} {upstream_version(entry['version'])}",
                  f"   Licence: {licence_of(component, entry)}",
                  f"   Linked: {', '.join(sorted(os.path.basename(path) for path in entry['files']))}"]
        if entry["parts"]:
            lines += [f"   Of which under their own terms:"]
            for part, items in sorted(entry["parts"].items()):
                part_name, part_spdx, part_texts = EXCEPTION_PARTS[part]
                licence_texts.update(os.path.join(COMMON_LICENCES, text) for text in part_texts)
                lines += [f"     {', '.join(items)}, {part_name}: {part_spdx}"]
        lines += [f"   Installed by the Debian packages: {', '.join(sorted(entry['packages']))}",
                  f"   Its code: the Debian source package {entry['source']}, version {entry['version']}"]
        if entry["recipes"]:
            lines += [f"   built into those packages by the Debian source package {', '.join(sorted(entry['recipes']))},",
                      f"   whose packages' Built-Using names {entry['source']} (= {entry['version']})"]
        lines += [f"   (apt-get source {entry['source']}={entry['version']}; Debian's snapshot archive keeps every version)",
                  f"   Copyright: {', '.join(sorted(entry['copyright']))}, below", ""]
    if any(entry["parts"] for entry in found.values()):
        lines += ["GCC-exception-2.0, as the files named with it state it in their own words:", ""]
        lines += ["   " + line for line in GCC_EXCEPTION_2] + [""]
    lines += relink
    copyrights = sorted({path for entry in found.values() for path in entry["copyright"]})
    for path in copyrights:
        lines += ["=" * 78, path, "=" * 78,
                  "Debian's copyright file, whole. Of it, only what covers the parts named above as linked",
                  "applies to the program; its other terms (those of manuals, test suites, Unicode data",
                  "and other parts of the source that are not linked) do not.", "-" * 78,
                  read(path).rstrip("\n"), ""]
    for path in sorted(licence_texts):
        lines += ["=" * 78, path, "=" * 78, read(path).rstrip("\n"), ""]
    return "\n".join(lines)


# The .deb's copyright file, in Debian's machine-readable format (DEP-5), whose licence short
# names are its own: Expat for the MIT licence, "+" for "or later".
DEP5_NAMES = {"MIT": "Expat", "LGPL-2.1-or-later": "LGPL-2.1+", "GPL-2.0-or-later": "GPL-2+",
              "GPL-3.0-or-later": "GPL-3+", "GCC-exception-2.0": "GCC-exception-2.0",
              "GCC-exception-3.1": "GCC-exception-3.1"}
DEP5_TEXTS = {"LGPL-2.1+": "LGPL-2.1", "GPL-2+": "GPL-2", "GPL-3+": "GPL-3"}


def dep5_licence(spdx):
    """An SPDX expression of a single licence, possibly WITH an exception, in DEP-5's words."""
    licence, _, exception = spdx.partition(" WITH ")
    return DEP5_NAMES[licence] + (f" with {DEP5_NAMES[exception]} exception" if exception else "")


def indented(text):
    return "\n".join(" " + line if line.strip() else " ." for line in text.strip("\n").split("\n"))


def copyright_file(found, licence_text):
    """The .deb's /usr/share/doc/lzhstrip/copyright: lzhstrip's own terms for every file, and
    for the program, the licence of each part linked into it."""
    spdx = ["MIT"]
    parts = []
    for component, entry in sorted(found.items()):
        name, _, component_spdx, _ = COMPONENTS[component]
        exceptions = [part for part in sorted(entry["parts"])]
        excepted = {item for part in exceptions for item in entry["parts"][part]}
        rest = sorted(os.path.basename(path) for path in entry["files"] if os.path.basename(path) not in excepted)
        if rest:
            parts.append((f"{name} {upstream_version(entry['version'])}: {', '.join(rest)}", component_spdx))
        for part in exceptions:
            part_name, part_spdx, _ = EXCEPTION_PARTS[part]
            parts.append((f"{part_name}: {', '.join(entry['parts'][part])}", part_spdx))
    for _, part_spdx in parts:
        if part_spdx not in spdx:
            spdx.append(part_spdx)
    names = [dep5_licence(expression) for expression in spdx]
    comment = ["lzhstrip's own code is under the Expat (MIT) licence. The program, usr/bin/lzhstrip,",
               "also holds what GCC links into every program; each part with its licence (SPDX):"]
    comment += [f"{text}: {part_spdx}." for text, part_spdx in parts]
    comment += ["In SPDX, the program's licence is " + " AND ".join(
                    f"({e})" if " WITH " in e else e for e in spdx) + ".",
                "Debian's copyright files of those parts are in NOTICES.gz beside this file."]
    paragraphs = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                  "Upstream-Name: lzhstrip",
                  "Files: *\nCopyright: 2026 the lzhstrip authors\nLicense: Expat",
                  "Files: usr/bin/lzhstrip\nCopyright: 2026 the lzhstrip authors\n"
                  " Free Software Foundation, Inc.\n"
                  f"License: {' and '.join(names)}\nComment:\n" + indented("\n".join(comment)),
                  "License: Expat\n" + indented(licence_text.split("\n\n", 2)[2] if licence_text.startswith("MIT License")
                                                else licence_text)]
    for name in names[1:]:
        if " with " not in name:
            paragraphs.append(f"License: {name}\n" + indented(
                f"On Debian systems, the full text of this licence is in /usr/share/common-licenses/{DEP5_TEXTS[name]}."))
        elif " with GCC-exception-2.0 exception" in name:
            paragraphs.append(f"License: {name}\n" + indented("\n".join(
                GCC_EXCEPTION_2 + [".", f"The text of {name.split(' with ')[0]} is in /usr/share/common-licenses/"
                                   f"{DEP5_TEXTS[name.split(' with ')[0]]}."])))
        elif " with GCC-exception-3.1 exception" in name:
            paragraphs.append(f"License: {name}\n" + indented(
                "The GCC Runtime Library Exception 3.1; its text is in Debian's copyright file of gcc-12-base,\n"
                "given in NOTICES.gz. The text of GPL-3 is in /usr/share/common-licenses/GPL-3."))
    return "\n\n".join(dict.fromkeys(paragraphs)) + "\n"


def imported_libraries(exe):
    import pefile

    return sorted(entry.dll.decode() for entry in pefile.PE(exe).DIRECTORY_ENTRY_IMPORT)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--platform", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--dynamic", action="store_true")
    parser.add_argument("--glibc-version")
    parser.add_argument("--imports")
    parser.add_argument("--licence-name", default="LICENSE", help="where the package holds lzhstrip's licence")
    parser.add_argument("--copyright", nargs=2, metavar=("LICENSE", "OUTPUT"),
                        help="also write the .deb's copyright file, with the text of LICENSE")
    args = parser.parse_args()

    found = runtimes(linked_members(args.map))
    relink = []
    if args.glibc_version:
        if "glibc" not in found:
            raise SystemExit(f"{args.map} shows no glibc linked")
        relink = relinking(args.version, args.platform, found["glibc"])
        with open(args.glibc_version, "w", encoding="utf-8") as f:
            f.write(found["glibc"]["version"] + "\n")
    text = notices(found, args.version, args.platform, relink,
                   imported_libraries(args.imports) if args.imports else [], args.dynamic, args.licence_name)
    with open(args.output, "w", encoding="utf-8", newline="\r\n" if args.crlf else "\n") as f:
        f.write(text)
    if args.copyright:
        with open(args.copyright[1], "w", encoding="utf-8") as f:
            f.write(copyright_file(found, read(args.copyright[0])))


if __name__ == "__main__":
    main()
