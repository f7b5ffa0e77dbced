#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The browser page, opened from the disk in Chromium, WebKitGTK or Firefox: for each table case it
picks files, reads the answers the page shows and downloads what it offers, and compares them
with what the command-line tool prints and writes for the same files, and its lists of members
with lhasa's.

    page_test.py --engine chromium|webkit|firefox --page HTML --tool LZHSTRIP --writer FIXTURE_WRITER
                 --example HELLO_SFX --version VERSION --scratch DIR
                 [--chromium CHROMIUM --chromedriver CHROMEDRIVER] [--webkitdriver WEBKITWEBDRIVER]
                 [--firefox FIREFOX --node NODE]
                 [--corpus DIR | --lhasa-archives DIR]

With --corpus, every file in DIR is picked at once and each answer checked as far as the page's
words allow, and a line for each is printed. With --lhasa-archives DIR (the test/archives folder
of lhasa's source), so is every file below DIR that lhasa reads, a folder at a time, and a table
of the members by method is printed.
"""
import argparse
import base64
import io
import json
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import unicodedata
import threading
import time
import unittest
import zipfile
import zlib

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import page_harness
from page_harness import Page, bsdtar_listing, lhasa_listing, page_rows, tool_result

ARGS = None

ALREADY = "This file is already an LHARChive\nNo conversion is nessessary"
NO_METHOD = 'holds no method identifier ("-", three characters, "-")'
TRAILING = ("After the members come {} bytes that are no archive: no member's header reads there, and LZH readers "
            "stop before them.")


class Row:
    """One file picked: the tool's words for it (None: the tool prints nothing), the page's own
    words in order, each link's words and the offset its download starts from, the offsets
    from which the lists of members the page shows start, and the page's words for the members
    it cannot give whole."""

    def __init__(self, name, message, words=(), links=(), tables=(), bsdtar_reads=True, problems=()):
        self.name, self.message, self.words, self.links, self.tables = name, message, list(words), list(links), list(tables)
        self.bsdtar_reads = bsdtar_reads
        self.problems = list(problems)


# name: the files picked together.
CASES = {
    "converted": [Row("game.sfx", "game.sfx --> game.lzh", links=[("Download game.lzh", 1500)], tables=[1500])],
    "plain_archive": [Row("plain.lzh", ALREADY, tables=[0])],
    "mixed_levels": [Row("mixed.lzh", ALREADY, tables=[0])],
    "level_three_behind_a_stub": [Row("three.sfx", "three.sfx --> three.lzh", links=[("Download three.lzh", 3000)],
                                      tables=[3000])],
    # LHarc 3.13a's level 2 without a header CRC; LHa for OS-9/68k's extended headers 2 bytes
    # past the size it states. bsdtar reads neither, nor either writer's own archives.
    "writers_quirks": [Row("quirks.lzh", ALREADY, tables=[0], bsdtar_reads=False)],
    "pmarc_extractor_passed_over": [Row("pmarc.com", ALREADY, tables=[0], bsdtar_reads=False)],
    "no_header": [Row("stub.exe", "stub.exe isn't an LHARChive",
                      words=["Nor does the page find one in the first 20,000 bytes."])],
    # The tool prints nothing for an empty file; a page that shows nothing looks broken.
    "empty_file": [Row("empty.sfx", None, words=["empty.sfx is empty: there is nothing to convert"])],
    "archive_past_the_window": [
        Row("past.exe", "past.exe isn't an LHARChive",
            words=["The page found an archive at 31,744, past the 16,384 bytes the tool searches."],
            links=[("Download past.lzh", 31744)], tables=[31744])],
    "first_header_reaching_past_the_window": [
        Row("straddle.sfx", "straddle.sfx isn't an LHARChive",
            words=["The page found an archive at 16,354, whose first header reaches past the 16,384 bytes the tool "
                   "searches."],
            links=[("Download straddle.lzh", 16354)], tables=[16354])],
    "false_start_then_the_archive": [
        Row("false.run", "false.run --> false.lzh",
            words=[f"The headers from 1,116 do not form an archive: the header at 1,116 {NO_METHOD}.",
                   "They do from 5,596:"],
            links=[("Download false.lzh, as the tool writes it", 1116),
                   ("Download false-from-5596.lzh, the archive from 5,596", 5596)], tables=[5596])],
    "header_at_the_windows_last_place": [
        Row("edge.sfx", "edge.sfx --> edge.lzh",
            words=[f"The headers from 16,381 do not form an archive: the header at 16,381 {NO_METHOD}.",
                   "They do from 16,384:"],
            links=[("Download edge.lzh, as the tool writes it", 16381),
                   ("Download edge-from-16384.lzh, the archive from 16,384", 16384)], tables=[16384])],
    "bundled_example": [Row("hello.sfx", "hello.sfx --> hello.lzh", links=[("Download hello.lzh", 4096)],
                            tables=[4096])],
    # After its first member, a header whose chain is broken: lhasa lists that member and stops.
    "broken_chain_picked_with_a_good_file": [
        Row("broken.lzh", ALREADY, words=[TRAILING.format("49,080")], tables=[0]),
        Row("game.sfx", "game.sfx --> game.lzh", links=[("Download game.lzh", 1500)], tables=[1500]),
    ],
    # One member's data with a byte flipped: said so, and the others given.
    "damaged_member": [
        Row("damaged.sfx", "damaged.sfx --> damaged.lzh", links=[("Download damaged.lzh", 2000)], tables=[2000],
            problems=["gpl-2: its data does not match the CRC its header gives; the file is damaged"])],
    # The file cut inside its second member's data: lhasa lists the first two members, gives the
    # first and says the second is cut short; so does the page.
    "cut_inside_the_second_members_data": [
        Row("cut.lzh", ALREADY, tables=[0],
            problems=["bash.bin: the file ends inside its data; only 600 of its 3000 bytes could be unpacked"])],
    # Past the 64 MiB the page once held in memory: unpacked in slices by the worker, and given.
    "member_past_64_mib": [Row("big.lzh", ALREADY, tables=[0], problems=[])],
    # Read by the worker over several slices: a member that states more than its data gives is
    # said to be damaged, one that gives more than it states is given what it states; the member
    # after either is read from its own start.
    "a_member_stating_more_than_its_data": [
        Row("claims.lzh", ALREADY, tables=[0],
            problems=["CLAIMS.BIN: its data gives 700000 bytes, not the 900000 its header states; the file is damaged"])],
    "a_member_giving_more_than_it_states": [Row("yields.lzh", ALREADY, tables=[0], problems=[])],
    # As amiga-1.run: the extractor's small archive, and the payload's right after its zero byte
    # and a zero byte of padding.
    "an_archive_right_after_another": [
        Row("twice.run", "twice.run --> twice.lzh", words=["After its zero byte, another archive begins at 5,934:"],
            links=[("Download twice.lzh", 5596), ("Download twice-from-5934.lzh, the archive from 5,934", 5934)],
            tables=[5596, 5934])],
    # No zero byte, and a transfer's padding after the last member: lhasa lists the members.
    "padding_after_the_last_member": [
        Row("padded.lzh", ALREADY, words=["After the members come 128 bytes that are no archive (0x1A padding)."],
            tables=[0])],
    # No zero byte, and another program's bytes after the last member: lhasa lists the members.
    "other_bytes_after_the_last_member": [
        Row("trailing.sfx", "trailing.sfx --> trailing.lzh", words=[TRAILING.format("300")],
            links=[("Download trailing.lzh", 1500)], tables=[1500])],
    # Stored by LArc and PMarc, given as they are; a method lhasa's library lacks, named and
    # skipped. bsdtar reads none of the three methods.
    "methods_given_and_skipped": [
        Row("methods.lzh", ALREADY, tables=[0], bsdtar_reads=False,
            problems=["OLD.BIN: it is packed by -lh2-, a method that cannot be unpacked here; it is skipped"])],
    "several_files_at_once": [
        Row("game.sfx", "game.sfx --> game.lzh", links=[("Download game.lzh", 1500)], tables=[1500]),
        Row("stub.exe", "stub.exe isn't an LHARChive", words=["Nor does the page find one in the first 20,000 bytes."]),
        Row("past.exe", "past.exe isn't an LHARChive",
            words=["The page found an archive at 31,744, past the 16,384 bytes the tool searches."],
            links=[("Download past.lzh", 31744)], tables=[31744]),
        Row("plain.lzh", ALREADY, tables=[0]),
    ],
}


def saved_name(words):
    """The file name a link's words give ("Download game.lzh, as the tool writes it")."""
    return words.split()[1].rstrip(",")


def output_name(page, name):
    """The name the page gives the plain archive, which is the command line's own rule (checked in
    its unit tests), asked of the page; the rows' words name it too."""
    return page.driver.execute_script("return outputName(arguments[0]);", name)


def extracted_files(archive_bytes, scratch, command):
    """The regular files that a program (command, then the archive's path) writes for the archive,
    by their paths in small letters (as lhasa writes an all-capitals MS-DOS name): {path: bytes}."""
    folder = os.path.join(scratch, "extracted-files")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(scratch, "extracted.lzh")
    with open(path, "wb") as f:
        f.write(archive_bytes)
    subprocess.run(command + [path], cwd=folder, capture_output=True, check=False)
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    files[os.path.relpath(full, folder).lower()] = f.read()
    shutil.rmtree(folder)
    return files


# Firefox's driver hands a link's Blob back as one base64 message, which takes longer than its
# wait at 64 MiB: there a larger file's link is checked by its words alone, the bytes by the other
# engines.
FIREFOX_READ_BACK = 16 * 1024 * 1024


def lhasa_path(name):
    """Where lhasa writes a member of this name, below the folder it extracts into: without a
    leading "/", "." and empty parts, and only what follows its last ".."."""
    kept = []
    for part in name.split("/"):
        if part == "..":
            kept = []
        elif part not in ("", "."):
            kept.append(part)
    return "/".join(kept)


def lhasa_crc(path):
    """The CRC-32 of what lhasa unpacks of the archive's members, one after another."""
    crc = 0
    with subprocess.Popen(["lhasa", "pq", path], stdout=subprocess.PIPE) as printed:
        while piece := printed.stdout.read(1 << 20):
            crc = zlib.crc32(piece, crc)
    if printed.returncode != 0:
        raise AssertionError(f"lhasa could not unpack {path}")
    return crc


def check_files(test, page, file_list, zip_links, rows, archive_bytes, scratch, zip_name, problems=None, outcomes=None):
    """The list of the members' own files below a list of members: a link for each member that is
    no folder, named by the member, saving the bytes that lhasa writes for it (bsdtar, where
    lhasa refuses the archive as a whole); or the page's words for what is wrong with it (which
    must be the ones given, where they are given). Where any file is given, the next of zip_links
    saves the ZIP of them. The number of files given and of words said; outcomes, where given,
    gets each member's name (in small letters) with "equal" (what lhasa writes) or "said"."""
    by_lhasa = extracted_files(archive_bytes, scratch, ["lhasa", "xq"])
    expected = by_lhasa or extracted_files(archive_bytes, scratch, ["bsdtar", "-xf"])
    # Each entry's words and its link's, read at once; the links found at once.
    entries = page.driver.execute_script(
        "return Array.from(arguments[0].children, (li) => [li.textContent, li.querySelectorAll('a.member').length,"
        " li.tagName]);", file_list)
    links = iter(file_list.find_elements(By.CSS_SELECTOR, "li > a.member"))
    members = [row for row in rows if row[3] != "-lhd-"]
    test.assertEqual([tag for _, _, tag in entries], ["LI"] * len(entries))
    test.assertEqual(len(entries), len(members), "one entry for each member that is no folder")
    given, said, in_zip = [], [], {}
    for (entry_words, link_count, _), row in zip(entries, members):
        test.assertLessEqual(link_count, 1)
        if link_count == 0:
            said.append(entry_words)
            if outcomes is not None:
                outcomes[row[0]] = "said"
            continue
        link = next(links)
        name = link.get_attribute("textContent")
        test.assertEqual(name.lower(), row[0].lower())
        path = lhasa_path(name.lower())
        if path not in expected and "\ufffd" in path:
            # Each U+FFFD the page shows stands for one or more bytes that lhasa writes as they are.
            pattern = "".join(".+?" if c == "\ufffd" else re.escape(c) for c in path)
            matches = [written for written in expected if re.fullmatch(pattern, written, re.S)]
            path = matches[0] if len(matches) == 1 else path
        test.assertIn(path, expected, f"lhasa writes no {name}")
        # The size of the file given, which is the member's but where MacLHA wrapped it in MacBinary.
        test.assertEqual(entry_words, f"{name} ({len(expected[path]):,} bytes)")
        if ARGS.engine == "firefox" and len(expected[path]) > FIREFOX_READ_BACK:
            given.append(path)
            continue
        saved_name, saved = page.download(link, len(expected[path]))
        # Saved under the name's last part, less the trailing dots and spaces that Windows drops.
        test.assertEqual(saved_name, name.split("/")[-1].rstrip(". "))
        test.assertTrue(saved == expected[path], f"{name}: {len(saved)} bytes, not lhasa's")
        if outcomes is not None:
            outcomes[row[0]] = "equal"
        given.append(path)
        # In the ZIP a name's parts lose their trailing dots and spaces, as its download does, and
        # those left empty ("..") go.
        in_zip["/".join(p for p in (part.rstrip(". ") for part in name.lower().split("/")) if p)] = saved
    if problems is not None:
        test.assertEqual(said, problems)
    # What lhasa writes and the page does not give, the page says is wrong.
    for missing in sorted(set(expected) - set(given)):
        test.assertTrue(any(words.lower().startswith(missing + ":") for words in said), f"{missing} is not given")
    if given and ARGS.engine == "firefox" and sum(len(expected[path]) for path in given) > FIREFOX_READ_BACK:
        test.assertEqual(next(zip_links).get_attribute("textContent"), f"Download all as {zip_name}")
    elif given:
        check_zip(test, page, next(zip_links), in_zip, scratch, zip_name)
    return len(given), len(said)


def check_zip(test, page, link, files, scratch, zip_name):
    """The ZIP link's words and size, and its archive: every file given, byte for byte, in an
    archive that Python's zipfile, unzip and bsdtar read whole."""
    test.assertEqual(link.get_attribute("textContent"), f"Download all as {zip_name}")
    line = page.driver.execute_script("return arguments[0].parentElement.textContent;", link)
    found = re.fullmatch(re.escape(f"Download all as {zip_name}") + r" \(([\d,]+) bytes\)", line)
    test.assertIsNotNone(found, line)
    name, saved = page.download(link, int(found.group(1).replace(",", "")))
    test.assertEqual(name, zip_name)
    with zipfile.ZipFile(io.BytesIO(saved)) as archive:
        test.assertIsNone(archive.testzip())
        entries = {info.filename.lower(): archive.read(info) for info in archive.infolist() if not info.is_dir()}
    test.assertEqual(sorted(entries), sorted(files))
    for path, data in files.items():
        test.assertTrue(entries[path] == data, f"{path} in the ZIP differs from lhasa's")
    path = os.path.join(scratch, zip_name)
    with open(path, "wb") as f:
        f.write(saved)
    for command in (["unzip", "-tq", path], ["bsdtar", "-tf", path]):
        test.assertEqual(subprocess.run(command, capture_output=True, check=False).returncode, 0, command[0])


# Whether the ZIP's line stands right above a list of files, or the line to save into a folder
# does, the ZIP's right above it.
ZIP_ABOVE = ("((list) => list.previousElementSibling.matches('div.zip') || (list.previousElementSibling.matches("
             "'div.folder') && list.previousElementSibling.previousElementSibling.matches('div.zip')))")


def zip_name(archive_name):
    """The name of the ZIP of an archive's members: that of the archive's own download."""
    return archive_name[:-len(".lzh")] + ".zip" if archive_name.endswith(".lzh") else archive_name + ".zip"


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inputs = os.path.join(ARGS.scratch, "inputs")
        shutil.rmtree(cls.inputs, ignore_errors=True)
        os.makedirs(cls.inputs)
        subprocess.run([ARGS.writer, "web", cls.inputs], check=True)
        shutil.copy(ARGS.example, cls.inputs)

    def setUp(self):
        self.scratch = os.path.join(ARGS.scratch, self.id().split(".")[-1])
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)
        self.page = Page(ARGS.engine, ARGS, self.scratch)
        self.addCleanup(self.page.close)

    def check_download(self, link, words, data, start, written=None):
        """The link's words, the name it saves under, and its bytes: the input's from start, and
        what the tool wrote where the link is the tool's own."""
        self.assertEqual(link.get_attribute("textContent"), words)
        name, saved = self.page.download(link, len(data) - start)
        self.assertEqual(name, saved_name(words))
        self.assertTrue(saved == data[start:], f"download of {len(saved)} bytes, {len(data) - start} from {start}")
        if written is not None:
            self.assertTrue(saved == written, "the download differs from what the tool wrote")

    def check_case(self, rows):
        self.page.pick([os.path.join(self.inputs, row.name) for row in rows])
        answers = self.page.answers(len(rows))
        self.assertEqual(len(answers), len(rows))
        for row, answer in zip(rows, answers):
            self.current = row.name
            with self.subTest(file=row.name):
                path = os.path.join(self.inputs, row.name)
                with open(path, "rb") as f:
                    data = f.read()
                printed, written = tool_result(self.scratch, path, output_name(self.page, row.name))
                # The tool's words come first, exactly as it prints them.
                self.assertEqual(answer.message, row.message)
                if row.message is not None:
                    self.assertEqual(answer.message, printed, "the page's first words differ from the tool's")
                self.assertEqual(answer.words, row.words)
                self.assertEqual(len(answer.links), len(row.links))
                tool_start = len(data) - len(written) if written is not None else None
                for link, (words, start) in zip(answer.links, row.links):
                    self.check_download(link, words, data, start, written if start == tool_start else None)
                if written is not None:
                    self.assertIn(tool_start, [start for _, start in row.links], "the tool's output is not offered")
                self.assertEqual(len(answer.tables), len(row.tables))
                lists, zips = iter(answer.file_lists), iter(answer.zip_links)
                for table, start in zip(answer.tables, row.tables):
                    rows = page_rows(table)
                    if any(r[3] != "-lhd-" for r in rows):
                        archive_name = next((saved_name(words) for words, at in row.links if at == start),
                                            output_name(self.page, row.name))
                        check_files(self, self.page, next(lists), zips, rows, data[start:], self.scratch,
                                    zip_name(archive_name), row.problems)
                    self.assertEqual(rows, lhasa_listing(data[start:], self.scratch),
                                     f"the members from {start} differ from lhasa's")
                    if row.bsdtar_reads:
                        self.assertEqual([(name, size) for name, size, _, _ in rows],
                                         bsdtar_listing(data[start:], self.scratch),
                                         f"the members from {start} differ from bsdtar's")
        self.check_nothing_left_the_machine()

    def check_nothing_left_the_machine(self):
        # A data: URL holds its bytes and goes nowhere (headless Firefox started from an empty
        # environment loads a font of its own so).
        for url in self.page.requests():
            self.assertTrue(url.startswith(("file://", "blob:", "data:")), f"the page asked for {url}")
        console = self.page.console()
        if console is not None:
            self.assertEqual(console, [], "the browser's console")

    def test_a_file_that_cannot_be_read(self):
        # A file that goes away once picked: reading it fails as it would in the tool.
        self.page.driver.execute_script(
            "convertFiles([{name: 'gone.sfx', size: 100, slice: () => ({arrayBuffer: () => "
            "Promise.reject(new DOMException('gone', 'NotFoundError'))})}]);")
        self.assertEqual([answer.message for answer in self.page.answers(1)], ["Can't read gone.sfx"])

    def test_a_file_that_goes_away_after_its_first_block(self):
        # The tool's words stand; the page says it could not read on.
        with open(os.path.join(self.inputs, "game.sfx"), "rb") as f:
            head = list(f.read(16384))
        self.page.driver.execute_script(
            "const head = new Uint8Array(arguments[0]); let reads = 0;"
            "convertFiles([{name: 'gone.sfx', size: 50662, slice: (from, to) => ({arrayBuffer: () => "
            "++reads === 1 ? Promise.resolve(head.slice(from, to).buffer) "
            ": Promise.reject(new DOMException('gone', 'NotFoundError'))})}]);", head)
        answer = self.page.answers(1)[0]
        self.assertEqual(answer.message, "gone.sfx --> gone.lzh")
        self.assertEqual(answer.words, ["The page could not read on in gone.sfx."])

    # A fixture picked as a file whose first member's packed bytes the page reads only when the
    # test lets it: the read of them, and every read past them after it (the search's and the
    # walk's reads of the headers come before it), waits in `held` until it is called.
    HOLDING_FILE = (
        "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
        "const blob = new Blob([bytes]); window.held = []; window.heldFrom = arguments[2]; let holding = false;"
        "convertFiles([{name: arguments[1], size: bytes.length, slice: (from, to) => ({arrayBuffer: () => {"
        " holding = holding || from === heldFrom;"
        " return holding && from >= heldFrom"
        "  ? new Promise((resolve) => held.push(() => resolve(blob.slice(from, to).arrayBuffer())))"
        "  : blob.slice(from, to).arrayBuffer(); }})}]);")

    def pick_holding(self, name):
        """The fixture picked so, its first member a stored one at level 0; its bytes."""
        with open(os.path.join(self.inputs, name), "rb") as f:
            data = f.read()
        # A level-0 header's first byte counts its bytes after the first two.
        self.page.driver.execute_script(self.HOLDING_FILE, base64.b64encode(data).decode("ascii"), name, data[0] + 2)
        return data

    def test_progress_shows_while_the_worker_waits_and_the_page_answers(self):
        # The worker reads yields.lzh's packed bytes 262,144 at a time; its headers state 303,000
        # bytes of data, which the bar counts what is unpacked against.
        data = self.pick_holding("yields.lzh")
        script = self.page.driver.execute_script
        self.page.wait_until("return held.length > 0", "the worker asks for the packed bytes")
        # Its first slice held back, the worker cannot be done in a second: the file's own bar
        # shows, at 0, and the page answers all the while.
        row = "document.querySelector('#working .working')"
        self.page.wait_until(f"return {row} !== null && !{row}.hidden", "the progress bar shows")
        self.assertEqual(script(f"return {row}.querySelector('label').textContent"), "Unpacking the files in yields.lzh")
        self.assertEqual(script(f"return {row}.querySelector('progress').value"), 0)
        self.assertEqual(script("return document.getElementById('results').childElementCount"), 0)
        script("held.shift()();")
        self.page.wait_until(f"return {row}.querySelector('progress').value > 0", "the bar moves")
        # What is unpacked of the slice, in bytes of the 303,000: lhasa's decoder has handed on
        # all but what it still holds of it.
        unpacked = script(f"return {row}.querySelector('progress').value") * 303000
        self.assertAlmostEqual(unpacked, round(unpacked), places=3)
        self.assertLessEqual(round(unpacked), 262144)
        script("heldFrom = Infinity; held.splice(0).forEach((read) => read());")
        answer = self.page.answers(1)[0]
        self.assertEqual(script("return document.querySelectorAll('#working .working').length"), 0,
                         "the bar stays after the answer")
        self.assertEqual(answer.message, ALREADY)
        given, said = check_files(self, self.page, answer.file_lists[0], iter(answer.zip_links), page_rows(answer.tables[0]),
                                  data, self.scratch, zip_name(output_name(self.page, "yields.lzh")), [])
        self.assertEqual((given, said), (2, 0))
        self.check_nothing_left_the_machine()

    def test_a_member_cut_short_counts_the_bytes_there(self):
        # cut_far.lzh's FIRST.TXT states 100,000 bytes; CUT.BIN states 1,000,000, of which the file
        # holds 300,000. Waiting for CUT.BIN's packed bytes, the worker has done FIRST.TXT: a
        # quarter of the 400,000 bytes there, not a 1,100,000th part of what the headers state.
        data = self.pick_holding("cut_far.lzh")
        script = self.page.driver.execute_script
        self.page.wait_until("return held.length > 0", "the worker asks for FIRST.TXT's packed bytes")
        script("held.shift()();")
        # Held too: the slice after FIRST.TXT's, which the worker asked for ahead, before CUT.BIN's.
        self.page.wait_until("return held.length > 1", "the worker asks for CUT.BIN's packed bytes")
        row = "document.querySelector('#working .working')"
        self.assertAlmostEqual(script(f"return {row}.querySelector('progress').value"), 0.25, places=6)
        script("heldFrom = Infinity; held.splice(0).forEach((read) => read());")
        answer = self.page.answers(1)[0]
        self.assertEqual(answer.message, ALREADY)
        given, said = check_files(self, self.page, answer.file_lists[0], iter(answer.zip_links), page_rows(answer.tables[0]),
                                  data, self.scratch, zip_name(output_name(self.page, "cut_far.lzh")),
                                  ["CUT.BIN: the file ends inside its data; only 300000 of its 1000000 bytes could be unpacked"])
        self.assertEqual((given, said), (1, 1))

    def test_a_slice_whose_read_never_ends_is_read_again(self):
        # Where the browser fills the worker's buffer in place, a read of a slice's stream that
        # never ends (once seen in Chromium) must not stop the unpacking: the page reads that slice
        # the other way. Here the second read of a stream, the first of the member's data, is left
        # waiting; it still takes the buffer, as a read does.
        script = self.page.driver.execute_script
        if not script("return FILLS_BUFFERS;"):
            self.skipTest("this browser fills no buffer of its own from a Blob")
        script("workerReads = false; fillPatience = 200; window.stalled = 0; const read = ReadableStreamBYOBReader.prototype.read;"
               "let reads = 0; ReadableStreamBYOBReader.prototype.read = function (view) {"
               " const real = read.call(this, view); if (++reads !== 2) { return real; }"
               " stalled += 1; return new Promise(() => {}); };")
        path = os.path.join(self.inputs, "yields.lzh")
        with open(path, "rb") as f:
            data = f.read()
        self.page.pick([path])
        answer = self.page.answers(1)[0]
        self.assertEqual(script("return stalled;"), 1)
        self.assertEqual(answer.message, ALREADY)
        given, said = check_files(self, self.page, answer.file_lists[0], iter(answer.zip_links), page_rows(answer.tables[0]),
                                  data, self.scratch, zip_name(output_name(self.page, "yields.lzh")), [])
        self.assertEqual((given, said), (2, 0))

    # Every 16th slice of the file that the page hands the worker waits in `sliceHeld` until the
    # test lets it go, the worker waiting for it meanwhile.
    def test_the_worker_reads_the_file_itself_where_the_browser_lets_it(self):
        # Chromium and Firefox let the worker read the File it is handed, and it then asks the page
        # for no slice; WebKitGTK does not from a page opened from the disk, and the page reads them.
        # yields.lzh's data comes in two slices of the page's.
        script = self.page.driver.execute_script
        script("window.slicesHanded = 0; const post = Worker.prototype.postMessage;"
               "Worker.prototype.postMessage = function (message, transfer) {"
               " slicesHanded += message && message.kind === 'slice' ? 1 : 0; post.call(this, message, transfer); };")
        path = os.path.join(self.inputs, "yields.lzh")
        with open(path, "rb") as f:
            data = f.read()
        self.page.pick([path])
        answer = self.page.answers(1)[0]
        given, said = check_files(self, self.page, answer.file_lists[0], iter(answer.zip_links), page_rows(answer.tables[0]),
                                  data, self.scratch, zip_name(output_name(self.page, "yields.lzh")), [])
        self.assertEqual((given, said), (2, 0))
        self.assertEqual(script("return slicesHanded > 0;"), self.page.engine == "webkit")

    HOLDING_EVERY_16TH_SLICE = (
        "window.sliceHeld = []; let handed = 0; const post = Worker.prototype.postMessage;"
        "Worker.prototype.postMessage = function (message, transfer) {"
        " if (message && message.kind === 'slice' && ++handed % 16 === 0) {"
        "  sliceHeld.push(() => post.call(this, message, transfer)); } else { post.call(this, message, transfer); } };")

    def heap_reader(self):
        """The JavaScript heaps of the page and its workers in Chromium, read by bench/worker_heap.mjs
        at each call: with "collect", once the page's garbage is collected. Its close() ends it."""
        address = self.page.driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        sampler = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "worker_heap.mjs")
        heaps = subprocess.Popen([ARGS.node, sampler, "http://" + address, "--when-asked"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        readings = queue.Queue()
        threading.Thread(target=lambda: [readings.put(line) for line in heaps.stdout], daemon=True).start()

        def read(what):
            heaps.stdin.write(what + "\n")
            heaps.stdin.flush()
            return json.loads(readings.get(timeout=page_harness.DEADLINE))

        # Its input's end ends it.
        read.close = lambda: heaps.communicate("", timeout=page_harness.DEADLINE)
        self.addCleanup(lambda: heaps.poll() is not None or heaps.kill())
        return read

    def test_the_worker_holds_no_pile_of_slices(self):
        # Unpacking the member of 64 MiB, the worker's ArrayBuffers stay at a few MiB: the buffer
        # its slices come in and the 4 MiB its data is gathered in. Handed a new buffer for each
        # slice, it held 44.7 MiB of them in Chromium. Only Chromium's DevTools protocol tells
        # the worker's heap here (bench/worker_heap.mjs). The heap is read at points the test
        # chooses, whatever the machine's speed: while the worker waits for every 16th of its
        # 258 slices, after those before have piled up as they would.
        if self.page.engine != "chromium":
            self.skipTest("the worker's heap is read through Chromium's DevTools protocol")
        heaps = self.heap_reader()

        def workers_backing():
            return [worker.get("backingStorageSize", 0) for worker in heaps("")["workers"]]

        script = self.page.driver.execute_script
        script("workerReads = false;")
        script(self.HOLDING_EVERY_16TH_SLICE)
        backing = []
        try:
            self.page.pick([os.path.join(self.inputs, "big.lzh")])
            while True:
                self.page.wait_until("return sliceHeld.length > 0 || "
                                     "document.getElementById('results').childElementCount > 0",
                                     "a slice held back, or the answer")
                if not script("return sliceHeld.length > 0"):
                    break
                # The sampler may not know the worker at once: asked again until it does.
                deadline = time.monotonic() + page_harness.DEADLINE
                reading = workers_backing()
                while not reading and time.monotonic() < deadline:
                    reading = workers_backing()
                backing.extend(reading)
                script("sliceHeld.shift()();")
            answer = self.page.answers(1)[0]
        finally:
            heaps.close()
        self.assertEqual(len(answer.file_lists[0].find_elements(By.CSS_SELECTOR, "a.member")), 1)
        self.assertGreater(len(backing), 5, "the worker's heap read at the slices held back")
        self.assertLess(max(backing), 8 * 1024 * 1024)

    def test_files_side_by_side_get_the_answers_each_gets_alone(self):
        # starts.sfx's headers from the tool's start form no archive: the page looks on past 40
        # false starts, each a walk of its own. false.run looks on too. Each keeps its own state
        # when the two are read beside each other (picked one after another, the first still at
        # work) and one after the other (picked together).
        names = ["starts.sfx", "false.run"]
        summary = lambda answer: (answer.message, answer.words, answer.tables)
        alone = []
        for name in names:
            self.page.driver.get(self.page.url)
            self.page.pick([os.path.join(self.inputs, name)])
            alone.append(summary(self.page.answers(1)[0]))
        self.assertEqual(alone[0][1][-1], "They do from 2,590:")
        contents = []
        for name in names:
            with open(os.path.join(self.inputs, name), "rb") as f:
                contents.append(base64.b64encode(f.read()).decode("ascii"))
        files = ("const files = arguments[0].map((text, n) => new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))],"
                 " arguments[1][n]));")
        for label, start in (("beside each other", "files.forEach((file) => convertFiles([file]));"),
                             ("one after the other", "convertFiles(files);")):
            with self.subTest(read=label):
                self.page.driver.get(self.page.url)
                self.page.driver.execute_script(files + start, contents, names)
                answers = [summary(answer) for answer in self.page.answers(2)]
                self.assertEqual(sorted(answers), sorted(alone))

    def test_a_bomb_shows_its_true_progress_and_its_stop_ends_it_at_once(self):
        # bomb.lzh's 416 packed bytes, read in the first slice, unpack to 1,073,725,440 bytes. The
        # bar counts what is unpacked against that: short of the end when all is read. Its Stop
        # ends the worker, and what the worker held with it, with the member half unpacked. Where
        # the Blobs have no room for what it states, it is not unpacked at all: the room is lifted.
        script = self.page.driver.execute_script
        script("blobRoom.left = Infinity;")
        script("const Real = Worker; window.workers = []; window.Worker = class extends Real {"
               " constructor(url) { super(url); workers.push(this); this.ended = false; }"
               " terminate() { this.ended = true; super.terminate(); } };")
        self.page.pick([os.path.join(self.inputs, "bomb.lzh")])
        row = "document.querySelector('#working .working')"
        self.page.wait_until(f"return {row} !== null && {row}.querySelector('progress').value > 0", "the bar moves")
        self.assertEqual(script(f"return {row}.querySelector('label').textContent"), "Unpacking the files in bomb.lzh")
        self.assertLess(script(f"return {row}.querySelector('progress').value"), 0.5)
        script(f"{row}.querySelector('button.stop').click();")
        answer = self.page.answers(1)[0]
        self.assertEqual(answer.message, ALREADY)
        self.assertEqual(answer.words, ["Stopped: the page read no further in bomb.lzh."])
        self.assertEqual(answer.file_lists, [])
        self.assertEqual(page_rows(answer.tables[0]), [("bomb.txt", 1073725440, 416, "-lh5-")])
        self.assertTrue(script("return workers.length === 1 && workers[0].ended"), "the worker goes on")
        self.assertEqual(script("return document.querySelectorAll('#working .working').length"), 0)

    BIG = 512 * 1024 * 1024
    # What a stored member of BIG bytes, and the ZIP of it, get in each engine, as rows of the
    # engine, whether the page may write a file the user picks, and the offer: in Chromium, whose
    # Blobs were seen to hold 448 MiB and to save nothing of 512, a button that streams each to
    # the picked file, or the word that says it is too large; in WebKitGTK and Firefox, whose
    # Blobs hold it, links (not clicked here: reading back 512 MiB through their drivers would take
    # minutes).
    BIG_OFFERS = [("chromium", True, "save"), ("chromium", False, "word"), ("webkit", False, "link"),
                  ("firefox", False, "link")]

    # The lines of the answer's offers: the ZIP's and the folder's above the list, then the files'.
    SHOWN_LINES = "return Array.from(document.querySelectorAll('#results > li > div, ul.files li'), (e) => e.textContent)"

    def offer_picker(self, picks):
        """The page served over HTTP with the stand-in file picker where it picks, or in Chromium
        with its pickers taken away."""
        if picks:
            self.page.serve()
            self.page.stand_in_picker()
        elif self.page.engine == "chromium":
            self.page.without_picker()

    def test_a_big_member_is_never_a_link_that_saves_nothing(self):
        path = os.path.join(self.inputs, "stored-512.lzh")
        if not os.path.exists(path):
            subprocess.run([ARGS.writer, "benchmark", path, str(self.BIG), "0"], check=True, stdout=subprocess.DEVNULL)
        expected = lhasa_crc(path)
        script = self.page.driver.execute_script
        for engine, picks, offer in self.BIG_OFFERS:
            if engine != ARGS.engine:
                continue
            with self.subTest(picks=picks):
                self.offer_picker(picks)
                self.page.pick([path])
                answer = self.page.answers(1)[0]
                self.assertEqual(answer.message, ALREADY)
                self.assertEqual(page_rows(answer.tables[0]), [("data.bin", self.BIG, self.BIG, "-lh0-")])
                shown = script(self.SHOWN_LINES)
                if offer == "link":
                    self.assertEqual(len(answer.zip_links), 1)
                    self.assertEqual(shown, ["Download all as stored-512-plain.zip (536,871,026 bytes)", "DATA.BIN (536,870,912 bytes)"])
                    continue
                self.assertEqual(answer.zip_links, [])
                self.assertEqual(script("return document.querySelectorAll('a.member').length"), 0)
                if offer == "word":
                    self.assertEqual(shown, [self.TOO_LARGE[engine].format(name, size) for name, size in
                                             [("stored-512-plain.zip", "536,871,026"), ("DATA.BIN", "536,870,912")]])
                    continue
                self.assertEqual(shown, ["Save stored-512-plain.zip (536,871,026 bytes)…Stop", "Save all into a folder…Stop",
                                         "Save DATA.BIN (536,870,912 bytes)…Stop"])
                # A save stopped midway ends its worker at once and leaves the picked file empty.
                script("const Real = Worker; window.workers = []; window.Worker = class extends Real {"
                       " constructor(url) { super(url); workers.push(this); this.ended = false; }"
                       " terminate() { this.ended = true; super.terminate(); } };")
                script("document.querySelectorAll('button.save')[1].click();")
                self.page.wait_until("return document.querySelectorAll('div.save progress')[1].value > 0", "the save's bar moves")
                script("document.querySelectorAll('div.save button.stop')[1].click();")
                self.page.wait_until("return document.querySelectorAll('span.saved')[1].textContent !== ''", "the save stops")
                self.assertEqual(script("return document.querySelectorAll('span.saved')[1].textContent"),
                                 " Stopped: DATA.BIN was not saved.")
                self.assertTrue(script("return workers.length === 1 && workers[0].ended"), "the save's worker goes on")
                self.assertEqual(self.page.picked_file("DATA.BIN", 0, 0)[0], 0)
                for index, name in [(1, "DATA.BIN"), (0, "stored-512-plain.zip")]:
                    script("document.querySelectorAll('button.save')[arguments[0]].click();", index)
                    self.page.wait_until(f"const said = document.querySelectorAll('span.saved')[{index}].textContent;"
                                         " return said !== '' && !said.startsWith(' Stopped')", f"{name} is saved")
                    self.assertEqual(script(f"return document.querySelectorAll('span.saved')[{index}].textContent"),
                                     f" Saved {name} whole.")
                size, crc, _, _ = self.page.picked_file("DATA.BIN", 0, self.BIG)
                self.assertEqual((size, crc), (self.BIG, expected), "the saved member differs from lhasa's")
                # The ZIP: its local record, the member's data, then its central record and end.
                _, _, head, _ = self.page.picked_file("stored-512-plain.zip", 1024, 1024)
                self.assertEqual(struct.unpack_from("<I", head, 0)[0], 0x04034B50)
                start = 30 + sum(struct.unpack_from("<HH", head, 26))
                size, crc, head, tail = self.page.picked_file("stored-512-plain.zip", start, start + self.BIG)
                self.assertEqual(size, 536871026)
                self.assertEqual((crc, struct.unpack_from("<I", head, 14)[0]), (expected, expected))
                self.assertEqual(struct.unpack_from("<I", tail, 0)[0], 0x02014B50)
                self.assertEqual(struct.unpack_from("<I", tail, len(tail) - 22)[0], 0x06054B50)

    # The most the page may hold for each member of many.lzh once it has answered, in Chromium:
    # its JavaScript heap, objects and ArrayBuffers, garbage collected, after the answer less
    # before the pick, a 100,000th of it. The page holds about 200 bytes a member (the header's
    # 27 bytes, the row's words, the name its file saves under, the numbers of each and where its
    # data stands in the ZIP, which the links are slices of); it held 777 when each member was an
    # object of its own with a typed array for each of its header, its data and its records. The
    # bound leaves the page room for one more thing of each member's, and not for the old way.
    BYTES_A_MEMBER = 500

    # A Worker that counts the slices of the file each worker asks the page for.
    COUNTING_READS = ("const Real = Worker; window.reads = []; window.Worker = class extends Real {"
                      " constructor(url) { super(url); const n = reads.push(0) - 1;"
                      " this.addEventListener('message', (event) => { reads[n] += event.data.kind === 'read' ? 1 : 0; }); } };")
    # The words for what is too large, in Chromium and in the others.
    TOO_LARGE = {engine: "{} ({} bytes) is too large for this browser to hand over: save it in " + where +
                 ", or convert the archive with the command line tool and unpack it with lhasa."
                 for engine, where in [("chromium", "another browser, such as Firefox"),
                                       ("webkit", "Chrome or Edge, which write it into a file you pick"),
                                       ("firefox", "Chrome or Edge, which write it into a file you pick")]}
    BOMB_SIZE = 4294901760
    # Where the engine's Blobs are given more than the bomb states, a room of 1 MiB stands in.
    STAND_IN_ROOM = 1048576

    def test_a_member_stating_more_than_the_blobs_hold_is_said_so_before_it_is_unpacked(self):
        # bomb-4g.lzh's 1,697 bytes state 4,294,901,760, which take lhasa's decoder 40 s and more:
        # the page answers at once from the header, its worker asking for none of the packed
        # bytes, with the save that unpacks it into a file where the browser lets the page write
        # one, with the words that say it is too large where it does not.
        path = os.path.join(self.inputs, "bomb-4g.lzh")
        script = self.page.driver.execute_script
        for engine, picks in [("chromium", True), ("chromium", False), ("webkit", False), ("firefox", False)]:
            if engine != ARGS.engine:
                continue
            with self.subTest(picks=picks):
                self.offer_picker(picks)
                if script("return blobRoom.left") >= self.BOMB_SIZE:
                    script("blobRoom.left = arguments[0];", self.STAND_IN_ROOM)
                script(self.COUNTING_READS)
                started = time.monotonic()
                self.page.pick([path])
                answer = self.page.answers(1)[0]
                self.assertEqual(script("return reads;"), [0], "the worker asked for the packed bytes")
                # Far short of the decoder's time (26 s in Chromium here), far past a walk of 1,697 bytes.
                self.assertLess(time.monotonic() - started, 10, "the page answered after unpacking")
                self.assertEqual(answer.message, ALREADY)
                self.assertEqual(page_rows(answer.tables[0]), [("bomb.txt", self.BOMB_SIZE, 1664, "-lh5-")])
                self.assertEqual(answer.zip_links, [])
                self.assertEqual(script("return document.querySelectorAll('a.member').length"), 0)
                offers = [("bomb-4g-plain.zip", "4,294,901,874"), ("BOMB.TXT", "4,294,901,760")]
                saves = [f"Save {name} ({size} bytes)…Stop" for name, size in offers]
                self.assertEqual(script(self.SHOWN_LINES), saves[:1] + ["Save all into a folder…Stop"] + saves[1:] if picks
                                 else [self.TOO_LARGE[engine].format(name, size) for name, size in offers])

    def test_a_skipped_member_whose_data_is_damaged_leaves_no_file(self):
        # big.lzh with a byte of its stored member's data flipped near its end: with no room in
        # the Blobs, the member is unpacked only by its button, its data written into the file
        # picked 4 MiB at a time before its CRC-16 fails; the file is then left empty, its writing
        # aborted, never a file that looks whole.
        if ARGS.engine != "chromium":
            self.skipTest("only Chromium lets the page write a file the user picks")
        with open(os.path.join(self.inputs, "big.lzh"), "rb") as f:
            data = bytearray(f.read())
        data[-100] ^= 0x40
        path = os.path.join(self.scratch, "damaged-big.lzh")
        with open(path, "wb") as f:
            f.write(data)
        script = self.page.driver.execute_script
        self.page.serve()
        self.page.stand_in_picker()
        script("blobRoom.left = 0;")
        self.page.pick([path])
        self.page.answers(1)
        self.assertEqual(script("return Array.from(document.querySelectorAll('button.save'), (b) => b.textContent)"),
                         ["Save damaged-big-plain.zip (67,108,977 bytes)…", "Save BIG.BIN (67,108,865 bytes)…"])
        script("document.querySelectorAll('button.save')[1].click();")
        self.page.wait_until("return document.querySelectorAll('span.saved')[1].textContent !== ''", "the save ends")
        self.assertEqual(script("return document.querySelectorAll('span.saved')[1].textContent"),
                         " BIG.BIN: its data does not match the CRC its header gives; the file is damaged;"
                         " BIG.BIN was not saved.")
        self.assertEqual(self.page.picked_file("BIG.BIN", 0, 0)[0], 0)

    def test_100000_members_are_walked_and_given_in_parts(self):
        # many.lzh's 100,000 stored members of one byte each, listed and given within the
        # harness's deadline for an answer; the list shows the first 1,000, and 1,000 more at a
        # press; the ZIP, above the list, holds them all. In Chromium, whose DevTools protocol
        # tells the page's heap, what the page holds of them is bounded.
        path = os.path.join(self.inputs, "many.lzh")
        heaps = self.heap_reader() if self.page.engine == "chromium" else None

        def page_heap():
            page = heaps("collect")["page"]
            return page["usedSize"] + page.get("backingStorageSize", 0)

        before = page_heap() if heaps else None
        self.page.pick([path])
        answer = self.page.answers(1)[0]
        if heaps:
            held = (page_heap() - before) / 100000
            heaps.close()
            self.assertLess(held, self.BYTES_A_MEMBER, "bytes of the page's heap a member")
        script = self.page.driver.execute_script
        self.assertEqual(answer.message, ALREADY)
        self.assertEqual(len(answer.tables[0]), 1000)
        self.assertEqual(answer.tables[0][0][:4], ("F0", "1", "1", "-lh0-"))
        self.assertEqual(script("return Array.from(document.querySelectorAll('button.more'), (b) => b.textContent)"),
                         ["Show 1,000 more of the 100,000 members", "Show 1,000 more of the 100,000 files"])
        script("document.querySelector('button.more').click();")
        self.assertEqual(script("return document.querySelectorAll('table.members tbody tr').length"), 2000)
        self.assertEqual(script("return document.querySelectorAll('ul.files li').length"), 1000)
        self.assertTrue(script(f"return {ZIP_ABOVE}(document.querySelector('ul.files'))"))
        with open(path, "rb") as f:
            listed = lhasa_listing(f.read(), self.scratch)
        self.assertEqual(len(listed), 100000)
        line = script("return arguments[0].parentElement.textContent;", answer.zip_links[0])
        size = int(re.search(r"\(([\d,]+) bytes\)", line).group(1).replace(",", ""))
        name, saved = self.page.download(answer.zip_links[0], size)
        self.assertEqual(name, "many-plain.zip")
        with zipfile.ZipFile(io.BytesIO(saved)) as archive:
            self.assertIsNone(archive.testzip())
            entries = {info.filename: archive.read(info) for info in archive.infolist()}
        self.assertEqual(entries, {name.upper(): bytes([ord("a") + n % 26]) for n, (name, _, _, _) in enumerate(listed)})

    def test_a_worker_that_fails_is_said_to_on_its_file(self):
        cannot_start = "The page could not start the worker that unpacks the files in plain.lzh; they are not given."
        failed = "The worker that unpacks the files in plain.lzh failed; they are not given."
        silent = "The worker that unpacks the files in plain.lzh stopped answering; they are not given."
        # Each: what stands in for the browser's Worker (or null), and the page's words.
        cases = [
            ("cannot be made", "window.Worker = function () { throw new DOMException('refused', 'SecurityError'); };",
             cannot_start),
            ("fails as it starts", "window.Worker = class { constructor() { setTimeout(() => this.onerror("
             "{ preventDefault() {} }), 0); } postMessage() {} terminate() {} };", cannot_start),
            ("never starts", "window.Worker = class { postMessage() {} terminate() {} }; workerPatience = 200;",
             cannot_start),
            ("fails at work", "window.Worker = class { constructor() { setTimeout(() => this.onmessage("
             "{ data: { kind: 'ready' } }), 0); } postMessage() { setTimeout(() => this.onmessage("
             "{ data: { kind: 'failed' } }), 0); } terminate() {} };", failed),
            # The real worker, its slice never given.
            ("waits past the page's patience", None, silent),
        ]
        for label, stand_in, words in cases:
            with self.subTest(worker=label):
                self.page.driver.get(self.page.url)
                if stand_in is not None:
                    self.page.driver.execute_script(stand_in)
                    self.page.pick([os.path.join(self.inputs, "plain.lzh")])
                else:
                    self.page.driver.execute_script("workerPatience = 200;")
                    self.pick_holding("plain.lzh")
                answer = self.page.answers(1)[0]
                self.assertEqual(answer.message, ALREADY)
                self.assertEqual(answer.words, [words])
                self.assertEqual(answer.file_lists, [])
                self.assertEqual(self.page.driver.execute_script(
                    "return document.querySelectorAll('#working .working').length"), 0)

    def test_shows_its_version(self):
        self.assertEqual(self.page.driver.find_element(By.CLASS_NAME, "version").get_attribute("textContent"),
                         f"lzhstrip {ARGS.version}")

    def test_a_phone_screen(self):
        # 320 CSS pixels wide and 568 high, the smallest phones: the file button is on the first
        # screen, nothing reaches past the screen's edge, the newest answer comes into view, and
        # the picker shows nothing stale beside it.
        self.page.narrow(320, 568)
        driver = self.page.driver
        bottom, height = driver.execute_script(
            "return [document.getElementById('files').getBoundingClientRect().bottom, window.innerHeight]")
        self.assertLessEqual(bottom, height, "the file button is below the first screen")
        sideways = "return document.documentElement.scrollWidth - document.documentElement.clientWidth"
        self.assertEqual(driver.execute_script(sideways), 0, "the page scrolls sideways before any file")
        rows = CASES["several_files_at_once"]
        self.page.pick([os.path.join(self.inputs, row.name) for row in rows])
        self.page.answers(len(rows))
        self.assertEqual(driver.execute_script(sideways), 0, "the page scrolls sideways with the answers")
        # Every column of the member lists stays on the screen: none scrolls out of view within its list.
        cut = driver.execute_script(
            "return Math.max(...Array.from(document.querySelectorAll('.members th, .members td'),"
            " (cell) => cell.getBoundingClientRect().right)) - document.documentElement.clientWidth")
        self.assertLessEqual(cut, 0, "a column of a member list reaches past the screen's edge")
        top, bottom, height = driver.execute_script(
            "const r = document.querySelector('#results > li:last-child').getBoundingClientRect();"
            "return [r.top, r.bottom, window.innerHeight];")
        # Layout is in fractions of a pixel; the scroll aligns to a whole one. An answer taller
        # than the screen shows from its start.
        self.assertTrue(0 <= top and (bottom <= height + 1 or top <= 1),
                        f"the newest answer spans {top} to {bottom} of {height}")
        self.assertEqual(driver.execute_script("return document.getElementById('files').value"), "")
        self.assertEqual(driver.execute_script("return getComputedStyle(document.getElementById('files')).color"),
                         "rgba(0, 0, 0, 0)", "the picker's own words show")
        # Each member's fields stand under its name, each on one line: no number or date broken.
        broken = driver.execute_script("""
            const said = [];
            for (const row of document.querySelectorAll('.members tbody tr')) {
              const name = row.querySelector('td.name').getBoundingClientRect();
              for (const cell of row.querySelectorAll('td:not(.name)')) {
                const box = cell.getBoundingClientRect();
                if (box.height === 0) { continue; }
                if (box.top < name.bottom - 1) { said.push(cell.textContent + ' beside the name'); }
                if (box.height > parseFloat(getComputedStyle(cell).lineHeight) * 1.5) { said.push(cell.textContent + ' broken'); }
              }
            }
            return said;""")
        self.assertEqual(broken, [])
        # The ZIP's link stands above its list of files.
        self.assertTrue(driver.execute_script(
            "const lists = Array.from(document.querySelectorAll('ul.files'));"
            f"return lists.length > 0 && lists.every({ZIP_ABOVE});"))
        # A file at work shows its progress in view wherever the page is scrolled to: a bomb, given
        # room in the Blobs so that it is unpacked.
        driver.execute_script("blobRoom.left = Infinity;")
        self.page.pick([os.path.join(self.inputs, "bomb.lzh")])
        row = "document.querySelector('#working .working')"
        self.page.wait_until(f"return {row} !== null && !{row}.hidden", "the progress bar shows")
        top, bottom, height = driver.execute_script(
            f"window.scrollTo(0, document.documentElement.scrollHeight); const r = {row}.getBoundingClientRect();"
            "return [r.top, r.bottom, window.innerHeight];")
        self.assertTrue(0 <= top and bottom <= height + 1, f"the progress spans {top} to {bottom} of {height}")
        driver.execute_script(f"{row}.querySelector('button.stop').click();")
        self.page.answers(len(rows) + 1)

    def test_names_what_it_carries(self):
        with open(ARGS.page, encoding="utf-8") as f:
            page = f.read()
        first_comment = page[page.index("<!--"):page.index("-->")]
        self.assertIn("JavaScript runtime of emscripten", first_comment)
        self.assertRegex(first_comment, "(?i)licen[cs]e")
        # lhasa's decoders, with the notice its licence asks for.
        self.assertRegex(first_comment, r"decoders of lhasa \S+ \(the Debian source package lhasa, lhasa_\S+\.dsc\)")
        self.assertIn("Copyright (c) 2011, 2012, Simon Howard", first_comment)
        self.assertIn("Permission to use, copy, modify, and/or distribute this software", first_comment)

    def test_zip_numbers_past_4_gib_reach_zip64_whole(self):
        """The script hands the module's ZIP writer its offsets, sizes and count as doubles: past
        4 GiB, past 2^40 and past 16 bits they come out whole in Zip64's records, as a ZIP of
        more than 4 GiB needs them (no such ZIP is made here). The folder is a level-0 header."""
        offset, count, central_at, central_size = 5 * 2**40 + 12345, 70000, 6 * 2**40 + 7, 2**32 + 3
        body = b"-lhd-" + struct.pack("<IIIBBB", 0, 0, 0x5A210000, 0x10, 0, 3) + b"dir" + struct.pack("<H", 0)
        header = bytes([len(body), sum(body) & 0xFF]) + body
        local_size, records, end = self.page.driver.execute_script("""
            const [header, offset, count, centralAt, centralSize] = arguments;
            return Promise.resolve(search).then(async (module) => {
              const unpacking = module._unpacking_open();
              module.HEAPU8.set(header, module._unpacking_header(unpacking));
              const told = JSON.parse(module.UTF8ToString(await module.ccall("unpack_member", "number",
                ["number", "number", "number", "number"], [unpacking, header.length, 0, offset], { async: true })));
              const at = module._unpacking_zip_bytes(unpacking);
              const records = Array.from(module.HEAPU8.slice(at, at + told.local + told.central));
              module._unpacking_close(unpacking);
              const walk = module._walk_open();
              const size = module._zip_end(walk, count, centralAt, centralSize);
              const end = Array.from(module.HEAPU8.slice(module._walk_zip_bytes(walk), module._walk_zip_bytes(walk) + size));
              module._walk_close(walk);
              return [told.local, records, end];
            });""", list(header), offset, count, central_at, central_size)
        central = bytes(records)[local_size:]
        # A folder's central record: the offset's field says Zip64, whose extra field holds it.
        self.assertEqual(struct.unpack_from("<I", central, 0)[0], 0x02014B50)
        name_length = struct.unpack_from("<H", central, 28)[0]
        self.assertEqual(struct.unpack_from("<I", central, 42)[0], 0xFFFFFFFF)
        self.assertEqual(struct.unpack_from("<HHQQQ", central, 46 + name_length), (1, 24, 0, 0, offset))
        # The Zip64 end record, its locator, then the end record with every field saying Zip64.
        end = bytes(end)
        self.assertEqual(struct.unpack_from("<IQHHIIQQQQ", end, 0),
                         (0x06064B50, 44, 0x032D, 45, 0, 0, count, count, central_size, central_at))
        self.assertEqual(struct.unpack_from("<IIQI", end, 56), (0x07064B50, 0, central_at + central_size, 1))
        self.assertEqual(struct.unpack_from("<IHHHHIIH", end, 76),
                         (0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))

    def test_keyboard_reaches_the_picker_and_its_label_names_it(self):
        self.page.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        focused = self.page.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute("id"), "files")
        self.assertEqual(self.page.driver.execute_script("return document.getElementById('files').labels[0].textContent"),
                         "Choose self-extracting archives")
        self.assertEqual(self.page.driver.find_element(By.ID, "results").get_attribute("aria-live"), "polite")


# The hostile names (fixture_writer's hostile.lzh), each file in the archive's order: as the page
# lists it, the name its header stores, where lhasa writes it (None where lhasa writes nothing:
# it stops at a name too long for the file system), the name its link saves under, and its path in
# the ZIP: inside the folder, each its own, as the most folding file system compares names.
LONG_NAME = "L" * 300 + ".txt"
HOSTILE_NAMES = [
    ("../../evil.txt", b"..\\..\\evil.txt", "evil.txt", "evil.txt", "evil.txt"),
    ("_etc_passwd", b"/etc/passwd", "_etc_passwd", "_etc_passwd", "_etc_passwd"),
    ("C:/x.txt", b"C:\\x.txt", "C:/x.txt", "x.txt", "x.txt"),
    ("a/b/c.txt", b"a\\b\\c.txt", "a/b/c.txt", "c.txt", "a/b/c.txt"),
    ("CON", b"CON", "con", "_CON", "_CON"),
    ("nul.txt", b"nul.txt", "nul.txt", "_nul.txt", "_nul.txt"),
    ("trailing. ", b"trailing. ", "trailing. ", "trailing", "trailing"),
    ("bell\ufffd.txt", b"bell\x07.txt", "bell\x07.txt", "bell\ufffd.txt", "bell\ufffd.txt"),
    ("CON .txt", b"CON .txt", "CON .txt", "_CON .txt", "_CON .txt"),
    ("nul  .txt", b"nul  .txt", "nul  .txt", "_nul  .txt", "_nul  .txt"),
    ("CONIN$", b"CONIN$", "CONIN$", "_CONIN$", "_CONIN$"),
    ("CONOUT$", b"CONOUT$", "CONOUT$", "_CONOUT$", "_CONOUT$"),
    ("COM\u00b9", "COM\u00b9".encode(), "COM\u00b9", "_COM\u00b9", "_COM\u00b9"),
    ("LPT\u00b3.txt", "LPT\u00b3.txt".encode(), "LPT\u00b3.txt", "_LPT\u00b3.txt", "_LPT\u00b3.txt"),
    ("q?.txt", b"q?.txt", "q?.txt", "q_.txt", "q_.txt"),
    ("q*.txt", b"q*.txt", "q*.txt", "q_ (2).txt", "q_ (2).txt"),
    ("x", b"x", "x", "x", "x"),
    ("x.", b"x.", "x.", "x (2)", "x (2)"),
    ("dup.txt", b"dup.txt", "dup.txt", "dup.txt", "dup.txt"),
    ("dup.txt", b"dup.txt", "dup.txt", "dup (2).txt", "dup (2).txt"),
    ("Case.txt", b"Case.txt", "Case.txt", "Case.txt", "Case.txt"),
    ("CASE.TXT", b"CASE.TXT", "CASE.TXT", "CASE (2).TXT", "CASE (2).TXT"),
    ("caf\u00e9.txt", "caf\u00e9.txt".encode(), "caf\u00e9.txt", "caf\u00e9.txt", "caf\u00e9.txt"),
    ("cafe\u0301.txt", "cafe\u0301.txt".encode(), "cafe\u0301.txt", "cafe\u0301 (2).txt", "cafe\u0301 (2).txt"),
    ("same_inner.txt", b"same/inner.txt", "same_inner.txt", "same_inner.txt", "same_inner.txt"),
    (LONG_NAME, LONG_NAME.encode(), None, "L" * 236 + ".txt", "L" * 251 + ".txt"),
    ("\u00e9" * 40000, b"\xe9" * 40000, None, "\u00e9" * 120, "\u00e9" * 127),
    ("same", b"same", None, "same (2)", "same (2)"),
    ("same/inner.txt", b"same\\inner.txt", None, "inner.txt", "same/inner.txt"),
]
# The folders in the ZIP: a directory entry, and the Amiga's empty member named with a "/".
HOSTILE_FOLDERS = ["MainDir/02_EmptyDir", "same"]


def files_under(folder):
    """Every regular file below folder, by its path from there: {path: bytes}; and whether
    anything else (a link, a device) is there."""
    files, other = {}, False
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    files[os.path.relpath(full, folder)] = f.read()
            else:
                other = True
    return files, other


def hostile_names_stay_inside_the_folder(self):
    """Each link saves its member's bytes, as lhasa writes them where it writes them, under a name
    with no folder in it, each link's its own, and the list says a name saved otherwise than it
    reads; the ZIP's entries extract, by unzip, bsdtar and Python's zipfile, inside the folder they
    are extracted into, each member under the name the table gives."""
    path = os.path.join(self.inputs, "hostile.lzh")
    self.page.pick([path])
    answer = self.page.answers(1)[0]
    self.assertEqual(answer.message, ALREADY)
    # What lhasa writes, and where: it stops at the name too long for the file system.
    lhasa_folder = os.path.join(self.scratch, "lhasa")
    os.makedirs(lhasa_folder)
    subprocess.run(["lhasa", "xq", path], cwd=lhasa_folder, capture_output=True, check=False)
    by_lhasa, _ = files_under(lhasa_folder)
    self.assertEqual(sorted(by_lhasa), sorted({row[2] for row in HOSTILE_NAMES if row[2] is not None}))
    data = [b"member " + stored + b"\n" for _, stored, _, _, _ in HOSTILE_NAMES]
    for (shown, _, lhasa_path, _, _), content in zip(HOSTILE_NAMES, data):
        if lhasa_path is not None:
            self.assertTrue(by_lhasa[lhasa_path] == content, f"{shown}: the table's bytes are not what lhasa writes")
    links = answer.file_lists[0].find_elements(By.CSS_SELECTOR, "a.member")
    self.assertEqual([link.get_attribute("textContent") for link in links], [row[0] for row in HOSTILE_NAMES])
    for link, (shown, _, _, saved_as, _), content in zip(links, HOSTILE_NAMES, data):
        with self.subTest(link=shown[:40]):
            line = self.page.driver.execute_script("return arguments[0].parentElement.textContent;", link)
            said = f", saved as {saved_as}" if re.search(r" \(\d+\)", saved_as) else ""
            self.assertTrue(line.endswith(f" ({len(content):,} bytes{said})"), line[-300:])
            # Firefox saves a run of spaces as one.
            saved_name = re.sub(" +", " ", saved_as) if self.page.engine == "firefox" else saved_as
            name, saved = self.page.download(link, len(content), saved_name)
            self.assertEqual(name, saved_as)
            self.assertTrue(saved == content, f"{shown[:40]}: not the member's bytes")
    zip_file = zip_name(output_name(self.page, "hostile.lzh"))
    line = self.page.driver.execute_script("return arguments[0].parentElement.textContent;", answer.zip_links[0])
    size = int(re.search(r"\(([\d,]+) bytes\)", line).group(1).replace(",", ""))
    name, saved = self.page.download(answer.zip_links[0], size)
    self.assertEqual(name, zip_file)
    zip_path = os.path.join(self.scratch, zip_file)
    with open(zip_path, "wb") as f:
        f.write(saved)
    expected = {in_zip: content for (_, _, _, _, in_zip), content in zip(HOSTILE_NAMES, data)}
    self.assertEqual(len(expected), len(HOSTILE_NAMES), "the table gives two members one path")
    # zipfile takes a name's UTF-8 flag at its word: an unflagged name reads as code page 437.
    with zipfile.ZipFile(zip_path) as archive:
        self.assertEqual(sorted(info.filename for info in archive.infolist() if not info.is_dir()), sorted(expected))
        self.assertEqual(sorted(info.filename for info in archive.infolist() if info.is_dir()),
                         sorted(folder + "/" for folder in HOSTILE_FOLDERS))
    # Extracted in a UTF-8 locale, as a user's shell has it, into a folder within a folder:
    # nothing may land beside the inner one.
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    extract_all = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
    for reader, command in (("unzip", ["unzip", "-q", zip_path, "-d"]), ("bsdtar", ["bsdtar", "-xf", zip_path, "-C"]),
                            ("zipfile", [sys.executable, "-c", extract_all, zip_path])):
        with self.subTest(reader=reader):
            outer = os.path.join(self.scratch, reader)
            inner = os.path.join(outer, "inside")
            os.makedirs(inner)
            done = subprocess.run(command + [inner], capture_output=True, env=environment, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(outer), ["inside"], f"{reader} wrote beside the folder")
            extracted, other = files_under(inner)
            self.assertFalse(other, f"{reader} made something that is no regular file")
            # bsdtar writes a name composed (NFC): the decomposed café's mark keeps it apart.
            written = {unicodedata.normalize("NFC", in_zip) if reader == "bsdtar" else in_zip: content
                       for in_zip, content in expected.items()}
            self.assertEqual(sorted(extracted), sorted(written))
            for in_zip, content in written.items():
                self.assertTrue(extracted[in_zip] == content, f"{reader}: {in_zip[:40]} is not the member's bytes")
            for folder in HOSTILE_FOLDERS:
                self.assertTrue(os.path.isdir(os.path.join(inner, folder)), f"{reader}: {folder} is no folder")
    self.check_nothing_left_the_machine()


PageTest.test_hostile_names_stay_inside_the_folder = hostile_names_stay_inside_the_folder


# Archives saved into a folder, each: its file, where its archive starts, the files the folder
# holds before (path, bytes), the members' paths (in small letters) that do not unpack whole, and
# the words after the save. The folder then holds what lhasa writes for each member but those
# (and those planted, as they were); the hostile names' files are the ZIP's (HOSTILE_NAMES).
FOLDER_SAVES = [
    ("plain.lzh", 0, [("README.TXT", b"the user's own\n")], [],
     " Saved 2 files into picked. Left as they were, since picked holds them already: README.TXT."),
    ("damaged.sfx", 2000, [], ["gpl-2"], " Saved @ files into picked. Not saved, since they do not unpack whole: gpl-2."),
    ("cut.lzh", 0, [], ["bash.bin"], " Saved 1 file into picked. Not saved, since they do not unpack whole: bash.bin."),
    ("hostile.lzh", 0, [], [], f" Saved {len(HOSTILE_NAMES)} files into picked."),
]

# The slices the page hands the worker from the 24th on (6 MiB of the file) wait in `sliceHeld`.
HOLDING_FROM_THE_24TH_SLICE = (
    "window.sliceHeld = []; let handed = 0; const post = Worker.prototype.postMessage;"
    "Worker.prototype.postMessage = function (message, transfer) {"
    " if (message && message.kind === 'slice' && ++handed >= 24) {"
    "  sliceHeld.push(() => post.call(this, message, transfer)); } else { post.call(this, message, transfer); } };")


def save_into_folder(page):
    """Presses the first "Save all into a folder…" (the stand-in picker's); its words once said."""
    page.driver.execute_script("document.querySelector('button.folder').click();")
    page.wait_until("return document.querySelector('span.folder-saved').textContent !== ''", "the folder's save ends")
    return page.driver.execute_script("return document.querySelector('span.folder-saved').textContent;")


def members_saved_into_a_folder(self):
    """Each archive saved into the stand-in's folder: every file in it is what lhasa writes, under
    the path the ZIP gives it; none of a member that does not unpack whole, nor over a file the
    folder held; and nothing outside the folder, whatever the names."""
    script = self.page.driver.execute_script
    if self.page.engine != "chromium":
        # WebKitGTK and Firefox have no window.showDirectoryPicker: no page writes into a folder.
        self.page.pick([os.path.join(self.inputs, "plain.lzh")])
        self.page.answers(1)
        self.assertEqual(script("return [typeof window.showDirectoryPicker, document.querySelectorAll('div.folder').length]"),
                         ["undefined", 0])
        return
    # Chromium gives a page from the disk no file system of its origin's own.
    self.page.serve()
    for shown, (name, start, planted, damaged, words) in enumerate(FOLDER_SAVES):
        with self.subTest(file=name):
            script("return navigator.storage.getDirectory().then((root) => root.removeEntry('picked', { recursive: true }))"
                   ".catch(() => {});")
            self.page.stand_in_folder_picker(planted)
            self.page.pick([os.path.join(self.inputs, name)])
            self.page.answers(shown + 1)
            script("document.querySelectorAll('#results > li')[arguments[0]].scrollIntoView();", shown)
            script("document.querySelectorAll('#results > li')[arguments[0]].querySelector('button.folder').click();", shown)
            self.page.wait_until(f"return document.querySelectorAll('#results > li')[{shown}]"
                                 ".querySelector('span.folder-saved').textContent !== ''", f"{name} is saved")
            said = script(f"return document.querySelectorAll('#results > li')[{shown}]"
                          ".querySelector('span.folder-saved').textContent;")
            files, folders = self.page.origin_files()
            self.assertTrue(all(path.startswith("picked/") for path in list(files) + folders if path != "picked/"),
                            f"written outside the folder: {sorted(files)} {folders}")
            saved = {path[len("picked/"):]: data for path, data in files.items()}
            if name == "hostile.lzh":
                expected = {in_zip: b"member " + stored + b"\n" for _, stored, _, _, in_zip in HOSTILE_NAMES}
                self.assertEqual(sorted(saved), sorted(expected))
                for folder in HOSTILE_FOLDERS:
                    self.assertIn(f"picked/{folder}/", folders)
            else:
                with open(os.path.join(self.inputs, name), "rb") as f:
                    by_lhasa = extracted_files(f.read()[start:], self.scratch, ["lhasa", "xq"])
                self.assertTrue(set(damaged) <= set(by_lhasa), "lhasa writes every member")
                expected = {path: data for path, data in by_lhasa.items() if path not in damaged}
                expected = {path: data for path, data in expected.items()
                            if path not in (planted_path.lower() for planted_path, _ in planted)}
                expected.update(planted)
                self.assertEqual(len({path.lower() for path in saved}), len(saved))
                saved = {path if path in dict(planted) else path.lower(): data for path, data in saved.items()}
                self.assertEqual(sorted(saved), sorted(expected))
                words = words.replace("@", str(len(expected)))
            for path, data in expected.items():
                self.assertTrue(saved[path] == data, f"{path[:40]}: not lhasa's bytes")
            self.assertEqual(said, words)


PageTest.test_members_saved_into_a_folder = members_saved_into_a_folder


def a_folder_save_stopped_midway_leaves_no_file_half_written(self):
    """big.lzh's member of 64 MiB, saved into a folder, stopped with 6 MiB of it read: its worker
    ends, and the folder holds no file."""
    if self.page.engine != "chromium":
        self.skipTest("WebKitGTK and Firefox have no window.showDirectoryPicker")
    script = self.page.driver.execute_script
    self.page.serve()
    self.page.stand_in_folder_picker()
    self.page.pick([os.path.join(self.inputs, "big.lzh")])
    self.page.answers(1)
    script(HOLDING_FROM_THE_24TH_SLICE)
    script("const Real = Worker; window.workers = []; window.Worker = class extends Real {"
           " constructor(url) { super(url); workers.push(this); this.ended = false; }"
           " terminate() { this.ended = true; super.terminate(); } };")
    script("document.querySelector('button.folder').click();")
    self.page.wait_until("return sliceHeld.length > 0", "the save reads 6 MiB of the member")
    self.assertGreater(script("return document.querySelector('div.folder progress').value"), 0)
    script("document.querySelector('div.folder button.stop').click();")
    self.page.wait_until("return document.querySelector('span.folder-saved').textContent !== ''", "the save stops")
    self.assertEqual(script("return document.querySelector('span.folder-saved').textContent"),
                     " Stopped: picked holds the 0 files saved before the Stop, and no file half written.")
    self.assertTrue(script("return workers.length === 1 && workers[0].ended"), "the save's worker goes on")
    self.assertEqual(self.page.origin_files(), ({}, ["picked/"]))


PageTest.test_a_folder_save_stopped_midway_leaves_no_file_half_written = a_folder_save_stopped_midway_leaves_no_file_half_written


def a_folder_save_whose_writes_outlast_the_workers_patience(self):
    """yields.lzh's two members over three slices, each write into the folder taking twice the
    worker's patience: the worker waits for the page's writes, and is not given up for its
    silence meanwhile."""
    if self.page.engine != "chromium":
        self.skipTest("WebKitGTK and Firefox have no window.showDirectoryPicker")
    script = self.page.driver.execute_script
    self.page.serve()
    self.page.stand_in_folder_picker()
    path = os.path.join(self.inputs, "yields.lzh")
    self.page.pick([path])
    self.page.answers(1)
    script("workerPatience = 300; const write = FileSystemWritableFileStream.prototype.write;"
           "FileSystemWritableFileStream.prototype.write = function (data) {"
           " return new Promise((resolve) => setTimeout(resolve, 600)).then(() => write.call(this, data)); };")
    self.assertEqual(save_into_folder(self.page), " Saved 2 files into picked.")
    with open(path, "rb") as f:
        by_lhasa = extracted_files(f.read(), self.scratch, ["lhasa", "xq"])
    files, _ = self.page.origin_files()
    self.assertEqual({path[len("picked/"):].lower(): data for path, data in files.items()}, by_lhasa)


PageTest.test_a_folder_save_whose_writes_outlast_the_workers_patience = a_folder_save_whose_writes_outlast_the_workers_patience


def add_case(name, rows):
    setattr(PageTest, "test_" + name, lambda self: self.check_case(rows))


for case_name, case_rows in CASES.items():
    add_case(case_name, case_rows)


def check_corpus_answer(test, page, path, answer, scratch, outcomes=None, label=None):
    """One real file's answer, checked as far as the page's words allow: the tool's words first;
    each download the file from where the page says it starts (the tool's own: what the tool
    writes); each list of members the one lhasa gives for the bytes it belongs to, and each
    member's file what lhasa writes for them. outcomes, where given, gets a (method, outcome)
    for each member listed: check_files' outcomes, and "folder". A line for the file is printed."""
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    printed, written = tool_result(scratch, path, output_name(page, name))
    test.assertEqual(answer.message, printed)
    tool_start = len(data) - len(written) if written is not None else 0
    offered = [int(n.replace(",", "")) for n in re.findall(r"(?:from|archive at) ([\d,]+)", " ".join(answer.words))]
    starts, names_by_start = [], {}
    for link in answer.links:
        found = re.search(r"from ([\d,]+)$", link.get_attribute("textContent"))
        start = int(found.group(1).replace(",", "")) if found else (tool_start if written else offered[-1])
        name_saved, saved = page.download(link, len(data) - start)
        test.assertEqual(name_saved, saved_name(link.get_attribute("textContent")))
        test.assertTrue(saved == data[start:], f"the download from {start} differs")
        starts.append(start)
        names_by_start.setdefault(start, name_saved)
    # Each list belongs to the tool's start when the headers from it form an archive, else to
    # the start offered.
    following = [int(n.replace(",", "")) for n in
                 re.findall(r"another archive begins at ([\d,]+)", " ".join(answer.words))]
    offered = [start for start in offered if start not in following]
    table_starts = ([tool_start] if answer.tables and not offered else []) + (offered[-1:] if answer.tables else [])
    table_starts += following
    test.assertEqual(len(table_starts), len(answer.tables))
    lists, zips = iter(answer.file_lists), iter(answer.zip_links)
    files = []
    for table, start in zip(answer.tables, table_starts):
        rows = page_rows(table)
        if any(r[3] != "-lhd-" for r in rows):
            archive_name = names_by_start.get(start, output_name(page, name))
            by_name = {}
            files.append(check_files(test, page, next(lists), zips, rows, data[start:], scratch,
                                     zip_name(archive_name), outcomes=by_name))
            if outcomes is not None:
                outcomes.extend((r[3], by_name.get(r[0], "folder")) for r in rows)
        elif outcomes is not None:
            outcomes.extend((r[3], "folder") for r in rows)
        listed = lhasa_listing(data[start:], scratch)
        if not listed:
            # lhasa lists nothing of a level-0 archive that holds a member without a
            # name; bsdtar passes over that member.
            named = [(name, size) for name, size, _, _ in rows if name != "(no name)"]
            test.assertEqual(named, bsdtar_listing(data[start:], scratch))
            continue
        # A name that is no UTF-8 is shown read by its system's character set, or with
        # U+FFFD; lhasa prints its bytes.
        test.assertEqual(len(rows), len(listed))
        for row, lhasa_row in zip(rows, listed):
            test.assertEqual(row[1:], lhasa_row[1:])
            if "\ufffd" not in row[0] and "\ufffd" not in lhasa_row[0]:
                # lhasa lists a name with ".." in it as it writes it.
                test.assertEqual(lhasa_path(row[0]) if ".." in row[0].split("/") else row[0], lhasa_row[0])
    print(f"{label or name}: {answer.message!r} {answer.words} downloads from {starts} "
          f"members {[len(t) for t in answer.tables]} files given and words said {files}", file=sys.stderr)


class CorpusTest(unittest.TestCase):
    """Every file of a directory of real archives at once, each answer checked by
    check_corpus_answer."""

    def test_every_file(self):
        scratch = os.path.join(ARGS.scratch, "corpus")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        page = Page(ARGS.engine, ARGS, scratch)
        self.addCleanup(page.close)
        names = sorted(n for n in os.listdir(ARGS.corpus) if n not in ("README.md", "SHA256SUMS"))
        page.pick([os.path.join(ARGS.corpus, n) for n in names])
        for name, answer in zip(names, page.answers(len(names))):
            with self.subTest(file=name):
                check_corpus_answer(self, page, os.path.join(ARGS.corpus, name), answer, scratch)


# The files of lhasa's own test archives that the checks leave out, and why.
LEFT_OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lhasa_archives_left_out.txt")


class LhasaArchivesTest(unittest.TestCase):
    """Every file of lhasa's own test archives (its source's test/archives), less those left out,
    picked a folder at a time, each answer checked by check_corpus_answer; then a table of the
    members by method: how many, how many the page gives as lhasa writes them."""

    def test_every_file(self):
        with open(LEFT_OUT, encoding="utf-8") as f:
            left_out = {line.split(" ", 1)[0] for line in f if line.strip() and not line.startswith("#")}
        self.assertTrue(left_out, "no list of the files left out")
        folders = {}
        for root, _, names in os.walk(ARGS.lhasa_archives):
            for name in names:
                path = os.path.relpath(os.path.join(root, name), ARGS.lhasa_archives)
                if name != "README" and path not in left_out:
                    folders.setdefault(os.path.dirname(path), []).append(path)
        self.assertTrue(folders, f"no archives in {ARGS.lhasa_archives}")
        scratch = os.path.join(ARGS.scratch, "lhasa-archives")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        page = Page(ARGS.engine, ARGS, scratch)
        self.addCleanup(page.close)
        outcomes, shown = [], 0
        for folder in sorted(folders):
            paths = sorted(folders[folder])
            page.pick([os.path.join(ARGS.lhasa_archives, path) for path in paths])
            answers = page.answers(shown + len(paths), shown)
            shown += len(paths)
            for path, answer in zip(paths, answers):
                with self.subTest(file=path):
                    check_corpus_answer(self, page, os.path.join(ARGS.lhasa_archives, path), answer, scratch, outcomes,
                                        path)
        print(f"{shown} files; method, members, given as lhasa writes them, folders and links, words said instead",
              file=sys.stderr)
        for method in sorted({method for method, _ in outcomes}):
            counts = [sum(1 for m, o in outcomes if m == method and o == kind)
                      for kind in ("equal", "folder", "said")]
            print(method, sum(counts), *counts, file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", choices=["chromium", "webkit", "firefox"], required=True)
    for option in ["--page", "--tool", "--writer", "--example", "--version", "--scratch"]:
        parser.add_argument(option, required=True)
    for option in ["--chromium", "--chromedriver", "--webkitdriver", "--firefox", "--node", "--corpus", "--lhasa-archives"]:
        parser.add_argument(option)
    ARGS, rest = parser.parse_known_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    if ARGS.lhasa_archives:
        ARGS.lhasa_archives = os.path.abspath(ARGS.lhasa_archives)  # the browsers pick by absolute paths
    page_harness.TOOL = ARGS.tool
    tests = "CorpusTest" if ARGS.corpus else "LhasaArchivesTest" if ARGS.lhasa_archives else "PageTest"
    unittest.main(argv=[sys.argv[0], tests] + rest, verbosity=2)


if __name__ == "__main__":
    main()
