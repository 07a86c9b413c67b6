# labels: web
"""The pages in the reader's language: the footer's switch turns the page's texts and the
client's words to English and back, keeps the folder shown, and the choice holds on every
page."""

import time

from selenium.webdriver.common.by import By

CHINESE = {"lang": "zh-CN", "upload": "上传文件", "switch": "English",
           "switchName": "Switch to English", "root": "根目录", "newFolder": "新建目录",
           "create": "创建", "emptyName": "不能为空！", "close": "关闭", "cancel": "取消"}
# Buttons as shown: the boxes write theirs in capitals.
ENGLISH = {"lang": "en", "upload": "Upload files", "switch": "中文", "switchName": "切换到中文",
           "root": "Root", "newFolder": "New folder", "create": "CREATE",
           "emptyName": "The name must not be empty!", "close": "CLOSE", "cancel": "CANCEL"}


def page_texts(page):
    return page.driver.execute_script(
        "var upload = jQuery('#uploadBtn'), toggle = jQuery('#langSwitch');"
        "return {lang: document.documentElement.lang, upload: upload.text().trim(),"
        " uploadTitle: upload.attr('title'), switch: toggle.text(),"
        " switchName: toggle.attr('aria-label'), newFolder: jQuery('#createdirBtn').text().trim()};")


def assert_page_in(page, words):
    assert page_texts(page) == {"lang": words["lang"], "upload": words["upload"],
                                "uploadTitle": words["upload"], "switch": words["switch"],
                                "switchName": words["switchName"],
                                "newFolder": words["newFolder"]}
    page.wait_crumbs([words["root"], "docs"])


def assert_empty_name_refused_in(page, words):
    """The client's own words: the new folder prompt refuses an empty name."""
    page.click(page.driver.find_element(By.ID, "createdirBtn"))
    page.confirm_box(words["newFolder"])
    page.click(page.box_button(words["create"]))
    page.confirm_box(words["emptyName"])
    page.click(page.box_button(words["close"]))
    page.click(page.box_button(words["cancel"]))
    page.wait_no_box()


def switch_language(page, words):
    page.click(page.driver.find_element(By.ID, "langSwitch"))
    page.wait(lambda d: d.execute_script("return document.documentElement.lang") == words["lang"],
              f"the page never turned {words['lang']}")
    page.wait_listed()


def test_the_switch_turns_the_page_to_english_and_back(page, artefact_dir):
    (page.server.share / "docs").mkdir()
    page.open("/docs")
    assert_page_in(page, CHINESE)

    switch_language(page, ENGLISH)
    assert_page_in(page, ENGLISH)  # the folder shown stays
    assert_empty_name_refused_in(page, ENGLISH)
    cookie = page.driver.get_cookie("lang")
    assert (cookie["value"], cookie["path"], cookie["sameSite"]) == ("en", "/", "Lax")
    assert cookie["expiry"] > time.time() + 365 * 24 * 3600
    page.driver.save_screenshot(str(artefact_dir / "language-english.png"))

    # the choice holds on the other pages, window title included
    page.driver.get(page.server.url + "/contact")
    assert page.driver.execute_script("return document.documentElement.lang") == "en"
    assert page.driver.title == "Contact - Nimb File Explorer"
    assert "Website:" in page.driver.find_element(By.TAG_NAME, "body").text

    page.open("/docs")
    switch_language(page, CHINESE)
    assert_page_in(page, CHINESE)
    assert_empty_name_refused_in(page, CHINESE)
    assert page.driver.get_cookie("lang")["value"] == "zh"
    page.driver.get(page.server.url + "/donate")
    assert page.driver.title == "捐助 - Nimb File Explorer"
