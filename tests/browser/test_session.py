# labels: web access
"""Logging in and out in a real browser: the buttons follow the masks, and a forged or
expired session falls back to the guest's view with a notice."""

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from conftest import Page

RULES = ("--rule", "::r|admin:secret:rwd")  # the guest may only read


def toolbar_shown(page):
    return {name: page.driver.find_element(By.ID, name).is_displayed()
            for name in ("uploadBtn", "createdirBtn", "createTextBtn", "searchCtrl")}


def row_buttons(page, name):
    row = page.row(name)
    return sorted(b.get_attribute("title") for b in row.find_elements(By.CSS_SELECTOR, ".actions .btn"))


def open_login(page):
    page.click(page.driver.find_element(By.ID, "userBtn"))
    page.wait(EC.visibility_of_element_located((By.ID, "loginModal")), "no login dialog")


def submit_login(page, user, password):
    for field, text in (("userInput", user), ("pwdInput", password)):
        page.driver.find_element(By.ID, field).clear()
        page.driver.find_element(By.ID, field).send_keys(text)
    page.click(page.driver.find_element(By.ID, "btnLogin"))


def message_closes_by_itself(page, text):
    page.wait(lambda d: text in page.confirm_box().text, f"no box saying {text!r}")
    page.wait_no_box()


def test_login_and_logout_change_what_the_page_offers(browser, start_nimb):
    server = start_nimb(*RULES)
    (server.share / "a.txt").write_text("x")
    page = Page(browser, server)
    page.open()
    guest_view = {"uploadBtn": False, "createdirBtn": False, "createTextBtn": False,
                  "searchCtrl": True}
    assert toolbar_shown(page) == guest_view
    assert row_buttons(page, "a.txt") == ["下载", "扫码下载"]

    open_login(page)
    submit_login(page, "admin", "wrong")
    message_closes_by_itself(page, "用户或密码错误，请重新输入")
    submit_login(page, "admin", "")
    message_closes_by_itself(page, "用户和密码不能为空！")
    submit_login(page, "admin", "secret")
    page.wait(EC.invisibility_of_element_located((By.ID, "loginModal")), "the dialog stayed")
    page.wait(lambda d: d.find_element(By.ID, "userBtn").text == "admin", "no user shown")
    page.wait_listed()
    assert all(toolbar_shown(page).values())
    assert row_buttons(page, "a.txt") == ["下载", "删除", "扫码下载", "重命名"]

    page.click(page.driver.find_element(By.ID, "userBtn"))
    assert "确定退出登录?" in page.confirm_box().text
    page.click(page.box_button("确认"))
    page.wait_no_box()
    page.wait(lambda d: d.find_element(By.ID, "userBtn").text == "登录", "still logged in")
    page.wait_listed()
    assert toolbar_shown(page) == guest_view
    assert browser.get_cookie("JWT") is None


def test_a_forged_session_gives_the_guest_view_and_the_expired_notice(browser, start_nimb):
    server = start_nimb(*RULES)
    (server.share / "a.txt").write_text("x")
    page = Page(browser, server)
    page.open()
    browser.add_cookie({"name": "JWT", "value": "eyJhbGciOiJIUzI1NiJ9.e30.forged"})
    browser.add_cookie({"name": "user", "value": "admin"})
    page.open()
    page.wait(lambda d: "登录状态已过期，请重新登录" in page.confirm_box().text,
              "no expired-login notice")
    page.wait(lambda d: d.find_element(By.ID, "userBtn").text == "登录", "the user stayed")
    page.wait_no_box()  # it closes by itself
    page.wait_listed()
    assert row_buttons(page, "a.txt") == ["下载", "扫码下载"]
    assert browser.get_cookie("JWT") is None


def test_a_non_ascii_account_keeps_its_name_after_a_reload(browser, start_nimb):
    server = start_nimb("--rule", "::r|雪花:secret:rwd")
    page = Page(browser, server)
    page.open()
    open_login(page)
    submit_login(page, "雪花", "secret")
    page.wait(EC.invisibility_of_element_located((By.ID, "loginModal")), "the login stayed")
    # After a reload the button reads the name from the cookie.
    page.open()
    page.wait(lambda d: d.find_element(By.ID, "userBtn").text.strip() == "雪花",
              "the button lost the name")
