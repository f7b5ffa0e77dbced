#!/usr/bin/python3
"""Writes what a release program carries of others' code: the notices file of its packages and
the value of the .deb's Built-Using field.

    notices.py --map LINK_MAP --version V --platform TEXT --output NOTICES [--crlf]
               [--built-using FILE] [--objects DIR --target TARGET] [--imports EXE]

The linker's map names every library and start-up object that the link drew code from. Each is
looked up with dpkg: the binary package that installed it, the source package and version that
package was built from, and the copyright file installed with it. The notices name each source
package with its version, where its source is, what was linked of it, and then give each
copyright file as Debian installed it, and every licence text in /usr/share/common-licenses that
those files point to, unchanged. --objects and --target say where the release build leaves the
tool's own object files, so that a user can link them with another build of the C library, as
its licence, the LGPL, provides. --imports names, from the program's import table, the libraries
of Windows itself that it calls and does not carry.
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
    """The binary package that installed path."""
    searched = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if searched.returncode != 0:
        raise SystemExit(f"no Debian package installed {path}: its notice cannot be written")
    return searched.stdout.split(":", 1)[0].split(",")[0].strip()


def runtimes(files):
    """{source package: {"version", "packages", "files", "copyright"}} for the linked files."""
    found = {}
    for path in files:
        package = owner(path)
        source, version = query("-W", "-f=${source:Package} ${source:Version}", package).split()
        entry = found.setdefault(source, {"version": version, "packages": set(), "files": [], "copyright": set()})
        if entry["version"] != version:
            raise SystemExit(f"{source} is installed at two versions, {entry['version']} and {version}")
        entry["packages"].add(package)
        entry["files"].append(path)
        entry["copyright"].add(os.path.realpath(f"/usr/share/doc/{package}/copyright"))
    return found


def built_using(found):
    return ", ".join(f"{source} (= {entry['version']})" for source, entry in sorted(found.items()))


def licences_named(text):
    """The texts in /usr/share/common-licenses that a copyright file points to."""
    paths = set()
    for name in re.findall(re.escape(COMMON_LICENCES) + r"/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
        path = os.path.realpath(os.path.join(COMMON_LICENCES, name))  # GPL is GPL-3
        if os.path.isfile(path):
            paths.add(path)
    return paths


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def relinking(objects, target):
    return [
        "Relinking with another build of the C library: the release is rebuilt bit for bit from",
        "the lzhstrip commit it was made from, with Debian 12's toolchain, by",
        "`cmake --workflow --preset release`. Its build step",
        f"`cmake --build --preset release --target {target}` leaves the tool's own object files:",
        f"{objects}/CMakeFiles/lzhstrip.dir/src/main.cpp.o, {objects}/liblzhstrip_core.a and",
        f"{objects}/liblzhstrip_search.a, and {objects}/CMakeFiles/lzhstrip.dir/link.txt holds the",
        "command that linked them. The same command, with the other library's directory first on the",
        "library path (-L), links them with it.",
        ""]


def notices(found, version, platform, relink, imports):
    lines = [f"lzhstrip {version}, {platform}: the code of others that the program carries", "",
             "The program is linked statically: besides lzhstrip's own code it holds parts of the",
             "libraries below, which the toolchain that built it supplied. Each is named with the",
             "Debian source package it came from, at the exact version linked; its copyright",
             "notices and licence follow further down, as Debian's copyright file states them.", ""]
    if imports:
        lines += ["It calls these libraries of Windows itself, which it does not carry: " + ", ".join(imports) + ".",
                  ""]
    for number, (source, entry) in enumerate(sorted(found.items()), start=1):
        lines += [f"{number}. {source} {entry['version']}",
                  f"   Installed by the Debian packages: {', '.join(sorted(entry['packages']))}",
                  f"   Linked: {', '.join(sorted(os.path.basename(path) for path in entry['files']))}",
                  f"   Source: the Debian source package {source}, version {entry['version']}",
                  f"   (apt-get source {source}={entry['version']}; Debian's snapshot archive keeps every version)",
                  f"   Copyright and licence: {', '.join(sorted(entry['copyright']))}, below", ""]
    lines += relink
    copyrights = sorted({path for entry in found.values() for path in entry["copyright"]})
    texts = {path: read(path) for path in copyrights}
    named = sorted(set().union(*(licences_named(text) for text in texts.values())))
    for path in copyrights + named:
        lines += ["=" * 78, path, "=" * 78, (texts.get(path) or read(path)).rstrip("\n"), ""]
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
    parser.add_argument("--built-using")
    parser.add_argument("--objects")
    parser.add_argument("--target")
    parser.add_argument("--imports")
    args = parser.parse_args()

    found = runtimes(linked_files(args.map))
    relink = relinking(args.objects, args.target) if args.objects else []
    text = notices(found, args.version, args.platform, relink,
                   imported_libraries(args.imports) if args.imports else [])
    with open(args.output, "w", encoding="utf-8", newline="\r\n" if args.crlf else "\n") as f:
        f.write(text)
    if args.built_using:
        with open(args.built_using, "w", encoding="utf-8") as f:
            f.write(built_using(found) + "\n")


if __name__ == "__main__":
    main()
