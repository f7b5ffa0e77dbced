#!/usr/bin/python3
"""Writes what a release program carries of others' code: the notices file of its package.

    notices.py --map LINK_MAP --version V --platform TEXT --output NOTICES [--crlf] [--dynamic]
               [--glibc-version FILE] [--imports EXE]

The linker's map names every library and start-up object that the link drew code from. Each is
looked up with dpkg: the binary package that installed it, the source package and version its
code came from (for a cross toolchain's package, the one its Built-Using names), and the
copyright file installed with it. The notices name each upstream part with its version, its
licence as an SPDX expression, what was linked of it and where its source is, and then give
each copyright file as Debian installed it, and the licence texts of
/usr/share/common-licenses that those licences name, unchanged. --glibc-version, for a program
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


def linked_files(link_map):
    """The absolute paths of the archives the map says members were taken from, and of the
    objects it loaded whole, canonical."""
    found = set()
    in_members = False
    with open(link_map, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Archive member included"):
                in_members = True
            elif line.startswith(("Discarded input sections", "Memory Configuration")):
                in_members = False
            elif in_members and (member := re.match(r"(/\S+\.a)\(", line)):
                found.add(os.path.realpath(member.group(1)))
            elif loaded := re.match(r"LOAD (/\S+\.o)$", line.rstrip("\n")):
                found.add(os.path.realpath(loaded.group(1)))
    if not found:
        raise SystemExit(f"{link_map} names no library: is it a link map?")
    return sorted(found)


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
    return owners[0].split(",")[0].strip().split(":")[0]  # without its architecture, "libc6-dev:amd64"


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
GLIBC_FILES = {"crt1.o", "crti.o", "crtn.o", "Scrt1.o", "libc.a", "libc_nonshared.a", "libm.a", "libm-2.36.a",
               "libmvec.a", "libpthread.a", "libdl.a", "librt.a"}
GCC_FILES = {"crtbegin.o", "crtbeginS.o", "crtbeginT.o", "crtend.o", "crtendS.o", "libgcc.a", "libgcc_eh.a",
             "libstdc++.a", "libsupc++.a"}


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
    around the code of glibc and gcc-12."""
    found = {}
    for path in files:
        package = owner(path)
        source, version = query("-W", "-f=${source:Package} ${source:Version}", package).split()
        component = component_of(path, source)
        matches = COMPONENTS[component][1]
        recipe = None
        if not matches.match(source):
            recipe = f"{source} {version}"
            used = {name: used for name, used in built_using_of(package).items() if matches.match(name)}
            if len(used) != 1:
                raise SystemExit(f"{package}, from {source}, names no single source of {component} in its Built-Using")
            source, version = next(iter(used.items()))
        entry = found.setdefault(component, {"source": source, "version": version, "recipes": set(),
                                             "packages": set(), "files": [], "copyright": set()})
        if (entry["source"], entry["version"]) != (source, version):
            raise SystemExit(f"{component} comes from both {entry['source']} {entry['version']} and {source} {version}")
        if recipe:
            entry["recipes"].add(recipe)
        entry["packages"].add(package)
        entry["files"].append(path)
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


def notices(found, version, platform, relink, imports, dynamic=False):
    lines = [f"lzhstrip {version}, {platform}: the code of others that the program carries", ""]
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
                  f"   Licence: {spdx}",
                  f"   Linked: {', '.join(sorted(os.path.basename(path) for path in entry['files']))}",
                  f"   Installed by the Debian packages: {', '.join(sorted(entry['packages']))}",
                  f"   Its code: the Debian source package {entry['source']}, version {entry['version']}"]
        if entry["recipes"]:
            lines += [f"   built into those packages by the Debian source package {', '.join(sorted(entry['recipes']))},",
                      f"   whose packages' Built-Using names {entry['source']} (= {entry['version']})"]
        lines += [f"   (apt-get source {entry['source']}={entry['version']}; Debian's snapshot archive keeps every version)",
                  f"   Copyright: {', '.join(sorted(entry['copyright']))}, below", ""]
    lines += relink
    copyrights = sorted({path for entry in found.values() for path in entry["copyright"]})
    for path in copyrights + sorted(licence_texts):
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
    parser.add_argument("--dynamic", action="store_true")
    parser.add_argument("--glibc-version")
    parser.add_argument("--imports")
    args = parser.parse_args()

    found = runtimes(linked_files(args.map))
    relink = []
    if args.glibc_version:
        if "glibc" not in found:
            raise SystemExit(f"{args.map} shows no glibc linked")
        relink = relinking(args.version, args.platform, found["glibc"])
        with open(args.glibc_version, "w", encoding="utf-8") as f:
            f.write(found["glibc"]["version"] + "\n")
    text = notices(found, args.version, args.platform, relink,
                   imported_libraries(args.imports) if args.imports else [], args.dynamic)
    with open(args.output, "w", encoding="utf-8", newline="\r\n" if args.crlf else "\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
