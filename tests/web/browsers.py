"""The browsers the page's tests and its benchmark drive through Selenium: Debian's Chromium,
headless, with no background traffic of its own, so that what the page asks for is all that the
log shows; and WebKitGTK, Safari's engine, through WebKitWebDriver in the display that
xvfb-run gives. Each saves its downloads into a directory of its own."""
import os
import warnings

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService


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
