#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""CHANGELOG.md, read as versions with their dates and items, and written as the changelog of
the native Debian package, which Debian's tools (dpkg-parsechangelog, lintian) read.

    changelog.py debian CHANGELOG.md VERSION EPOCH OUTPUT.gz
    changelog.py maintainer

The entry of VERSION is dated EPOCH, the time the release is built from (its heading's date
when EPOCH is empty); the others keep the date of their heading. The output is compressed
without a name or a time in it. Its trailers, and the .deb's Maintainer ("maintainer" prints
it), name the person who makes the release as Debian's tools take them: DEBFULLNAME and
DEBEMAIL ("Name <address>" in DEBEMAIL alone serves too). Without them, the project's name
stands, with no address, which lintian reports (see OWNERLESS_TAGS).
"""
import os
import datetime
import gzip
import re
import sys
import textwrap
import time

HEADING = re.compile(r"^## (\S+) \((\d{4})-(\d{2})-(\d{2})\)$")
UNRELEASED = "## Unreleased"
FALLBACK_NAME = "lzhstrip project"
# What lintian says of a package made with no DEBFULLNAME and DEBEMAIL: the Maintainer field
# without an address, and the changelog's trailers with an empty one.
OWNERLESS_TAGS = {"malformed-contact", "bogus-mail-host-in-debian-changelog"}


def maintainer(environment=None):
    """(name, address) of the person who makes the release, or (FALLBACK_NAME, None)."""
    environment = os.environ if environment is None else environment
    name, address = environment.get("DEBFULLNAME", "").strip(), environment.get("DEBEMAIL", "").strip()
    combined = re.fullmatch(r"(.*?)\s*<([^<>]+)>", address)
    if combined:
        name, address = name or combined.group(1), combined.group(2)
    if name and address:
        return name, address
    return FALLBACK_NAME, None


def maintainer_field(environment=None):
    name, address = maintainer(environment)
    return f"{name} <{address}>" if address else name


def signature(environment=None):
    name, address = maintainer(environment)
    return f"{name} <{address or ''}>"


def versions(markdown):
    """[(version, date as a UTC epoch, [item texts])] as CHANGELOG.md lists them, newest first.
    Under a version heading, each line is a list item ("- "), its continuation (indented), or
    empty; anything else, and a heading of the second level in another form, is refused. An
    "## Unreleased" heading before the first version holds what no release has yet: its items
    are read the same way and left out."""
    found = []
    items = None  # the list the lines read now belong to, none before the first heading
    for number, line in enumerate(markdown.splitlines(), start=1):
        heading = HEADING.match(line)
        if heading:
            day = datetime.datetime(*map(int, heading.groups()[1:]), tzinfo=datetime.timezone.utc)
            found.append((heading.group(1), int(day.timestamp()), []))
            items = found[-1][2]
        elif line == UNRELEASED and not found and items is None:
            items = []
        elif line.startswith("## "):
            raise SystemExit(f"CHANGELOG.md line {number}: a version heading reads '## VERSION (YYYY-MM-DD)', "
                             f"and only the first may be '{UNRELEASED}': {line}")
        elif items is None or not line.strip():
            continue
        elif line.startswith("- "):
            items.append(line[2:].strip())
        elif line[0].isspace() and items:
            items[-1] += " " + line.strip()
        else:
            raise SystemExit(f"CHANGELOG.md line {number}: neither a list item nor its continuation: {line}")
    return found


def version_epoch(markdown, version):
    for name, epoch, _ in versions(markdown):
        if name == version:
            return epoch
    raise SystemExit(f"CHANGELOG.md has no heading for version {version}")


def debian(markdown, version, epoch):
    entries = []
    for name, date, items in versions(markdown):
        lines = [textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ") for item in items]
        stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch if name == version else date))
        entries.append(f"lzhstrip ({name}) unstable; urgency=medium\n\n" + "\n".join(lines) +
                       f"\n\n -- {signature()}  {stamp}\n")
    return "\n".join(entries)


def main():
    if sys.argv[1:] == ["maintainer"]:
        print(maintainer_field())
        return
    if len(sys.argv) != 6 or sys.argv[1] != "debian":
        raise SystemExit(__doc__)
    _, _, source, version, epoch, output = sys.argv
    with open(source, encoding="utf-8") as f:
        markdown = f.read()
    text = debian(markdown, version, int(epoch) if epoch else version_epoch(markdown, version))
    with open(output, "wb") as f:
        f.write(gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0))


if __name__ == "__main__":
    main()
