# SPDX-License-Identifier: MIT
"""The page's tests' harness: the page open in a browser, the answers it shows read back, its
downloads saved; and what the command-line tool and lhasa, an LZH reader of its own, make of the
same files."""
import base64
import functools
import http.server
import json
import os
import re
import shutil
import subprocess
import threading
import time

from selenium.webdriver.common.by import By

import browsers

# Seconds for any one wait on the browser: a bound on a hang, not on speed. A 512 MiB save took
# past 30 s with the machine's load at 20, and the faults the waits guard against take longer
# still (100,000 members answered after 356 s).
DEADLINE = 120


class Answer:
    """What the page shows for one file: the tool's words, the page's own words (its notes and
    offers, in order), each list of members (rows of name, size, packed, method, date, and
    whether it is in an offer), the links (their words and the elements), and the lists of the
    members' own files and the links to the ZIPs of them (the elements)."""

    # The words read in one call to the browser, and the elements found in one more: in Firefox each
    # search for elements takes a round trip of its own through BiDi, of some 0.1 s.
    TEXTS = """const item = arguments[0]; const text = (e) => e.textContent;
        return [Array.from(item.querySelectorAll('.messages'), text), Array.from(item.querySelectorAll('.note, p'), text),
                Array.from(item.querySelectorAll('table.members'), (table) => Array.from(table.querySelectorAll('tbody tr'),
                    (row) => Array.from(row.querySelectorAll('td'), text))),
                Array.from(item.querySelectorAll('a.download, ul.files, a.zip'), (e) => e.matches('ul') ? 'files' : e.className)];"""

    def __init__(self, item):
        driver = getattr(item, "driver", None) or item.parent
        messages, words, tables, kinds = driver.execute_script(self.TEXTS, item)
        self.message = messages[0] if messages else None
        self.words = words
        self.tables = [[tuple(row) for row in rows] for rows in tables]
        found = item.find_elements(By.CSS_SELECTOR, "a.download, ul.files, a.zip") if kinds else []
        if len(found) != len(kinds):
            raise AssertionError(f"{len(found)} links and lists found, {len(kinds)} read")
        self.links = [e for e, kind in zip(found, kinds) if kind == "download"]
        self.file_lists = [e for e, kind in zip(found, kinds) if kind == "files"]
        self.zip_links = [e for e, kind in zip(found, kinds) if kind == "zip"]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass


