# labels: web
"""The page for keyboard and screen-reader users: axe-core finds nothing serious or critical on
the listing, the login and each dialog; Tab reaches the upload button and the column
headers, Enter sorts and logs in, Escape closes every dialog."""

from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from conftest import settle

AXE = Path(__file__).resolve().parents[2] / "node_modules" / "axe-core" / "axe.min.js"


def axe_findings(page):
    """The serious and critical findings of axe-core on the page as it is now."""
    if not page.driver.execute_script("return !!window.axe"):
        page.driver.execute_script(AXE.read_text(encoding="utf-8"))
    result = page.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(function (r) {"
        "  done(r.violations.map(function (v) {"
        "    return {id: v.id, impact: v.impact, nodes: v.nodes.map(function (n) {"
        "      return n.target.join(' '); })}; })); });")
    return [v for v in result if v["impact"] in ("serious", "critical")]


def open_dialog(page, how):
    """Opens one dialog of the page; answers a CSS selector of what it shows."""
    driver = page.driver
    if how == "login":
        page.click(driver.find_element(By.ID, "userBtn"))
        page.wait(EC.visibility_of_element_located((By.ID, "loginModal")), "no login dialog")
        return "#loginModal"
    if how == "qr":
        page.click(page.row("a.txt").find_element(By.CSS_SELECTOR, ".qrbtn"))
        page.wait(EC.visibility_of_element_located((By.ID, "qrModal")), "no QR dialog")
        return "#qrModal"
    if how == "drive":
        page.click(driver.find_element(By.ID, "driveBtn"))
        page.wait(EC.visibility_of_element_located((By.ID, "driveModal")), "no drive dialog")
        return "#driveModal"
    if how == "upload":
        driver.execute_script("showUploadDialog(); addErrorRow(new File(['x'], 'x.txt'), t('exists'));")
        page.wait(EC.visibility_of_element_located((By.ID, "progressModal")), "no upload dialog")
        return "#progressModal"
    button = {"new folder": "#createdirBtn", "new text": "#createTextBtn",
              "rename": "#filelist .renamebtn", "delete": "#filelist .delete"}[how]
    page.click(driver.find_element(By.CSS_SELECTOR, button))
    page.confirm_box()
    return ".jconfirm"


@pytest.mark.parametrize("dialog", [None, "login", "qr", "drive", "upload", "new folder",
                                    "new text", "rename", "delete"])
def test_axe_finds_nothing_serious(page, dialog):
    (page.server.share / "a.txt").write_text("a")
    (page.server.share / "docs").mkdir()
    page.open()
    if dialog:
        shown = open_dialog(page, dialog)
        settle(0.5)  # the fade-in ends; colours are judged as they end up
        assert page.driver.find_element(By.CSS_SELECTOR, shown).is_displayed()
    assert axe_findings(page) == []


def test_axe_finds_nothing_serious_on_the_other_pages(page):
    for path in ("/contact", "/donate"):
        page.driver.get(page.server.url + path)
        assert axe_findings(page) == [], path


@pytest.mark.parametrize("dialog", ["login", "qr", "drive", "upload", "new folder", "new text",
                                    "rename", "delete"])
def test_escape_closes_every_dialog(page, dialog):
    (page.server.share / "a.txt").write_text("a")
    page.open()
    shown = open_dialog(page, dialog)
    settle(0.5)
    page.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    if shown == ".jconfirm":
        page.wait_no_box()
    else:
        page.wait(EC.invisibility_of_element_located((By.CSS_SELECTOR, shown)),
                  f"Escape left the {dialog} dialog open")


def test_the_keyboard_reaches_upload_sort_and_login(page):
    (page.server.share / "b.txt").write_text("bb")
    (page.server.share / "a.txt").write_text("a")
    page.open()
    driver = page.driver
    reached = []
    # From the top of the page, as after loading it.
    driver.execute_script("document.activeElement.blur()")
    for _ in range(12):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        active = driver.switch_to.active_element
        reached.append(active.get_attribute("id") or active.text or active.get_attribute("outerHTML")[:60])
    assert "uploadBtn" in reached, reached
    assert "文件" in reached and "大小" in reached  # the column headers

    # Enter on a header sorts by it.
    header = driver.find_elements(By.CSS_SELECTOR, "#table thead th")[0]
    header.send_keys(Keys.ENTER)
    page.wait(lambda d: page.names() == ["b.txt", "a.txt"], f"Enter did not sort: {page.names()}")

    # Enter in the login form logs in (here the wrong password is said so).
    page.click(driver.find_element(By.ID, "userBtn"))
    page.wait(EC.visibility_of_element_located((By.ID, "loginModal")), "no login dialog")
    settle(0.5)
    driver.find_element(By.ID, "userInput").send_keys("nobody")
    driver.find_element(By.ID, "pwdInput").send_keys("wrong" + Keys.ENTER)
    page.confirm_box("用户或密码错误")
