# labels: web api
"""Changing the share from the page: uploads with progress, new folder, new text, rename and
delete, each seen in the table and on disk."""

import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from conftest import Page


def upload_rows(page):
    """(text of the row's head, text of its bar, row classes) for each row of the dialog."""
    return page.driver.execute_script(
        "return jQuery('#progressModal .upload-row').map(function () { return [["
        "jQuery(this).find('.name').text(), jQuery(this).find('.progress-bar').text(),"
        "this.className]]; }).get();")


def choose_files(page, paths):
    field = page.driver.find_element(By.ID, "uploadInput")
    page.driver.execute_script("arguments[0].style.display = 'block';", field)
    field.send_keys("\n".join(str(p) for p in paths))


def test_upload_three_files_one_existing(page, tmp_path, artefact_dir):
    share = page.server.share
    (share / "exists.txt").write_text("old content")
    picked = tmp_path / "picked"
    picked.mkdir()
    big = os.urandom(3 * 1024 * 1024)
    (picked / "big one.bin").write_bytes(big)
    (picked / "新.txt").write_text("new text")
    (picked / "exists.txt").write_text("replacement")
    page.open()

    choose_files(page, [picked / "big one.bin", picked / "exists.txt", picked / "新.txt"])
    page.wait(EC.visibility_of_element_located((By.ID, "progressModal")), "no upload dialog")
    page.wait(lambda d: len(upload_rows(page)) == 3 and
              all("uploading" not in row[2] for row in upload_rows(page)),
              f"the uploads did not finish: {upload_rows(page)}")
    rows = {row[0]: row[1] for row in upload_rows(page)}
    assert rows == {"big one.bin (3M)": "上传成功", "exists.txt (11B)": "文件已存在！",
                    "新.txt (8B)": "上传成功"}
    page.driver.save_screenshot(str(artefact_dir / "upload-dialog.png"))
    abort = page.driver.find_element(By.CSS_SELECTOR, "#progressModal .abort")
    assert abort.text.strip() == "关闭"  # an error row keeps the dialog open
    page.click(abort)
    page.wait(EC.invisibility_of_element_located((By.ID, "progressModal")), "the dialog stayed")
    page.wait_names(["big one.bin", "exists.txt", "新.txt"])

    assert (share / "big one.bin").read_bytes() == big
    assert (share / "新.txt").read_text() == "new text"
    assert (share / "exists.txt").read_text() == "old content"


def test_two_uploads_close_the_dialog_by_themselves(page, tmp_path):
    for name in ("one.txt", "two.txt"):
        (tmp_path / name).write_text(name)
    page.open()
    choose_files(page, [tmp_path / "one.txt", tmp_path / "two.txt"])
    page.wait(EC.visibility_of_element_located((By.ID, "progressModal")), "no upload dialog")
    page.wait(EC.invisibility_of_element_located((By.ID, "progressModal")),
              "the dialog did not close after the uploads")
    page.wait_names(["one.txt", "two.txt"])
    assert (page.server.share / "two.txt").read_text() == "two.txt"


def test_a_refused_upload_is_shown_as_refused(browser, start_nimb):
    # The guest may write at the root but only read "ro": the page offers an upload there
    # only through the client's own function, as a stale page would.
    server = start_nimb("--rule", "::rw:ro:r")
    (server.share / "ro").mkdir()
    page = Page(browser, server)
    page.open()
    page.driver.execute_script(
        "showUploadDialog(); uploadFile(new File(['refused'], 'a.txt'), '/ro');"
        "uploadFile(new File(['stored'], 'b.txt'), '/');")
    page.wait(lambda d: len(upload_rows(page)) == 2 and
              all("uploading" not in row[2] for row in upload_rows(page)),
              f"the uploads did not finish: {upload_rows(page)}")
    rows = {row[0]: (row[1], "failed" in row[2]) for row in upload_rows(page)}
    assert rows == {"a.txt (7B)": ("上传失败：没有权限（403 has no privilege）", True),
                    "b.txt (6B)": ("上传成功", False)}
    # The refusal keeps the dialog open, with nothing left to cancel.
    abort = page.driver.find_element(By.CSS_SELECTOR, "#progressModal .abort")
    page.wait(lambda d: abort.is_displayed() and abort.text.strip() == "关闭",
              f"the dialog shows {abort.text!r}")
    assert not (server.share / "ro" / "a.txt").exists()
    assert (server.share / "b.txt").read_text() == "stored"