class Page:
    """A browser with the page open from the disk; engine is "chromium", "webkit" or "firefox"."""

    def __init__(self, engine, args, scratch):
        self.engine = engine
        self.args = args
        self.scratch = scratch
        self.downloads = os.path.join(scratch, "downloads")
        os.makedirs(self.downloads)
        if engine == "chromium":
            self.driver = browsers.start_chromium(args.chromium, args.chromedriver, os.path.join(scratch, "profile"),
                                                  downloads=self.downloads, logs=True)
            self.driver.get_log("performance")  # what came before the page is not the page's
            self.read_log = []  # the page's log entries read while downloads were waited for
        elif engine == "webkit":
            self.driver = browsers.start_webkit(args.webkitdriver, self.downloads)
        else:
            self.driver = browsers.start_firefox(args.node, args.firefox, os.path.join(args.scratch, "firefox"),
                                                 DEADLINE)
        self.url = "file://" + os.path.abspath(args.page)
        self.driver.get(self.url)

    def close(self):
        self.driver.quit()
        self.close_server()

    def narrow(self, width, height):
        """The page on a screen of width × height CSS pixels: a phone's in Chromium; in Firefox a
        viewport of that size (BiDi has no phone to emulate), its scrollbar taken out of the width;
        in WebKitGTK, whose window cannot be made that small, a frame of that size."""
        if self.engine == "chromium":
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
            return
        if self.engine == "firefox":
            self.driver.set_viewport(width, height)
            return
        frame = os.path.join(self.scratch, "frame.html")
        with open(frame, "w", encoding="utf-8") as f:
            f.write(f'<!DOCTYPE html><body style="margin:0"><iframe src="{self.url}" '
                    f'style="border:0;width:{width}px;height:{height}px"></iframe>')
        self.driver.get("file://" + frame)
        self.driver.switch_to.frame(0)

    def serve(self):
        """The page opened from a server of its own on 127.0.0.1 (Chromium gives a page from the
        disk no file system of its origin's own), for as long as the page is open."""
        folder = os.path.dirname(os.path.abspath(self.args.page))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.served = server
        self.url = f"http://127.0.0.1:{server.server_address[1]}/{os.path.basename(self.args.page)}"
        self.driver.get(self.url)

    def close_server(self):
        if getattr(self, "served", None) is not None:
            self.served.shutdown()
            self.served.server_close()

    def without_picker(self):
        """The page opened again in a Chromium that lets no page write a file or a folder the user
        picks."""
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "delete window.showSaveFilePicker; delete Window.prototype.showSaveFilePicker;"
                      "delete window.showDirectoryPicker; delete Window.prototype.showDirectoryPicker;"})
        self.driver.get(self.url)

    # The picker's stand-in: the file it returns is one of the origin's own file system, of the
    # name the page suggests, which the test reads back; no dialog to drive.
    PICKER = """window.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });"""

    def stand_in_picker(self):
        self.driver.execute_script(self.PICKER)

    # The folder picker's stand-in: a folder "picked" of the origin's own file system, which may
    # hold files before (planted: their paths and bytes, in base64).
    FOLDER_PICKER = """const planted = arguments[0];
        window.showDirectoryPicker = async () =>
          (await navigator.storage.getDirectory()).getDirectoryHandle("picked", { create: true });
        return showDirectoryPicker().then(async (top) => {
          for (const [path, text] of planted) {
            const parts = path.split("/");
            let folder = top;
            for (const part of parts.slice(0, -1)) { folder = await folder.getDirectoryHandle(part, { create: true }); }
            const writable = await (await folder.getFileHandle(parts[parts.length - 1], { create: true })).createWritable();
            await writable.write(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
            await writable.close();
          }
        });"""

    def stand_in_folder_picker(self, planted=()):
        self.driver.execute_script(self.FOLDER_PICKER, [[path, base64.b64encode(data).decode("ascii")]
                                                        for path, data in planted])

    FOLDER_READ = """return navigator.storage.getDirectory().then(async (root) => {
          const found = [];
          const walk = async (folder, path) => {
            for await (const [name, handle] of folder.entries()) {
              const at = path + name;
              if (handle.kind === "directory") {
                found.push([at + "/", null]);
                await walk(handle, at + "/");
                continue;
              }
              const file = await handle.getFile();
              const bytes = file.size > 1048576 ? null : new Uint8Array(await file.arrayBuffer());
              found.push([at, bytes === null ? file.size : btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(""))]);
            }
          };
          await walk(root, "");
          return found;
        });"""

    def origin_files(self):
        """Everything in the origin's own file system: {path: bytes} for each file (its size past
        1 MiB), and the folders' paths, each ending in "/"."""
        files, folders = {}, []
        for path, data in self.driver.execute_script(self.FOLDER_READ):
            if data is None:
                folders.append(path)
            else:
                files[path] = data if isinstance(data, int) else base64.b64decode(data)
        return files, folders

    PICKED = """const [name, from, to] = arguments;
        return navigator.storage.getDirectory().then(async (folder) => {
          const file = await (await folder.getFileHandle(name)).getFile();
          const table = new Int32Array(256);
          for (let n = 0; n < 256; ++n) {
            let c = n;
            for (let k = 0; k < 8; ++k) { c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1; }
            table[n] = c;
          }
          const end = Math.min(to, file.size);
          const reader = file.slice(from, end).stream().getReader();
          let crc = -1;
          for (;;) {
            const { done, value } = await reader.read();
            if (done) { break; }
            for (let i = 0; i < value.length; ++i) { crc = table[(crc ^ value[i]) & 255] ^ (crc >>> 8); }
          }
          const bytes = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
          return [file.size, (crc ^ -1) >>> 0, await bytes(file.slice(0, from)),
                  await bytes(file.slice(Math.max(end, file.size - 65536)))];
        });"""

    def picked_file(self, name, start, end):
        """What the page wrote into the stand-in's file of that name: its size, the CRC-32 of its
        bytes from start to end, its bytes before them and after them (at most the last 64 KiB)."""
        size, crc, head, tail = self.driver.execute_script(self.PICKED, name, start, end)
        return size, crc, bytes(head), bytes(tail)

    def pick(self, paths):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(paths))

    def answers(self, count, first=0):
        """The answers from the first'th on, once the page shows count of them."""
        deadline = time.monotonic() + DEADLINE
        while len(items := self.driver.find_elements(By.CSS_SELECTOR, "#results > li")) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(items)} answers shown, {count} expected")
            time.sleep(0.05)
        return [Answer(item) for item in items[first:]]

    def wait_until(self, script, what):
        """Until the script returns true in the page, within the deadline; what names it."""
        deadline = time.monotonic() + DEADLINE
        while not self.driver.execute_script(script):
            if time.monotonic() > deadline:
                raise AssertionError(f"not within {DEADLINE} s: {what}")
            time.sleep(0.05)

    def download(self, link, size, saved_name=None):
        """Clicks the link; the name and the bytes of the file it saves, once it has size bytes,
        under saved_name where the browser saves it otherwise than the link names it.
        The file is then removed, so that a second link of the same name saves under it too. In
        Firefox, which saves into a directory of its own for the whole run, the file must hold
        what the Blob the link was made for holds, read before the click."""
        name = link.get_attribute("download")
        blob = link.blob() if self.engine == "firefox" else None
        path = os.path.join(self.driver.downloads if self.engine == "firefox" else self.downloads, saved_name or name)
        if self.engine == "webkit":
            # WebKitWebDriver clicks at the point where it found the link; while the page still
            # lays out and scrolls, that click can land beside the link and save nothing. The
            # link's own click() starts its download wherever it stands.
            self.driver.execute_script("arguments[0].click();", link)
        else:
            link.click()
        deadline = time.monotonic() + DEADLINE
        while (not os.path.exists(path) or os.path.getsize(path) < size
               or any(os.path.exists(path + partial) for partial in (".crdownload", ".part"))):
            if time.monotonic() > deadline:
                folder = os.path.dirname(path)
                raise AssertionError(f"{name} was not downloaded whole: {folder} holds {sorted(os.listdir(folder))}")
            time.sleep(0.05)
        if self.engine == "chromium":
            self.chromium_download_completed(name, deadline)
        with open(path, "rb") as f:
            saved = f.read()
        os.remove(path)
        if blob is not None and saved != blob:
            raise AssertionError(f"{name} was saved with {len(saved)} bytes, its link's Blob holds {len(blob)}")
        return name, saved

    def chromium_download_completed(self, name, deadline):
        """Waits for Chromium to say that the download of that name is complete, its file in place
        before that: a download that begins while another still completes, or whose file is taken
        away before it completes, was seen to save nothing."""
        guid = None
        while True:
            for entry in self.driver.get_log("performance"):
                self.read_log.append(entry)
                message = json.loads(entry["message"])["message"]
                params = message["params"]
                if message["method"] == "Page.downloadWillBegin" and guid is None and params["suggestedFilename"] == name:
                    guid = params["guid"]
                elif message["method"] == "Page.downloadProgress" and params["guid"] == guid:
                    if params["state"] == "completed":
                        return
                    if params["state"] == "canceled":
                        raise AssertionError(f"Chromium canceled the download of {name}")
            if time.monotonic() > deadline:
                raise AssertionError(f"Chromium did not say that the download of {name} is complete")
            time.sleep(0.01)

    def requests(self):
        """The URLs the page asked for: from the network log in Chromium, from BiDi's network
        events in Firefox, from the resource timing entries in WebKitGTK."""
        if self.engine == "webkit":
            return self.driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        if self.engine == "firefox":
            return self.driver.requests()
        urls = []
        for entry in self.read_log + self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def console(self):
        """What the browser's console shows; None where the driver gives no console."""
        if self.engine == "webkit":
            return None
        if self.engine == "firefox":
            return self.driver.console()
        return [entry["message"] for entry in self.driver.get_log("browser")]


