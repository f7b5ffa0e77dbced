"""Debian's Chromium, headless and driven by Selenium, as the page's tests and its benchmark
start it: with no background traffic of its own, so that what the page asks for is all that
the log shows."""
import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(chromium, chromedriver, profile, logs=False):
    """A browser with its profile in the directory profile; with logs, the performance log (the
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
    return webdriver.Chrome(service=Service(chromedriver), options=options)
