# labels: web api
"""Several entries at once: chosen by their boxes (or all shown by the header's), then deleted
in one go or downloaded as one zip; the choice outlives scrolling and a search."""

import io
import zipfile

import requests
from selenium.webdriver.common.by import By

from conftest import Page


def choose(page, name):
    page.click(page.row(name).find_element(By.CSS_SELECTOR, ".select-entry"))


def bar_text(page):
    return page.driver.execute_script(
        "return jQuery('#selectionBar').is(':visible') ? jQuery('#selectionBar .selection-count').text() : null")


def test_chosen_entries_are_deleted_in_one_go(page):
    share = page.server.share
    for name in ("a.txt", "b.txt", "keep.txt"):
        (share / name).write_text(name)
    (share / "docs").mkdir()
    (share / "docs" / "inner.txt").write_text("x")
    page.open()
    assert bar_text(page) is None
    choose(page, "a.txt")
    choose(page, "docs")
    choose(page, "b.txt")
    choose(page, "b.txt")  # chosen again: no longer
    assert bar_text(page) == "已选择 2 项"

    page.click(page.driver.find_element(By.CSS_SELECTOR, "#selectionBar .delete-selected"))
    box = page.confirm_box("确定删除该文件/目录?")
    assert "共 2 项：" in box.text and "a.txt" in box.text and "文件夹“docs”及其中的全部内容" in box.text
    page.click(page.box_button("确认"))
    page.wait_names(["b.txt", "keep.txt"])
    assert sorted(p.name for p in share.iterdir()) == ["b.txt", "keep.txt"]
    assert bar_text(page) is None  # what is gone leaves the choice


def test_the_header_box_chooses_what_the_search_shows(page):
    share = page.server.share
    for name in ("apple.txt", "apricot.txt", "banana.txt"):
        (share / name).write_text(name)
    page.open()
    page.driver.find_element(By.ID, "searchText").send_keys("ap")
    page.wait_names(["apple.txt", "apricot.txt"])
    page.click(page.driver.find_element(By.ID, "selectAll"))
    assert bar_text(page) == "已选择 2 项"
    # Sorting is not set off by the box in the header.
    assert "sort_asc" in page.driver.find_elements(By.CSS_SELECTOR, "#table thead th")[0].get_attribute("class")
    page.driver.find_element(By.ID, "searchText").clear()
    page.driver.execute_script("jQuery('#searchText').trigger('input')")
    page.wait_names(["apple.txt", "apricot.txt", "banana.txt"])
    assert page.driver.execute_script(
        "return jQuery('#filelist .select-entry:checked').map(function () {"
        " return this.getAttribute('data-name'); }).get();") == ["apple.txt", "apricot.txt"]
    assert not page.driver.find_element(By.ID, "selectAll").is_selected()


def test_chosen_entries_download_as_one_zip(browser, start_nimb, tmp_path):
    # The guest may only read: no delete button, but the zip is there.
    server = start_nimb("--rule", "::r")
    share = server.share
    (share / "docs").mkdir()
    (share / "docs" / 'odd "name" & more.txt').write_text("odd")
    (share / "docs" / "sub").mkdir()
    (share / "docs" / "sub" / "deep.txt").write_text("deep")
    (share / "docs" / "left out.txt").write_text("no")
    page = Page(browser, server)
    page.open("/docs")
    choose(page, 'odd "name" & more.txt')
    choose(page, "sub")
    assert not page.driver.find_element(By.CSS_SELECTOR, "#selectionBar .delete-selected").is_displayed()
    # The form the page submits, sent the same way, gives the archive.
    fields = page.driver.execute_script(
        "var f; var submit = jQuery.fn.trigger; jQuery.fn.trigger = function (what) {"
        "  if (what === 'submit' && this.is('form')) { f = this.serializeArray(); return this; }"
        "  return submit.apply(this, arguments); };"
        "downloadSelected(); jQuery.fn.trigger = submit;"
        "return [f, jQuery('#selectionBar .zip-selected').is(':visible')];")
    form, visible = fields
    assert visible
    answer = requests.post(server.url + "/downloadzip",
                           data=[(f["name"], f["value"]) for f in form], timeout=10)
    assert answer.status_code == 200
    archive = zipfile.ZipFile(io.BytesIO(answer.content))
    names = sorted(n for n in archive.namelist() if not n.endswith("/"))
    assert names == ['odd "name" & more.txt', "sub/deep.txt"]
    assert archive.read('odd "name" & more.txt') == b"odd"
