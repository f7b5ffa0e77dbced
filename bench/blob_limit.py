#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How large a member's link may be in each engine and still save whole: the page opened in the
engine (by the page's test harness), an archive of one stored member of SIZE bytes picked, its
member's link clicked, and what lands on the disk compared with the member's bytes. The page's
own bound (BLOB_BOUND) is lifted first, so that every size is a link. One line a size and
engine: the bytes saved, whether they are the member's, and how the download ended.

    blob_limit.py --engine chromium|webkit|firefox --page HTML --writer FIXTURE_WRITER --scratch DIR
                  [--chromium C --chromedriver D] [--webkitdriver W] [--firefox F --node N] [--zip] MIB...

WebKitGTK needs a display: run it under xvfb-run -a. Each archive is written into DIR and
removed after its size is measured; DIR needs some twice the largest size free.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import page_harness  # noqa: E402
from page_harness import Page  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

# A download that stops growing for this long, with no partial file left, has ended.
STILL = 20
PIECE = 1 << 24


def member_digest(path, size):
    """The SHA-256 of the stored member's data: the size bytes before the archive's zero byte."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(os.path.getsize(path) - 1 - size)
        for left in range(size, 0, -PIECE):
            digest.update(f.read(min(PIECE, left)))
    return digest.hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while piece := f.read(PIECE):
            digest.update(piece)
    return digest.hexdigest()


def chromium_state(page, seen):
    """The last state Chromium told of the page's download: "completed", "canceled", or None."""
    for entry in page.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Page.downloadProgress" and message["params"]["state"] != "inProgress":
            seen["state"] = message["params"]["state"]
    return seen.get("state")


def save(args, page, link, size, expected):
    """Clicks the link; the bytes saved, whether they are the member's (size bytes whose digest is
    expected; a ZIP's are only counted), how the download ended, and what was left in the folder,
    which is then emptied."""
    name = link.get_attribute("download")
    folder = page.driver.downloads if args.engine == "firefox" else page.downloads
    path = os.path.join(folder, name)
    if args.engine == "webkit":
        page.driver.execute_script("arguments[0].click();", link)
    else:
        link.click()
    seen, last, still_since, state = {}, -1, time.monotonic(), None
    while True:
        time.sleep(0.5)
        partial = any(os.path.exists(path + suffix) for suffix in (".crdownload", ".part"))
        grown = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)
                    if os.path.isfile(os.path.join(folder, n)))
        state = chromium_state(page, seen) if args.engine == "chromium" else None
        if grown != last:
            last, still_since = grown, time.monotonic()
        if state is not None or (size is not None and not partial and os.path.exists(path)
                                 and os.path.getsize(path) >= size):
            break
        if time.monotonic() - still_since > STILL:
            state = "still" if partial or size is not None else None
            break
    saved = os.path.getsize(path) if os.path.exists(path) else 0
    whole = size is not None and saved == size and file_digest(path) == expected
    left = sorted(os.listdir(folder))
    for n in left:
        if os.path.isfile(os.path.join(folder, n)):
            os.remove(os.path.join(folder, n))
    return saved, whole, state, left


def measure(args, mib):
    size = mib * 1024 * 1024
    scratch = os.path.join(args.scratch, f"{args.engine}-{mib}")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    archive = os.path.join(scratch, f"stored-{mib}.lzh")
    subprocess.run([args.writer, "benchmark", archive, str(size), "0"], check=True, stdout=subprocess.DEVNULL)
    expected = member_digest(archive, size)
    page = Page(args.engine, args, scratch)
    try:
        version = page.driver.capabilities.get("browserVersion", "?") if args.engine != "firefox" else \
            page.driver.execute_script("return navigator.userAgent")
        page.driver.execute_script("blobRoom.left = Infinity;")
        started = time.monotonic()
        page.pick([archive])
        while not page.driver.execute_script("return document.querySelector('#results > li') !== null"):
            time.sleep(0.2)
        unpacked = time.monotonic() - started
        links = page.driver.find_elements(By.CSS_SELECTOR, "a.member")
        if len(links) != 1:
            print(f"{args.engine} {version} {mib} MiB: no link ({unpacked:.0f} s)", flush=True)
            return
        zips = page.driver.find_elements(By.CSS_SELECTOR, "a.zip") if args.zip else []
        for link, what in [(links[0], "member"), *((z, "ZIP") for z in zips)]:
            saved, whole, state, left = save(args, page, link, size if what == "member" else None, expected)
            print(f"{args.engine} {version} {mib} MiB, its {what}: unpacked in {unpacked:.0f} s; saved {saved:,} bytes, "
                  f"{'the member whole' if whole else 'not the member' if what == 'member' else ''}; "
                  f"ended: {state or 'file complete'}; left in the folder: {left}", flush=True)
    finally:
        page.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", choices=["chromium", "webkit", "firefox"], required=True)
    for option in ["--page", "--writer", "--scratch"]:
        parser.add_argument(option, required=True)
    for option in ["--chromium", "--chromedriver", "--webkitdriver", "--firefox", "--node"]:
        parser.add_argument(option)
    parser.add_argument("--zip", action="store_true", help="save the ZIP of the member too")
    parser.add_argument("mib", type=int, nargs="+")
    args = parser.parse_args()
    args.scratch = os.path.abspath(args.scratch)
    page_harness.DEADLINE = 600
    for mib in args.mib:
        measure(args, mib)


if __name__ == "__main__":
    main()
