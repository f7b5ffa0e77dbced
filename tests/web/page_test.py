#!/usr/bin/python3
"""The browser page in headless Chromium, opened from the disk: for each table case it picks
files, reads the messages the page shows and downloads what it offers, and compares both with
what the command-line tool prints and writes for the same files.

    page_test.py --page HTML --tool LZHSTRIP --writer FIXTURE_WRITER --example HELLO_SFX
                 --chromium CHROMIUM --chromedriver CHROMEDRIVER --scratch DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import headless_chromium

ARGS = None


class Page:
    """Chromium with the page open, downloads going into a directory of their own."""

    def __init__(self, scratch):
        self.downloads = os.path.join(scratch, "downloads")
        self.driver = headless_chromium.start(ARGS.chromium, ARGS.chromedriver, os.path.join(scratch, "profile"),
                                              logs=True)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})
        self.driver.get_log("performance")  # what came before the page is not the page's
        self.driver.get("file://" + os.path.abspath(ARGS.page))

    def close(self):
        self.driver.quit()

    def pick(self, paths):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(paths))

    def results(self, count):
        """[(messages, download link or None)] once the page shows count results."""
        deadline = time.monotonic() + 20
        while len(items := self.driver.find_elements(By.CSS_SELECTOR, "#results > li")) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(items)} results shown, {count} expected")
            time.sleep(0.05)
        found = []
        for item in items:
            text = item.find_element(By.CSS_SELECTOR, ".messages, .note").get_attribute("textContent")
            links = item.find_elements(By.CSS_SELECTOR, "a.download")
            found.append((text, links[0] if links else None))
        return found

    def download(self, link):
        """Clicks the link; the name and the bytes of the file it saves."""
        name = link.get_attribute("download")
        path = os.path.join(self.downloads, name)
        link.click()
        deadline = time.monotonic() + 20
        while not os.path.exists(path) or os.path.exists(path + ".crdownload"):
            if time.monotonic() > deadline:
                raise AssertionError(f"{name} was not downloaded")
            time.sleep(0.05)
        time.sleep(0.1)
        with open(path, "rb") as f:
            return name, f.read()

    def requests(self):
        """The URLs the page asked for."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def console(self):
        return [entry["message"] for entry in self.driver.get_log("browser")]


def tool_result(inputs, name, output_name):
    """What the command-line tool prints for the input, without the last line end, and the
    bytes it writes (None when it writes nothing)."""
    work = os.path.join(ARGS.scratch, "tool")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(os.path.join(inputs, name), work)
    done = subprocess.run([ARGS.tool, name, output_name], cwd=work, capture_output=True)
    written = os.path.join(work, output_name)
    if not os.path.exists(written):
        return done.stdout.decode().rstrip("\n"), None
    with open(written, "rb") as f:
        return done.stdout.decode().rstrip("\n"), f.read()


