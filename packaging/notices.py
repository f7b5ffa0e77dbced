#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes what a release program carries of others' code: the notices file of its package.

    notices.py --map LINK_MAP --version V --platform TEXT --output NOTICES [--crlf]
               [--glibc-version FILE] [--imports EXE] [--licence-name NAME]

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
import textwrap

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
    "mingw-w64": ("the mingw-w64 runtime", re.compile(r"mingw-w64$"), "ZPL-2.1", []),
}
# Files of a component whose sources are under other terms than the component's, each with its
# SPDX expression, the licence texts of /usr/share/common-licenses it names, and the terms that
# the files state in their own words (TERMS), quoted with their paths.
# glibc's start-up files (csu/): crti.o and crtn.o the LGPL with a permission to link; crt1.o,
# rcrt1.o and Scrt1.o are start.S, csu/abi-note.c (with that permission, in other words) and
# csu/init.c (the LGPL alone), and arm64's start.S carries the LGPL alone too.
GLIBC_START = {"crt1.o", "rcrt1.o", "Scrt1.o"}
GLIBC_INIT = {"crti.o", "crtn.o", "libc_nonshared.a"}
# libc.a's buffer allocation of the streams (libio/filedoalloc.c, libio/wfiledoalloc.c), the LGPL
# and the Regents' BSD terms.
LIBIO_BSD = {"filedoalloc.o", "wfiledoalloc.o"}
# libiberty's demangler, which libstdc++'s verbose terminate handler calls: GPL-2 or later with it.
DEMANGLER = "cp-demangle.o"
# libgcc's soft-fp routines (libgcc/soft-fp, shared with glibc): the LGPL with it. libgcc2.c's
# routines are named with a leading underscore ("_muldi3.o"), soft-fp's without.
SOFT_FP = re.compile(r"((add|sub|mul|div|neg)[sdtxhb]f3|(eq|ne|ge|gt|le|lt|unord)[sdtxhb]f2|fix(uns)?[sdtxhb]f[sdt]i|"
                     r"float(un)?[sdt]i[sdtxhb]f|(extend|trunc)[sdtxhb]f[sdtxhb]f2)\.o")
# mingw-w64's gdtoa (David M. Gay's, under Lucent's terms), and its printf core, which builds on it.
GDTOA = re.compile(r"(?:lib64_libmingwex_a-)?(gdtoa|dmisc|gmisc|misc|g__fmt|gethex|hexnan|smisc|strtodg|strtopx|sum|"
                   r"ulp|dtoa|strtof|strtodnrp|g_dfmt|g_ffmt|g_xfmt|qnan|hd_init)\.o")
PFORMAT = re.compile(r"(?:lib64_libmingwex_a-)?mingw_pformat\.o")
EXCEPTION_PARTS = {
    "glibc start": ("glibc's start-up code", "(LGPL-2.1-or-later WITH GCC-exception-2.0) AND LGPL-2.1-or-later",
                    ["LGPL-2.1"]),
    "glibc init": ("glibc's start-up files", "LGPL-2.1-or-later WITH GCC-exception-2.0", ["LGPL-2.1"]),
    "libio": ("glibc's stream buffers", "LGPL-2.1-or-later AND BSD-3-Clause", ["LGPL-2.1", "BSD"]),
    "demangler": ("libiberty's demangler, in libstdc++", "GPL-2.0-or-later WITH GCC-exception-2.0", ["GPL-2"]),
    "soft-fp": ("libgcc's soft-fp routines", "LGPL-2.1-or-later WITH GCC-exception-2.0", ["LGPL-2.1"]),
    "gdtoa": ("David M. Gay's gdtoa, in mingw-w64", "LicenseRef-Lucent-gdtoa", []),
    "pformat": ("mingw-w64's printf core", "LicenseRef-mingw-pformat AND LicenseRef-Lucent-gdtoa", []),
}
# The exceptions and terms of others that the files state in their own words, with the files of
# the Debian source packages that carry them in exactly those words (glibc 2.36, mingw-w64 10.0.0).
GLIBC_LINKING = ("In addition to the permissions in the GNU Lesser General Public License, the Free "
                 "Software Foundation gives you unlimited permission to link the compiled version of this "
                 "file with other programs, and to distribute those programs without any restriction coming "
                 "from the use of this file.")
