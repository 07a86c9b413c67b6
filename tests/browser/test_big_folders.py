# labels: web
"""Big folders in the page: only the rows near the window are made, yet every entry can be
scrolled to, searched and sorted; a change keeps the view and shows the changed row; uploads
go on, counted in the toolbar, while their box is hidden."""

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from conftest import Page, settle
from test_actions import choose_files, upload_rows

COUNT = 3000


def make_files(folder, count):
    for i in range(count):
        (folder / f"file-{i:05}.txt").write_bytes(b"x" * (i % 50))


def made_rows(page):
    return page.driver.execute_script("return document.querySelectorAll('#filelist tr.filerow').length")


def row_in_window(page, name):
    """Whether the row named `name` is made and lies inside the window."""
    return page.driver.execute_script(
        "var name = arguments[0];"
        "var rows = jQuery('#filelist tr.filerow').filter(function () {"
        "  return jQuery(this).find('td:first-child a').text() === name; });"
        "if (!rows.length) return false;"
        "var box = rows[0].getBoundingClientRect();"
        "return box.top >= 0 && box.bottom <= window.innerHeight;", name)


def test_a_big_folder_is_scrolled_searched_and_sorted_with_few_rows_made(page):
    make_files(page.server.share, COUNT)
    page.open()
    assert page.names()[:3] == ["file-00000.txt", "file-00001.txt", "file-00002.txt"]
    assert 10 < made_rows(page) < 200
    # Pictures are asked for only for the rows made (each row has its one icon).
    assert page.driver.execute_script("return document.querySelectorAll('#filelist img').length") == made_rows(page)
    icons = page.driver.execute_script(
        "return performance.getEntriesByType('resource').filter(function (r) {"
        " return r.name.indexOf('/asset/icons/') >= 0; }).length")
    assert icons <= 1  # every row here has the same icon, fetched once
    # The page is as tall as all the rows would be: the last one is reached by scrolling.
    page.driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
    page.wait(lambda d: row_in_window(page, "file-02999.txt"), "the last row never came into view")
    assert made_rows(page) < 200
    # Half way down, the rows there.
    page.driver.execute_script("window.scrollTo(0, document.body.scrollHeight / 2)")
    page.wait(lambda d: any(row_in_window(page, f"file-{i:05}.txt") for i in range(1400, 1600)),
              f"no row of the middle shown: {page.names()[:3]}")

    search = page.driver.find_element(By.ID, "searchText")
    search.send_keys("02999")
    page.wait_names(["file-02999.txt"])
    assert page.crumbs() == ["根目录", '搜索 "02999" 结果']
    search.clear()
    search.send_keys("0299")
    page.wait_names(["file-00299.txt"] + [f"file-0299{i}.txt" for i in range(10)])

    # Sorting goes over every entry searched, not only the rows made.
    search.clear()
    page.driver.execute_script("jQuery('#searchText').trigger('input')")
    page.wait(lambda d: made_rows(page) > 10, "the search did not end")
    name_header = page.driver.find_elements(By.CSS_SELECTOR, "#table thead th")[0]
    page.click(name_header)  # the names ascend already: now they descend
    page.wait(lambda d: page.names()[:2] == ["file-02999.txt", "file-02998.txt"],
              f"not sorted down: {page.names()[:3]}")
    assert name_header.get_attribute("aria-sort") == "descending"


def test_a_change_keeps_the_view_and_shows_the_changed_row(page):
    make_files(page.server.share, 400)
    page.open()
    page.driver.execute_script("window.scrollTo(0, document.body.scrollHeight / 2)")
    page.wait(lambda d: any(row_in_window(page, f"file-{i:05}.txt") for i in range(150, 250)),
              "the middle never came into view")
    settle()
    shown = [n for n in page.names() if row_in_window(page, n)]
    before = page.driver.execute_script("return window.pageYOffset")

    # Rename a row in view to a name that sorts in its place: the view stays, the renamed
    # row is in it and marked.
    target = shown[len(shown) // 2]
    renamed = target.replace(".txt", "b.txt")
    page.driver.execute_script("renameEntry(arguments[0], arguments[1])", "/" + target, renamed)
    page.wait(lambda d: row_in_window(page, renamed), f"the renamed row is not in view: {page.names()[:5]}")
    assert abs(page.driver.execute_script("return window.pageYOffset") - before) < 100
    assert "changed" in page.row(renamed).get_attribute("class")

    # A new text that sorts last is brought into view from the middle.
    page.driver.execute_script(
        "request('POST', 'newtext', {text: 'x', title: 'zzz-last.txt', filepath: ''})"
        ".done(listShowing('zzz-last.txt'))")
    page.wait(lambda d: row_in_window(page, "zzz-last.txt"), "the new entry is not in view")
    assert (page.server.share / "zzz-last.txt").read_text() == "x"


def test_uploads_go_on_while_their_box_is_hidden(page, tmp_path):
    picked = tmp_path / "slow.bin"
    picked.write_bytes(b"s" * 256 * 1024)
    page.open()
    # Uploads crawl until let go, so that one is under way when the box is closed.
    page.driver.execute_cdp_cmd("Network.enable", {})
    page.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": 16 * 1024})
    try:
        choose_files(page, [picked])
        page.wait(EC.visibility_of_element_located((By.ID, "progressModal")), "no upload dialog")
        page.wait(lambda d: upload_rows(page) and "uploading" in upload_rows(page)[0][2],
                  "the upload did not start")
        page.click(page.driver.find_element(By.CSS_SELECTOR, "#progressModal .close"))
        page.wait(EC.invisibility_of_element_located((By.ID, "progressModal")), "the box stayed")
        indicator = page.driver.find_element(By.ID, "uploadsBtn")
        page.wait(lambda d: indicator.is_displayed(), "no indicator of the running upload")
        assert indicator.text.strip() == "上传中（1）"
        assert len(upload_rows(page)) == 1  # the row is kept while hidden

        page.click(indicator)
        page.wait(EC.visibility_of_element_located((By.ID, "progressModal")), "the box did not reopen")
        assert "uploading" in upload_rows(page)[0][2]
        assert not indicator.is_displayed()
    finally:
        page.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    page.wait(EC.invisibility_of_element_located((By.ID, "progressModal")),
              f"the box did not close after the upload: {upload_rows(page)}")
    assert (page.server.share / "slow.bin").read_bytes() == b"s" * 256 * 1024
    page.wait(lambda d: not indicator.is_displayed(), "the indicator stayed")


def test_the_listing_read_in_pieces_is_the_listing(page):
    # Names that look like the marks the reader cuts at, fed in pieces of every size.
    page.open()
    result = page.driver.execute_script("""
        var names = ['{"name":"x"}', '},{"name":', 'a\\\\"b', '{', '}', ',', '中文 {"name":', ''];
        var files = names.map(function (n, i) {
            return {name: n, dir: i % 2 === 0, size: i, modified: '2026-01-01 00:00:0' + i,
                    icon: '', mask: 'R', guestMask: ''};
        });
        var text = JSON.stringify({currentMask: 'RW', files: files});
        var wrong = [];
        for (var size = 1; size <= text.length; size += 3) {
            var reader = listingReader();
            for (var at = 0; at < text.length; at += size) {
                reader.add(text.substring(at, at + size));
            }
            if (JSON.stringify(reader.finish()) !== text) {
                wrong.push(size);
            }
        }
        var empty = listingReader();
        empty.add('{"currentMask":"","files":[]}');
        return {wrong: wrong, empty: JSON.stringify(empty.finish())};""")
    assert result == {"wrong": [], "empty": '{"currentMask":"","files":[]}'}
