# SPDX-License-Identifier: MIT
"""The browsers the page's tests and its benchmark drive: through Selenium, Debian's Chromium,
headless, with no background traffic of its own, so that what the page asks for is all that the
log shows, and WebKitGTK, Safari's engine, through WebKitWebDriver in the display that
xvfb-run gives, each saving its downloads into a directory of its own; and Firefox, headless,
over WebDriver BiDi through firefox_driver.mjs, which this Selenium cannot speak, behind the
part of Selenium's driver that the tests use."""
import atexit
import base64
import json
import os
import select
import shutil
import subprocess
import time
import warnings

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.remote.remote_connection import RemoteConnection

# Every command to a driver, the start of a session among them, has a deadline: once, under load,
# WebKitGTK's browser could not open the display ("cannot open display: :101") and its driver
# waited for it with no end, until ctest's own limit.
RemoteConnection.set_timeout(120)


def start_chromium(chromium, chromedriver, profile, downloads=None, logs=False):
    """Chromium with its profile in the directory profile; with logs, the performance log (the
    requests) and the console are kept for get_log."""
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic", "--window-size=1000,900",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    if logs:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    # Chromium holds back a page's downloads that come one after another, as from a site pushing
    # files on its user, unless automatic downloads are allowed; the tests click through hundreds.
    options.add_experimental_option("prefs", {"profile.default_content_setting_values.automatic_downloads": 1})
    driver = webdriver.Chrome(service=ChromeService(chromedriver), options=options)
    if downloads is not None:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def start_webkit(webkitdriver, home):
    """WebKitGTK's own browser for automation, with home as its home directory: its profile and
    its downloads go there. This Selenium's WebKitGTK driver takes no environment of its own, so
    the one the driver starts with is set around its start."""
    options = webdriver.WebKitGTKOptions()
    options.add_argument("--automation")
    saved = dict(os.environ)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    try:
        with warnings.catch_warnings():
            # Its deprecated arguments are this Selenium's own, passed on whatever one asks.
            warnings.simplefilter("ignore", DeprecationWarning)
            return webdriver.WebKitGTK(executable_path=webkitdriver, options=options)
    finally:
        os.environ.clear()
        os.environ.update(saved)


class FirefoxElement:
    """An element of the page in Firefox, as much of Selenium's WebElement as the tests use."""

    def __init__(self, driver, number):
        self.driver, self.number = driver, number

    def get_attribute(self, name):
        return self.driver.ask("attribute", element=self.number, name=name)

    def find_elements(self, by, value):
        return self.driver.find_elements(by, value, parent=self)

    def find_element(self, by, value):
        return self.driver.find_element(by, value, parent=self)

    def send_keys(self, text):
        self.driver.ask("sendKeys", element=self.number, text=text)

    def click(self):
        self.driver.ask("click", element=self.number)

    def blob(self):
        """The bytes of the Blob that the link's URL was made for."""
        return base64.b64decode(self.driver.ask("blob", element=self.number))


class FirefoxSwitchTo:
    def __init__(self, driver):
        self.driver = driver

    @property
    def active_element(self):
        return FirefoxElement(self.driver, self.driver.ask("active")["element"])


class FirefoxProcess:
    """firefox_driver.mjs, a Node.js process whose requests and answers are lines of JSON; each
    answer is waited for until deadline seconds have passed."""

    def __init__(self, node, firefox, home, deadline):
        self.deadline = deadline
        shutil.rmtree(home, ignore_errors=True)  # nothing kept from an earlier run
        os.makedirs(home)
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firefox_driver.mjs")
        self.downloads = os.path.join(home, "downloads")
        os.makedirs(self.downloads)
        self.process = subprocess.Popen([node, script, firefox, os.path.join(home, "profile"), self.downloads],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
        self.buffer = b""
        try:
            # Firefox's start is given twice the time of a request.
            self.version = self.receive(2 * deadline)
        except AssertionError:
            self.end()
            raise

    def end(self):
        """Ends the driver, which on SIGTERM closes the Firefox it started first."""
        self.process.terminate()
        try:
            self.process.wait(self.deadline)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def receive(self, seconds):
        end = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError(f"Firefox's driver gave no answer in {seconds} seconds")
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            if not chunk:
                raise AssertionError(f"Firefox's driver ended with status {self.process.wait()}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError(f"Firefox's driver: {answer['error']}")
        return answer["value"]

    def ask(self, op, **request):
        self.process.stdin.write(json.dumps(dict(request, op=op)).encode() + b"\n")
        self.process.stdin.flush()
        return self.receive(self.deadline)

    def quit(self):
        self.process.stdin.write(json.dumps({"op": "quit"}).encode() + b"\n")
        self.process.stdin.close()
        try:
            self.process.wait(self.deadline)
        except subprocess.TimeoutExpired:
            self.end()
            raise AssertionError("Firefox's driver did not end in time") from None


class FirefoxDriver:
    """A page of its own in Firefox, behind as much of Selenium's WebDriver as the tests use."""

    def __init__(self, process):
        self.process = process
        self.ask = process.ask
        self.downloads = process.downloads
        self.ask("open")
        self.switch_to = FirefoxSwitchTo(self)

    def get(self, url):
        self.ask("get", url=url)

    def find_elements(self, by, value, parent=None):
        found = self.ask("find", parent=None if parent is None else {"element": parent.number}, by=by, value=value)
        return [FirefoxElement(self, e["element"]) for e in found]

    def find_element(self, by, value, parent=None):
        found = self.find_elements(by, value, parent)
        if not found:
            raise AssertionError(f"no element by {by} {value!r}")
        return found[0]

    def execute_script(self, script, *args):
        return self.ask("execute", script=script,
                        args=[{"element": a.number} if isinstance(a, FirefoxElement) else a for a in args])

    def set_viewport(self, width, height):
        self.ask("viewport", width=width, height=height)

    def requests(self):
        return self.ask("requests")

    def console(self):
        return self.ask("console")

    def quit(self):
        self.ask("close")


FIREFOX = None


def start_firefox(node, firefox, home, deadline):
    """A new page in Firefox, with nothing kept from another. Firefox itself, with home as its
    home directory and its profile and its downloads in there, starts with the first and ends
    with this Python: its start takes seconds, the page's a fraction of one."""
    global FIREFOX
    if FIREFOX is None:
        FIREFOX = FirefoxProcess(node, firefox, home, deadline)
        atexit.register(FIREFOX.quit)
    return FirefoxDriver(FIREFOX)