TERMS = {
    "glibc start": [
        ("glibc", ["csu/abi-note.c"],
         GLIBC_LINKING + "  (The Lesser General Public License restrictions do apply in other respects; for "
         "example, they cover modification of the file, and distribution when not linked into another program.)"),
        ("glibc", ["sysdeps/x86_64/start.S"],
         GLIBC_LINKING + " (The GNU Lesser General Public License restrictions do apply in other respects; for "
         "example, they cover modification of the file, and distribution when not linked into another program.)"),
        ("glibc", ["csu/init.c", "sysdeps/aarch64/start.S"], None)],
    "glibc init": [
        ("glibc", ["sysdeps/x86_64/crti.S", "sysdeps/x86_64/crtn.S", "sysdeps/aarch64/crti.S",
                   "sysdeps/aarch64/crtn.S"],
         GLIBC_LINKING + " (The GNU Lesser General Public License restrictions do apply in other respects; for "
         "example, they cover modification of the file, and distribution when not linked into another program.)")],
    "libio": [
        ("glibc", ["libio/filedoalloc.c", "libio/wfiledoalloc.c"],
         "Copyright (C) 1990 The Regents of the University of California. All rights reserved. "
         "Redistribution and use in source and binary forms, with or without modification, are permitted "
         "provided that the following conditions are met: 1. Redistributions of source code must retain the "
         "above copyright notice, this list of conditions and the following disclaimer. 2. Redistributions in "
         "binary form must reproduce the above copyright notice, this list of conditions and the following "
         "disclaimer in the documentation and/or other materials provided with the distribution. 4. Neither "
         "the name of the University nor the names of its contributors may be used to endorse or promote "
         "products derived from this software without specific prior written permission.")],
    "gdtoa": [
        ("mingw-w64", ["mingw-w64-crt/gdtoa/gdtoa.c", "mingw-w64-crt/gdtoa/dmisc.c", "mingw-w64-crt/gdtoa/gmisc.c",
                       "mingw-w64-crt/gdtoa/misc.c"],
         "The author of this software is David M. Gay.")],
    "pformat": [
        ("mingw-w64", ["mingw-w64-crt/stdio/mingw_pformat.c"],
         "This is free software. You may redistribute and/or modify it as you see fit, without restriction of "
         "copyright. This software is provided \"as is\", in the hope that it may be useful, but WITHOUT "
         "WARRANTY OF ANY KIND, not even any implied warranty of MERCHANTABILITY, nor of FITNESS FOR ANY "
         "PARTICULAR PURPOSE. At no time will the author accept any form of liability for any damages, however "
         "caused, resulting from the use of this software.")],
}
# The texts of the LicenseRefs, as the files state them (their copyright lines aside).
LUCENT = ("Permission to use, copy, modify, and distribute this software and its documentation for any purpose "
          "and without fee is hereby granted, provided that the above copyright notice appear in all copies and "
          "that both that the copyright notice and this permission notice and warranty disclaimer appear in "
          "supporting documentation, and that the name of Lucent or any of its entities not be used in "
          "advertising or publicity pertaining to distribution of the software without specific, written prior "
          "permission. LUCENT DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE, INCLUDING ALL IMPLIED "
          "WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL LUCENT OR ANY OF ITS ENTITIES BE LIABLE "
          "FOR ANY SPECIAL, INDIRECT OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF "
          "USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING "
          "OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.")
