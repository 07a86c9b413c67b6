# labels: web
"""Browsing in a real browser: folders by fragment, breadcrumbs, the back button, names that
look like markup or links, search, sort and the QR dialog."""

import re

import requests
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from conftest import Page, settle

AWKWARD = ["a & b #1", "100% + c", "中文 文件夹"]


def test_awkward_folder_names_by_table_breadcrumbs_and_back(page, artefact_dir):
    deepest = page.server.share.joinpath(*AWKWARD)
    deepest.mkdir(parents=True)
    (deepest / "deep.txt").write_text("found me")
    page.open()
    for depth, name in enumerate(AWKWARD):
        page.click(page.name_link(name))
        page.wait_listed()
        expected = [AWKWARD[depth + 1]] if depth + 1 < len(AWKWARD) else ["deep.txt"]
        page.wait_names(expected)
        page.wait_crumbs(["根目录", *AWKWARD[:depth + 1]])
    link = page.name_link("deep.txt").get_attribute("href")
    assert requests.get(link, timeout=10).text == "found me"
    page.driver.save_screenshot(str(artefact_dir / "list-page.png"))

    # Every breadcrumb link leads back up, and the back button retraces each step.
    page.click(page.crumb_link(AWKWARD[1]))
    page.wait_names([AWKWARD[2]])
    page.click(page.crumb_link(AWKWARD[0]))
    page.wait_names([AWKWARD[1]])
    page.driver.back()
    page.wait_names([AWKWARD[2]])
    page.driver.back()
    page.wait_names(["deep.txt"])
    page.click(page.crumb_link("根目录"))
    page.wait_names([AWKWARD[0]])
    assert page.crumbs() == ["根目录"]


HOSTILE_FILES = ["<img src=x onerror=alert(1)>.txt", "<img src=x onerror=window.__hit=1>.txt",
                 "\"quoted' & <b>bold.txt"]
HOSTILE_FOLDERS = ["javascript:window.__hit=1", "<script>window.__hit=1<\\script>"]


def test_a_folder_that_cannot_be_listed_says_so(page):
    share = page.server.share
    (share / "docs").mkdir()
    (share / "docs" / "out").symlink_to("..")  # leads out of its top-level folder
    for fragment in ("/missing", "/docs/out"):
        page.open(fragment)
        page.wait(lambda d: d.execute_script("return jQuery('#filelist .unlisted').text()") ==
                  "此文件夹不存在或无法打开", f"{fragment} shows no reason")
        assert page.names() == []
    page.open("/docs")
    assert page.names() == ["out"]  # the link itself is listed
    assert page.driver.execute_script("return jQuery('#filelist .unlisted').length") == 0


def test_hostile_names_show_as_text_and_run_nothing(page):
    for name in HOSTILE_FILES:
        (page.server.share / name).write_text("x")
    for name in HOSTILE_FOLDERS:
        (page.server.share / name).mkdir()
    page.open()
    page.wait_names(HOSTILE_FILES + HOSTILE_FOLDERS)
    assert not page.driver.find_elements(By.CSS_SELECTOR, "#filelist b, #filelist script")
    assert len(page.driver.find_elements(By.CSS_SELECTOR, "#filelist img")) == 5  # icons only
    page.assert_nothing_ran()

    # A search shows the name, with its match, still as text.
    search = page.driver.find_element(By.ID, "searchText")
    search.send_keys("onerror")
    page.wait_names(HOSTILE_FILES[:2])
    assert [m.text for m in page.driver.find_elements(By.CSS_SELECTOR, "#filelist .match")] == ["onerror"] * 2
    assert page.crumbs()[-1] == '搜索 "onerror" 结果'
    search.send_keys(Keys.ESCAPE)
    page.wait_listed()
    page.wait_names(HOSTILE_FILES + HOSTILE_FOLDERS)

    # A folder named like a script link is entered like any other folder.
    page.click(page.name_link(HOSTILE_FOLDERS[0]))
    page.wait_crumbs(["根目录", HOSTILE_FOLDERS[0]])
    page.driver.back()
    page.wait_crumbs(["根目录"])
    page.wait_listed()
    page.click(page.name_link(HOSTILE_FOLDERS[1]))
    page.wait_crumbs(["根目录", HOSTILE_FOLDERS[1]])
    page.assert_nothing_ran()


def test_a_hostile_user_cookie_shows_as_text(page):
    page.open()
    page.driver.add_cookie({"name": "user", "value": "%3Cimg%20src%3Dx%20onerror%3Dwindow.__hit%3D1%3E"})
    page.open()
    assert page.driver.find_element(By.ID, "userBtn").text == "<img src=x onerror=window.__hit=1>"
    page.assert_nothing_ran()


def test_search_highlights_and_sort_puts_folders_first(page):
    share = page.server.share
    (share / "readme.txt").write_text("r" * 10)
    (share / "big.bin").write_bytes(b"b" * 3000)
    (share / "Zeta.md").write_text("z" * 100)
    (share / "docs").mkdir()
    page.open()
    search = page.driver.find_element(By.ID, "searchText")
    search.send_keys("READ")
    page.wait_names(["readme.txt"])
    match = page.driver.find_element(By.CSS_SELECTOR, "#filelist .match")
    assert match.text == "read"
    # Red, dark enough to read on white.
    red, green, blue = (int(v) for v in re.findall(r"\d+", match.value_of_css_property("color"))[:3])
    assert red >= 180 and green == blue == 0
    search.send_keys(Keys.ESCAPE)
    page.wait_listed()
    page.wait_names(["readme.txt", "big.bin", "Zeta.md", "docs"])

    size_header = page.driver.find_elements(By.CSS_SELECTOR, "#table thead th")[1]
    page.click(size_header)
    assert page.names() == ["docs", "readme.txt", "Zeta.md", "big.bin"]
    assert "sort_asc" in size_header.get_attribute("class")
    page.click(size_header)
    assert page.names() == ["big.bin", "Zeta.md", "readme.txt", "docs"]
    assert "sort_desc" in size_header.get_attribute("class")


def test_qr_dialog_draws_the_download_address(page):
    (page.server.share / "a b.txt").write_text("x")
    page.open()
    page.click(page.row("a b.txt").find_element(By.CSS_SELECTOR, ".qrbtn"))
    page.wait(EC.visibility_of_element_located((By.ID, "qrModal")), "no QR dialog")
    settle()
    drawing = page.driver.find_elements(By.CSS_SELECTOR, "#qrcode canvas, #qrcode img")
    assert drawing and drawing[0].size["width"] == 268
    address = f"{page.server.url}/shared//a%20b.txt"
    assert page.driver.execute_script("return jQuery('#qrcode').attr('title')") == address
    copy = page.driver.find_element(By.ID, "btnCopyDlLink")
    assert copy.get_attribute("data-clipboard-text") == address


def test_a_hostile_title_becomes_the_window_title_and_runs_nothing(browser, start_nimb, tmp_path):
    title = "it's </script><script>window.__hit=1</script> \"&+\\ end"
    config = tmp_path / "nimb.ini"
    config.write_text(f"html.title = {title}\n", encoding="utf-8")
    server = start_nimb("--file", config)
    page = Page(browser, server)
    page.open()
    assert browser.title == title
    page.assert_nothing_ran()
    browser.get(server.url + "/contact")
    assert browser.title == "联系 - " + title
    page.assert_nothing_ran()
