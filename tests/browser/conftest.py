"""Fixtures for the browser suites: the real nimb (the fixtures of tests/http) driven by a
headless Chromium through chromedriver, both on loopback only.

- ``browser``: a headless Chromium that resolves no name but loopback, one per test file
  (starting one costs about 3 s), handed to each test as new: no cookies, no stored data,
  one blank window of the standard size, no console lines of an earlier test.
- ``page``: ``Page(browser, server)`` helpers over one server's file list page.
- ``artefact_dir``: where screenshots go (NIMB_ARTEFACTS, else the test's temporary folder).
"""

import importlib.util
import os
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.common.exceptions import (ElementClickInterceptedException, NoAlertPresentException,
                                        StaleElementReferenceException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

HERE = Path(__file__).resolve().parent
WAIT = 15  # seconds for anything the page does after a click

# The server fixtures are those of the black-box suites.
_spec = importlib.util.spec_from_file_location("http_fixtures", HERE.parent / "http" / "conftest.py")
http_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(http_fixtures)
nimb_bin = http_fixtures.nimb_bin
shared_dir = http_fixtures.shared_dir
nimb_home = http_fixtures.nimb_home
start_nimb = http_fixtures.start_nimb
nimb = http_fixtures.nimb

CHROME_FLAGS = (
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--no-default-browser-check", "--disable-default-apps", "--disable-extensions",
    "--disable-domain-reliability", "--disable-client-side-phishing-detection",
    # Nothing but loopback resolves, so no page or browser service reaches out.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--no-proxy-server",
)


@pytest.fixture
def artefact_dir(tmp_path):
    folder = Path(os.environ.get("NIMB_ARTEFACTS", tmp_path / "artefacts"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in CHROME_FLAGS:
        options.add_argument(flag)
    profile = tmp_path_factory.mktemp("chromium-profile")
    options.add_argument(f"--user-data-dir={profile}")
    options.add_argument("--window-size=1200,900")
    # A reader who prefers Chinese, the pages' first language (headless asks for English).
    options.add_experimental_option("prefs", {"intl.accept_languages": "zh-CN,zh"})
    # The console, for the policy violations the browser reports there.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    env = {k: v for k, v in os.environ.items() if k not in http_fixtures.PROXY_VARIABLES}
    service = Service("/usr/bin/chromedriver", env=env)
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT)
    yield driver
    driver.quit()


@pytest.fixture
def browser(chromium):
    yield chromium
    # What the test left: a dialog, more windows, its servers' cookies and stored data
    # (a later server may get the same port, so the same origin), console lines.
    try:
        chromium.switch_to.alert.dismiss()
    except NoAlertPresentException:
        pass
    for handle in chromium.window_handles[1:]:
        chromium.switch_to.window(handle)
        chromium.close()
    chromium.switch_to.window(chromium.window_handles[0])
    chromium.execute_cdp_cmd("Network.clearBrowserCookies", {})
    chromium.execute_cdp_cmd("Storage.clearDataForOrigin",
                             {"origin": "*", "storageTypes": "all"})
    chromium.get("about:blank")
    chromium.get_log("browser")
    chromium.set_window_size(1200, 900)


class Page:
    """The file list page of one server in one browser."""

    def __init__(self, driver, server):
        self.driver = driver
        self.server = server

    def open(self, fragment=""):
        self.driver.get(self.server.url + "/" + ("#" + fragment if fragment else ""))
        self.wait_listed()

    def wait(self, condition, message=""):
        # A box or row rebuilt while it is looked at is looked up again.
        return WebDriverWait(self.driver, WAIT, ignored_exceptions=(StaleElementReferenceException,)
                             ).until(condition, message)

    def wait_listed(self):
        """Waits until the table shows a finished listing (no loading row)."""
        self.wait(lambda d: d.execute_script(
            "return window.jQuery !== undefined && jQuery.active === 0 && "
            "!document.querySelector('#filelist .loading') && "
            "!jQuery('#filelist').is(':animated')"), "the listing did not finish")

    def names(self):
        return self.driver.execute_script(
            "return jQuery('#filelist tr.filerow td:first-child a')"
            ".map(function () { return this.textContent; }).get();")

    def wait_names(self, expected):
        self.wait(lambda d: sorted(self.names()) == sorted(expected),
                  f"the table never showed {expected}")

    def crumbs(self):
        return self.driver.execute_script(
            "return jQuery('#breadcrumb li').map(function () { return this.textContent; }).get();")

    def wait_crumbs(self, expected):
        """Waits for the breadcrumbs of a navigation: the hash changes after the click returns,
        so a finished listing alone may still be the previous folder's."""
        self.wait(lambda d: self.crumbs() == expected, f"the breadcrumbs never showed {expected}")

    def crumb_link(self, text):
        return self.driver.find_element(By.XPATH, f"//ol[@id='breadcrumb']//a[text()={xpath_text(text)}]")

    def name_link(self, name):
        return self.row(name).find_element(By.CSS_SELECTOR, "td:first-child a")

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#filelist tr.filerow"):
            link = row.find_element(By.CSS_SELECTOR, "td:first-child a")
            if link.get_attribute("textContent") == name:
                return row
        raise AssertionError(f"no row named {name!r}; rows: {self.names()}")

    def click(self, element):
        """Clicks once the element takes clicks: while a box opens or closes, its holder
        covers what lies under it, so an intercepted click is tried again."""
        def clicked(_):
            if not (element.is_displayed() and element.is_enabled()):
                return False
            try:
                element.click()
                return True
            except ElementClickInterceptedException:
                return False
        self.wait(clicked, "not clickable")

    def confirm_box(self, text=""):
        """The newest jquery-confirm box that has finished opening (its text is filled in
        by then), holding `text`."""
        def newest(d):
            boxes = d.find_elements(By.CSS_SELECTOR, ".jconfirm.jconfirm-open .jconfirm-box")
            box = boxes[-1] if boxes else None
            return box if box and box.is_displayed() and text in box.text else False
        return self.wait(newest, f"no box opened saying {text!r}")

    def box_button(self, text):
        """The button `text` of the newest open box: a box still closing may be newest."""
        def button(_):
            for candidate in self.confirm_box().find_elements(By.CSS_SELECTOR, ".jconfirm-buttons button"):
                if candidate.text == text:
                    return candidate
            return False
        return self.wait(button, f"no button {text!r} in the box")

    def wait_no_box(self):
        self.wait(lambda d: not d.find_elements(By.CSS_SELECTOR, ".jconfirm"), "the box stayed")

    def assert_nothing_ran(self):
        """No injected script ran: no alert is open and no marker was set."""
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            raise AssertionError(f"an alert opened: {text!r}")
        except NoAlertPresentException:
            pass
        assert self.driver.execute_script("return window.__hit") is None


@pytest.fixture
def page(browser, nimb):
    return Page(browser, nimb)


def xpath_text(text):
    """An XPath string literal for any text (quotes of both kinds included)."""
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


def settle(seconds=0.3):
    """Lets an animation end where no event tells that it has."""
    time.sleep(seconds)