def test_new_folder_new_text_rename_and_delete(page):
    share = page.server.share
    page.open()

    # New folder; an empty name is refused in the page first.
    page.click(page.driver.find_element(By.ID, "createdirBtn"))
    page.click(page.box_button("创建"))
    page.click(page.confirm_box("不能为空！").find_element(By.CSS_SELECTOR, ".jconfirm-buttons button"))
    page.driver.find_element(By.CSS_SELECTOR, ".jconfirm-box .dir-name").send_keys("新 folder & co")
    page.click(page.box_button("创建"))
    page.wait_no_box()
    page.wait_names(["新 folder & co"])
    assert (share / "新 folder & co").is_dir()

    # New text inside that folder.
    page.click(page.name_link("新 folder & co"))
    page.wait_listed()
    page.click(page.driver.find_element(By.ID, "createTextBtn"))
    page.confirm_box().find_element(By.CSS_SELECTOR, ".text-title").send_keys("note")
    page.confirm_box().find_element(By.CSS_SELECTOR, ".text-body").send_keys("line one\nline two")
    page.click(page.box_button("创建"))
    page.wait_no_box()
    page.wait(lambda d: len(page.names()) == 1, "no new text file in the table")
    created = list((share / "新 folder & co").iterdir())
    assert len(created) == 1 and created[0].name == page.names()[0]
    assert "line one\nline two" in created[0].read_text()

    # Rename it: the old name is shown read-only.
    page.click(page.row(created[0].name).find_element(By.CSS_SELECTOR, ".renamebtn"))
    box = page.confirm_box()
    old_name = box.find_element(By.CSS_SELECTOR, ".old-name")
    page.wait(lambda d: old_name.get_attribute("value") == created[0].name,
              "the old name was not shown")
    box.find_element(By.CSS_SELECTOR, ".new-name").send_keys("renamed #1.txt")
    page.click(page.box_button("重命名"))
    page.wait_no_box()
    page.wait_names(["renamed #1.txt"])
    assert [p.name for p in (share / "新 folder & co").iterdir()] == ["renamed #1.txt"]

    # Delete asks first: cancel keeps the file, confirm removes it.
    page.click(page.row("renamed #1.txt").find_element(By.CSS_SELECTOR, ".delete"))
    assert page.confirm_box().find_element(By.CSS_SELECTOR, ".jconfirm-content").text == \
        "确定删除该文件/目录?\nrenamed #1.txt"  # names what goes
    page.click(page.box_button("取消"))
    page.wait_no_box()
    assert (share / "新 folder & co" / "renamed #1.txt").exists()
    page.click(page.row("renamed #1.txt").find_element(By.CSS_SELECTOR, ".delete"))
    page.click(page.box_button("确认"))
    page.wait_no_box()
    page.wait_names([])
    assert not (share / "新 folder & co" / "renamed #1.txt").exists()
    site = page.driver.execute_script("return document.body.getAttribute('data-title')")
    assert page.driver.title == "新 folder & co - " + site  # the window names the folder

    # A folder goes with its content, and the question says so.
    (share / "新 folder & co" / "kept.txt").write_text("x")
    page.open()
    assert page.driver.title == site
    page.click(page.row("新 folder & co").find_element(By.CSS_SELECTOR, ".delete"))
    assert page.confirm_box().find_element(By.CSS_SELECTOR, ".jconfirm-content").text == \
        "确定删除该文件/目录?\n文件夹“新 folder & co”及其中的全部内容"
    ActionChains(page.driver).send_keys(Keys.ESCAPE).perform()  # Escape answers no
    page.wait_no_box()
    assert (share / "新 folder & co" / "kept.txt").exists()
    page.click(page.row("新 folder & co").find_element(By.CSS_SELECTOR, ".delete"))
    page.click(page.box_button("确认"))
    page.wait_no_box()
    page.wait_names([])
    assert not (share / "新 folder & co").exists()


def test_an_uploaded_name_arrives_byte_for_byte(page, tmp_path):
    # Browsers write a quote in the file part's name as %22: the page sends the name again,
    # percent-encoded, and the server takes that.
    picked = tmp_path / 'say "hi" 100%25 ünï.txt'
    picked.write_text("quoted")
    page.open()
    choose_files(page, [picked])
    page.wait_names([picked.name])
    assert (page.server.share / picked.name).read_text() == "quoted"