# name: the files picked together, and for each the message the page shows and the name of
# the download it offers (None: no download).
CASES = {
    "converted": [("game.sfx", "game.sfx --> game.lzh", "game.lzh")],
    "plain_archive": [("plain.lzh", "This file is already an LHARChive\nNo conversion is nessessary", None)],
    "no_header": [("stub.exe", "stub.exe isn't an LHARChive", None)],
    # The tool prints nothing for an empty file; a page that shows nothing looks broken.
    "empty_file": [("empty.sfx", "empty.sfx is empty: there is nothing to convert", None)],
    "header_at_the_windows_last_place": [("edge.sfx", "edge.sfx --> edge.lzh", "edge.lzh")],
    "bundled_example": [("hello.sfx", "hello.sfx --> hello.lzh", "hello.lzh")],
    "several_files_at_once": [
        ("game.sfx", "game.sfx --> game.lzh", "game.lzh"),
        ("stub.exe", "stub.exe isn't an LHARChive", None),
        ("edge.sfx", "edge.sfx --> edge.lzh", "edge.lzh"),
        ("plain.lzh", "This file is already an LHARChive\nNo conversion is nessessary", None),
    ],
}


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
        self.page = Page(self.scratch)
        self.addCleanup(self.page.close)

    def check_case(self, files):
        self.page.pick([os.path.join(self.inputs, name) for name, _, _ in files])
        shown = self.page.results(len(files))
        self.assertEqual(len(shown), len(files))
        for (name, message, download), (text, link) in zip(files, shown):
            with self.subTest(file=name):
                self.assertEqual(text, message)
                output_name = download or name + ".lzh"
                printed, written = tool_result(self.inputs, name, output_name)
                if os.path.getsize(os.path.join(self.inputs, name)) > 0:
                    self.assertEqual(text, printed, "the page's words differ from the tool's")
                if download is None:
                    self.assertIsNone(link)
                    self.assertIsNone(written)
                    continue
                self.assertIsNotNone(link)
                saved_name, saved = self.page.download(link)
                self.assertEqual(saved_name, download)
                self.assertTrue(saved == written, f"download of {len(saved)} bytes, the tool wrote {len(written)}")
        self.check_nothing_left_the_machine()

    def check_nothing_left_the_machine(self):
        for url in self.page.requests():
            self.assertTrue(url.startswith(("file://", "blob:")), f"the page asked for {url}")
        self.assertEqual(self.page.console(), [], "the browser's console")

    def test_a_file_that_cannot_be_read(self):
        # A file that goes away once picked: reading it fails as it would in the tool.
        self.page.driver.execute_script(
            "convertFiles([{name: 'gone.sfx', size: 100, slice: () => ({arrayBuffer: () => "
            "Promise.reject(new DOMException('gone', 'NotFoundError'))})}]);")
        self.assertEqual([text for text, _ in self.page.results(1)], ["Can't read gone.sfx"])

    def test_a_phone_screen(self):
        # 320 CSS pixels wide, the narrowest phones: nothing may reach past the screen's edge,
        # the newest result comes into view, and the picker shows nothing stale beside it.
        driver = self.page.driver
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 320, "height": 568, "deviceScaleFactor": 2, "mobile": True})
        sideways = "return document.documentElement.scrollWidth - document.documentElement.clientWidth"
        self.assertEqual(driver.execute_script(sideways), 0, "the page scrolls sideways before any file")
        files = CASES["several_files_at_once"]
        self.page.pick([os.path.join(self.inputs, name) for name, _, _ in files])
        self.page.results(len(files))
        self.assertEqual(driver.execute_script(sideways), 0, "the page scrolls sideways with the results")
        top, bottom, height = driver.execute_script(
            "const r = document.querySelector('#results > li:last-child').getBoundingClientRect();"
            "return [r.top, r.bottom, window.innerHeight];")
        # Layout is in fractions of a pixel; the scroll aligns to a whole one.
        self.assertTrue(0 <= top and bottom <= height + 1, f"the newest result spans {top} to {bottom} of {height}")
        self.assertEqual(driver.execute_script("return document.getElementById('files').value"), "")
        self.assertEqual(driver.execute_script("return getComputedStyle(document.getElementById('files')).color"),
                         "rgba(0, 0, 0, 0)", "the picker's own words show")

    def test_names_what_it_carries(self):
        with open(ARGS.page, encoding="utf-8") as f:
            page = f.read()
        first_comment = page[page.index("<!--"):page.index("-->")]
        self.assertIn("JavaScript runtime of emscripten", first_comment)
        self.assertRegex(first_comment, "(?i)licen[cs]e")

    def test_keyboard_reaches_the_picker_and_its_label_names_it(self):
        self.page.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        focused = self.page.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute("id"), "files")
        self.assertEqual(self.page.driver.execute_script("return document.getElementById('files').labels[0].textContent"),
                         "Choose self-extracting archives")
        self.assertEqual(self.page.driver.find_element(By.ID, "results").get_attribute("aria-live"), "polite")


def add_case(name, files):
    setattr(PageTest, "test_" + name, lambda self: self.check_case(files))


for case_name, case_files in CASES.items():
    add_case(case_name, case_files)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ["--page", "--tool", "--writer", "--example", "--chromium", "--chromedriver", "--scratch"]:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
