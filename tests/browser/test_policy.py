# labels: web files
"""The pages work under their content policy, and a user's HTML file opened by an
administrator cannot act as that administrator."""

import pytest
import requests
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from conftest import WAIT, settle

INJECT_INLINE = ("var s = document.createElement('script');"
                 "s.textContent = 'window.__hit = 1';"
                 "document.body.appendChild(s);")


def policy_violations(browser):
    """The console's policy reports since the last call (reading the log empties it)."""
    return [entry["message"] for entry in browser.get_log("browser")
            if "Content Security Policy" in entry["message"]]


def test_pages_work_under_their_policy_and_it_blocks_inline_script(page):
    (page.server.share / "a.txt").write_text("x")
    page.open()
    assert page.names() == ["a.txt"]
    assert page.driver.title == "Nimb File Explorer"
    # The QR code is drawn as a data: picture.
    page.click(page.row("a.txt").find_element(By.CSS_SELECTOR, ".qrbtn"))
    page.wait(EC.visibility_of_element_located((By.ID, "qrModal")), "no QR dialog")
    settle()
    assert page.driver.find_elements(By.CSS_SELECTOR, "#qrcode img, #qrcode canvas")
    assert policy_violations(page.driver) == []

    for path, title in (("/contact", "联系 - Nimb File Explorer"), ("/donate", "捐助 - Nimb File Explorer")):
        page.driver.get(page.server.url + path)
        assert page.driver.title == title
        assert policy_violations(page.driver) == [], path

    # The policy is in force: a script slipped into the page does not run, and says so.
    page.driver.execute_script(INJECT_INLINE)
    page.assert_nothing_ran()
    reported = policy_violations(page.driver)
    assert len(reported) == 1 and "inline script" in reported[0], reported


SCRIPT_FILE = """<!DOCTYPE html><html><body><p id="state">still</p><script>
document.getElementById('state').textContent = 'ran';
var form = new URLSearchParams({filepath: '/pwned'});
fetch('/newdir', {method: 'POST', body: form, credentials: 'include'})
    .then(function () { return fetch('/files?filepath=/private', {credentials: 'include'}); })
    .then(function (r) { return r.text(); })
    .then(function (t) { document.title = 'done ' + t.length; },
          function (e) { document.title = 'failed ' + e; });
</script></body></html>"""


def log_in_browser(browser, server, user, password):
    """Gives the browser the session cookies of a login."""
    session = requests.Session()
    assert session.post(server.url_for("/session"), data={"user": user, "pwd": password}).status_code == 201
    browser.get(server.url + "/asset/images/logo.ico")
    for cookie in session.cookies:
        browser.add_cookie({"name": cookie.name, "value": cookie.value, "path": "/",
                            "httpOnly": cookie.name == "JWT"})


@pytest.mark.parametrize("trusted", [False, True])
def test_a_users_html_file_cannot_act_as_the_admin_who_opens_it(browser, start_nimb, shared_dir,
                                                                tmp_path, trusted):
    (shared_dir / "private").mkdir()
    (shared_dir / "private" / "secret.txt").write_text("secret")
    (shared_dir / "drop").mkdir()
    config = tmp_path / "nimb.ini"
    config.write_text(f"markup.trusted = {str(trusted).lower()}\n")
    server = start_nimb("--rule", "::|admin:pw:rwd|writer:pw::drop:w", "--file", config)
    # A writer of one folder leaves a page there.
    writer = requests.Session()
    assert writer.post(server.url_for("/session"), data={"user": "writer", "pwd": "pw"}).status_code == 201
    upload = writer.post(server.url_for("/upload"), data={"folder": "/drop"},
                         files={"file": ("evil.html", SCRIPT_FILE.encode())})
    assert upload.status_code == 201, upload.text
    # The administrator, logged in in the browser, opens it.
    log_in_browser(browser, server, "admin", "pw")
    browser.get(server.url + "/shared/drop/evil.html")
    if trusted:
        # The operator's choice: the page acts as whoever opens it.
        WebDriverWait(browser, WAIT).until(lambda d: d.title.startswith(("done", "failed")))
        assert browser.title.startswith("done") and (shared_dir / "pwned").is_dir()
        return
    assert browser.find_element(By.ID, "state").text == "still"  # its script never ran
    assert browser.title == ""
    assert not (shared_dir / "pwned").exists()