def tool_result(scratch, path, output_name):
    """What the command-line tool prints for the input, without the last line end, and the bytes
    it writes (None when it writes nothing)."""
    work = os.path.join(scratch, "tool")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    name = os.path.basename(path)
    shutil.copy(path, work)
    done = subprocess.run([TOOL, name, output_name], cwd=work, capture_output=True, check=False)
    written = os.path.join(work, output_name)
    printed = done.stdout.decode("utf-8", "replace").rstrip("\n")
    if not os.path.exists(written):
        return printed, None
    with open(written, "rb") as f:
        return printed, f.read()


TOOL = None

LHASA_ROW = re.compile(r"\s(\d+)\s+(\d+)\s+\S+\s+(-[^ ]{3}-)\s+[0-9a-f]{4}\s.{12}\s(.*)$")


def lhasa_listing(archive_bytes, scratch):
    """lhasa's list of the members, as (name, size, packed, method), names in lower case as it
    shows an MS-DOS name; None when it cannot read the bytes as an archive."""
    path = os.path.join(scratch, "listed.lzh")
    with open(path, "wb") as f:
        f.write(archive_bytes)
    done = subprocess.run(["lhasa", "v", path], capture_output=True, check=False)
    if done.returncode != 0 or done.stderr:
        return None
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("-----")]
    if len(rules) < 2:
        raise AssertionError(f"lhasa v printed no list of members: {done.stdout!r}")
    rows = []
    for line in lines[rules[0] + 1:rules[1]]:
        match = LHASA_ROW.search(line)
        if match is None:
            raise AssertionError(f"lhasa v printed a row this harness cannot read: {line!r}")
        packed, size, method, name = match.groups()
        rows.append((name.lower(), int(size), int(packed), method))
    return rows


def bsdtar_listing(archive_bytes, scratch):
    """bsdtar's list of the members, as (name, size), names in lower case; it passes over a
    member without a name."""
    path = os.path.join(scratch, "listed.lzh")
    with open(path, "wb") as f:
        f.write(archive_bytes)
    done = subprocess.run(["bsdtar", "-tvf", path], capture_output=True, check=False)
    rows = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        fields = line.split(None, 8)
        rows.append((fields[8].lower(), int(fields[4])))
    return rows


def page_rows(table):
    """A list the page shows, in the form lhasa_listing gives."""
    return [(name.lower(), int(size.replace(",", "")), int(packed.replace(",", "")), method)
            for name, size, packed, method, _ in table]
