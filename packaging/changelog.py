#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""CHANGELOG.md, read as versions with their dates and items, and the person who makes the
release as Debian's tools take them: DEBFULLNAME and DEBEMAIL ("Name <address>" in DEBEMAIL
alone serves too). packaging/debian_build.py writes the release's entry of debian/changelog from
these.
"""
import os
import datetime
import re

HEADING = re.compile(r"^## (\S+) \((\d{4})-(\d{2})-(\d{2})\)$")
UNRELEASED = "## Unreleased"


def maintainer(environment=None):
    """(name, address) of the person who makes the release, or (name, None) without an address."""
    environment = os.environ if environment is None else environment
    name, address = environment.get("DEBFULLNAME", "").strip(), environment.get("DEBEMAIL", "").strip()
    combined = re.fullmatch(r"(.*?)\s*<([^<>]+)>", address)
    if combined:
        name, address = name or combined.group(1), combined.group(2)
    if name and address:
        return name, address
    return name, None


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