LICENCE_REFS = {
    "LicenseRef-Lucent-gdtoa": ("Lucent Technologies' terms of David M. Gay's gdtoa, as "
                                "mingw-w64-crt/gdtoa/gdtoa.c, dmisc.c, gmisc.c, misc.c and "
                                "mingw-w64-crt/stdio/mingw_pformat.c state them", LUCENT),
    "LicenseRef-mingw-pformat": ("Keith Marshall's terms of mingw-w64-crt/stdio/mingw_pformat.c",
                                 TERMS["pformat"][0][2]),
}


GLIBC_FILES = {"crt1.o", "crti.o", "crtn.o", "Scrt1.o", "rcrt1.o", "libc.a", "libc_nonshared.a", "libm.a",
               "libm-2.36.a", "libmvec.a", "libpthread.a", "libdl.a", "librt.a"}
GCC_FILES = {"crtbegin.o", "crtbeginS.o", "crtbeginT.o", "crtend.o", "crtendS.o", "libgcc.a", "libgcc_eh.a",
             "libstdc++.a", "libsupc++.a"}


def exception_parts(path, members):
    """{part: [what of path is in it]} of the files under other terms than their component's."""
    name = os.path.basename(path)
    if name in GLIBC_START:
        return {"glibc start": [name]}
    if name in GLIBC_INIT:
        return {"glibc init": [name]}
    found = {}
    for part, matches in [("libio", lambda member: name == "libc.a" and member in LIBIO_BSD),
                          ("gdtoa", lambda member: name == "libmingwex.a" and GDTOA.fullmatch(member)),
                          ("pformat", lambda member: name == "libmingwex.a" and PFORMAT.fullmatch(member))]:
        taken = sorted(member for member in members if matches(member))
        if taken:
            found[part] = [f"{name}({', '.join(taken)})"]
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
def own_terms(licence_file):
    """lzhstrip's own licence, and what it grants that the LGPL asks of a work linked with the
    library: LGPL-2.1 section 6 wants terms that permit modification of the work for the
    customer's own use and reverse engineering for debugging such modifications."""
    return [f"lzhstrip's own code is under the MIT licence (SPDX: MIT), whose text is in {licence_file}.",
            "Its terms permit anyone to modify the program for their own use and to reverse-engineer",
            "it for debugging such modifications, as section 6 of the GNU Lesser General Public",
            "License 2.1 asks of a program that is linked with a library under it.", ""]


def notices(found, version, platform, relink, imports, licence_file="LICENSE"):
    lines = [f"lzhstrip {version}, {platform}: the code of others that the program carries", ""]
    lines += own_terms(licence_file)
    lines += STATIC + [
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
    used = sorted({part for entry in found.values() for part in entry["parts"]})
    for part in used:
        for source, paths, words in TERMS.get(part, []):
            if words is None:
                lines += [f"{EXCEPTION_PARTS[part][0]}: {', '.join(paths)} (the Debian source package {source}) "
                          "carry the licence alone, with no exception.", ""]
                continue
            lines += [f"{EXCEPTION_PARTS[part][0]}: the terms as {', '.join(paths)} (the Debian source package "
                      f"{source}) state them:", ""]
            lines += ["   " + line for line in textwrap.wrap(words, 88)] + [""]
    refs = sorted({ref for part in used for ref in re.findall(r"LicenseRef-[\w-]+", EXCEPTION_PARTS[part][1])})
    for ref in refs:
        title, text = LICENCE_REFS[ref]
        lines += [f"{ref}: {title}:", ""] + ["   " + line for line in textwrap.wrap(text, 88)] + [""]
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
    parser.add_argument("--glibc-version")
    parser.add_argument("--imports")
    parser.add_argument("--licence-name", default="LICENSE", help="where the package holds lzhstrip's licence")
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
                   imported_libraries(args.imports) if args.imports else [], args.licence_name)
    with open(args.output, "w", encoding="utf-8", newline="\r\n" if args.crlf else "\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
