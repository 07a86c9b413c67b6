#!/usr/bin/python3
"""The file list page in headless Chromium: big folders, search, sort, bytes on the wire.

  page.py [--nimb BUILD/nimb] [--rounds 3] [--sizes 1000,10000,100000]

For each folder size (folders made by listing_check.py make, under one temporary folder):
  shown    navigation to the folder's fragment until the first rows are in the table
  longest  the longest task of the page during that navigation (PerformanceObserver
           "longtask"; how long the tab could not take input)
  search   the name of the folder's last file typed into the search box, from the last
           keystroke until the table shows that one row ("after keys"), and from the
           first keystroke ("typing", as a user who types at machine speed waits)
  sort     a click on the size column's header until the table's first row is the
           biggest file
And once, on a fresh profile: the bytes of a first visit of "/" and of a repeat visit
(the page and every resource it loads, as the browser's resource timing counts them on
the wire, headers included).

Each figure is the median over the rounds; every round starts a fresh page. The server is
this tree's release build on loopback, its version check pointed at a closed port.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import listing_check  # noqa: E402

from processes import Running, clean_env, free_port

CHROME_FLAGS = (
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--no-default-browser-check", "--disable-default-apps", "--disable-extensions",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--no-proxy-server",
    "--window-size=1200,900",
)
LIMIT = 120  # seconds any one measurement may take

# Installed before any page script: the longest task seen since the page began.
LONG_TASK_WATCH = """
window.__longest = 0;
try {
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      window.__longest = Math.max(window.__longest, e.duration);
    });
  }).observe({type: 'longtask', buffered: true});
} catch (e) {}
"""


def start_server(nimb, share, home):
    port = free_port()
    env = clean_env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                    NIMB_VERSION_SERVER="http://127.0.0.1:9")
    return Running([nimb, "--path", share, "--port", port, "--log", ""], port, env), \
        f"http://127.0.0.1:{port}"


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in CHROME_FLAGS:
        options.add_argument(flag)
    options.add_argument(f"--user-data-dir={profile}")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(LIMIT)
    driver.set_script_timeout(LIMIT)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LONG_TASK_WATCH})
    return driver


def wait_for(driver, script, what):
    """Seconds until `script` returns true, polled every 10 ms."""
    start = time.monotonic()
    while time.monotonic() - start < LIMIT:
        if driver.execute_script(script):
            return time.monotonic() - start
        time.sleep(0.01)
    sys.exit(f"timed out waiting for {what}")


ROWS_SHOWN = ("return !!window.jQuery && !document.querySelector('#filelist .loading') && "
              "document.querySelectorAll('#filelist tr.filerow').length > 0")


def first_names(driver):
    return driver.execute_script(
        "return jQuery('#filelist tr.filerow td:first-child a').slice(0, 3)"
        ".map(function () { return this.textContent; }).get();")


def measure_folder(driver, url, folder, last_name, biggest_name):
    driver.get("about:blank")
    start = time.monotonic()
    driver.get(f"{url}/#/{folder}")
    wait_for(driver, ROWS_SHOWN, "rows")
    shown = time.monotonic() - start
    # Let the rest of the listing arrive, then read the longest task of the navigation.
    wait_for(driver, "return jQuery.active === 0", "the listing's end")
    time.sleep(0.5)
    longest = driver.execute_script("return window.__longest") / 1000.0

    box = driver.find_element(By.ID, "searchText")
    typing = time.monotonic()
    box.send_keys(last_name)
    typed = time.monotonic()
    wait_for(driver, "var a = jQuery('#filelist tr.filerow td:first-child a'); "
                     f"return a.length === 1 && a.text() === {last_name!r};", "the search")
    search = time.monotonic() - typed
    search_all = time.monotonic() - typing
    box.clear()
    driver.execute_script("jQuery('#searchText').trigger('input')")
    wait_for(driver, "return document.querySelectorAll('#filelist tr.filerow').length > 1",
             "the rows after the search")
    time.sleep(0.3)

    header = driver.find_elements(By.CSS_SELECTOR, "#table thead th")[1]
    # Descending: the biggest first. Two clicks from the unsorted column: ascending, then down.
    header.click()
    wait_for(driver, "return jQuery('#table thead th').eq(1).hasClass('sort_asc')", "ascending")
    time.sleep(0.3)
    clicked = time.monotonic()
    header.click()
    wait_for(driver, "var a = jQuery('#filelist tr.filerow td:first-child a').first(); "
                     f"return a.text() === {biggest_name!r};", "the sort")
    sort = time.monotonic() - clicked
    return {"shown": shown, "longest": longest, "search": search, "typing": search_all,
            "sort": sort}


def wire_bytes(driver, url):
    script = ("var n = performance.getEntriesByType('navigation')[0]; "
              "var total = n ? n.transferSize : 0; "
              "performance.getEntriesByType('resource').forEach(function (r) { total += r.transferSize; }); "
              "return total;")
    driver.get(url + "/")
    wait_for(driver, ROWS_SHOWN + " || !!document.querySelector('#filelist .unlisted') || "
                     "(!!window.jQuery && jQuery.active === 0 && !document.querySelector('#filelist .loading'))",
             "the first visit")
    time.sleep(1)
    first = driver.execute_script(script)
    driver.get("about:blank")
    driver.get(url + "/")
    wait_for(driver, "return !!window.jQuery && jQuery.active === 0 && "
                     "!document.querySelector('#filelist .loading')", "the repeat visit")
    time.sleep(1)
    repeat = driver.execute_script(script)
    return first, repeat


def folder_facts(folder):
    names = os.listdir(folder)
    files = [n for n in names if os.path.isfile(os.path.join(folder, n))]
    last = max(n for n in files if n.startswith("file-"))  # numbered: the last made
    biggest = max(files, key=lambda n: (os.path.getsize(os.path.join(folder, n)), n))
    return last, biggest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimb", default=str(HERE.parent / "build" / "nimb"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sizes", default="1000,10000,100000")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    work = Path(tempfile.mkdtemp(prefix="nimb-page-bench-"))
    server = None
    driver = None
    try:
        share = work / "share"
        (work / "home").mkdir()
        for size in sizes:
            listing_check.make(str(share / f"big{size}"), size)
        # One file bigger than all, so that the size sort has one answer.
        for size in sizes:
            (share / f"big{size}" / "zz-biggest.bin").write_bytes(b"x" * 4096)
        server, url = start_server(Path(args.nimb), share, work / "home")
        driver = browser(work / "profile")
        first, repeat = wire_bytes(driver, url)
        print(f"first visit of /: {first / 1000:.1f} kB on the wire; repeat visit: {repeat / 1000:.1f} kB")
        print(f"{'entries':>8} {'shown s':>8} {'longest s':>10} {'after keys s':>13} "
              f"{'typing s':>9} {'sort s':>7}")
        for size in sizes:
            last, biggest = folder_facts(share / f"big{size}")
            rounds = [measure_folder(driver, url, f"big{size}", last, biggest)
                      for _ in range(args.rounds)]
            med = {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}
            print(f"{size:>8} {med['shown']:>8.2f} {med['longest']:>10.2f} "
                  f"{med['search']:>13.2f} {med['typing']:>9.2f} {med['sort']:>7.2f}", flush=True)
    finally:
        if driver:
            driver.quit()
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
