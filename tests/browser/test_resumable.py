# labels: web api
"""Big files go up resumably from the page: through the resumable endpoint, byte for byte,
and on from where they stopped when the server is killed and started again mid-way."""

import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from conftest import Page, http_fixtures
from test_actions import choose_files, upload_rows
from test_session import open_login, submit_login

MIB = 1024 * 1024

# Every offset the page's PATCH requests start at.
RECORD_OFFSETS = """
window.__offsets = [];
var setHeader = XMLHttpRequest.prototype.setRequestHeader;
XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    if (name.toLowerCase() === 'upload-offset') { window.__offsets.push(Number(value)); }
    return setHeader.apply(this, arguments);
};
"""


def throttle(page, bytes_per_second):
    page.driver.execute_cdp_cmd("Network.enable", {})
    page.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 0, "downloadThroughput": -1,
        "uploadThroughput": bytes_per_second})


def bar_percent(page):
    rows = upload_rows(page)
    text = rows[0][1] if rows else ""
    return int(text[:-1]) if text.endswith("%") else 0


def upload_through_a_restart(page, server, start_nimb, picked, *args, **options):
    """Picks `picked` for upload, kills the server (SIGKILL) once the bar is near half way and
    starts it again on the same port, state folder and share (args and options as given to
    start_nimb)."""
    throttle(page, 4 * MIB)
    try:
        choose_files(page, [picked])
        page.wait(lambda d: bar_percent(page) >= 45, f"the upload did not get far: {upload_rows(page)}")
        server.process.kill()
        server.process.wait()
        start_nimb(*args, share=server.share, **options)
    finally:
        throttle(page, -1)


def test_a_big_upload_goes_on_after_the_server_restarts(browser, start_nimb, tmp_path):
    # The same state folder for both servers: what arrived before the kill is kept there.
    env = {"XDG_STATE_HOME": str(tmp_path / "state")}
    port = http_fixtures.find_free_port()
    server = start_nimb(port=port, env=env)
    page = Page(browser, server)
    page.open()
    page.driver.execute_script(RECORD_OFFSETS)
    data = os.urandom(24 * MIB)
    picked = tmp_path / "big.bin"
    picked.write_bytes(data)

    upload_through_a_restart(page, server, start_nimb, picked, port=port, env=env)
    page.wait(lambda d: upload_rows(page) and upload_rows(page)[0][1] == "上传成功",
              f"the upload did not finish: {upload_rows(page)}")
    assert (server.share / "big.bin").read_bytes() == data
    offsets = page.driver.execute_script("return window.__offsets")
    # After the restart the upload went on from where it was, never from the start again.
    assert offsets.count(0) == 1 and max(offsets) >= 8 * MIB, offsets
    assert not [p for p in server.share.iterdir() if p.name != "big.bin"]


def test_cancelling_a_big_upload_ends_it_on_the_server(browser, start_nimb, tmp_path):
    state = tmp_path / "state"
    server = start_nimb(env={"XDG_STATE_HOME": str(state)})
    page = Page(browser, server)
    page.open()
    picked = tmp_path / "cancelled.bin"
    picked.write_bytes(os.urandom(24 * MIB))
    throttle(page, 2 * MIB)
    try:
        choose_files(page, [picked])
        page.wait(lambda d: bar_percent(page) >= 5, f"the upload did not start: {upload_rows(page)}")
        assert list(state.rglob("*.part")), "no upload was under way on the server"
        page.click(page.driver.find_element(By.CSS_SELECTOR, "#progressModal .abort"))
    finally:
        throttle(page, -1)
    page.wait(lambda d: upload_rows(page)[0][1] == "已取消", f"not cancelled: {upload_rows(page)}")
    page.wait(lambda d: not list(state.rglob("*.part")), "the server kept the cancelled upload")
    assert not list(server.share.iterdir())


def test_a_login_that_expires_mid_upload_is_asked_for_and_the_upload_goes_on(browser, start_nimb,
                                                                            tmp_path):
    # The restarted server signs sessions with a key of its own: the page's login has
    # expired when the upload next reaches it.
    rules = ("--rule", "::r|admin:secret:rwd")
    env = {"XDG_STATE_HOME": str(tmp_path / "state")}
    port = http_fixtures.find_free_port()
    server = start_nimb(*rules, port=port, env=env)
    page = Page(browser, server)
    page.open()
    open_login(page)
    submit_login(page, "admin", "secret")
    page.wait(EC.invisibility_of_element_located((By.ID, "loginModal")), "the login stayed")
    page.wait(lambda d: d.find_element(By.ID, "uploadBtn").is_displayed(), "no upload button")
    page.driver.execute_script(RECORD_OFFSETS)
    data = os.urandom(24 * MIB)
    picked = tmp_path / "long.bin"
    picked.write_bytes(data)
    upload_through_a_restart(page, server, start_nimb, picked, *rules, port=port, env=env)
    page.wait(EC.visibility_of_element_located((By.ID, "loginModal")), "the login was not asked for")
    open_login_fields = page.driver.find_element(By.ID, "userInput")
    page.wait(lambda d: open_login_fields.is_displayed(), "no login fields")
    submit_login(page, "admin", "secret")
    page.wait(lambda d: upload_rows(page) and upload_rows(page)[0][1] == "上传成功",
              f"the upload did not finish: {upload_rows(page)}")
    assert (server.share / "long.bin").read_bytes() == data
    offsets = page.driver.execute_script("return window.__offsets")
    assert offsets.count(0) == 1 and max(offsets) >= 8 * MIB, offsets


def test_a_big_upload_picked_again_after_a_reload_goes_on_from_where_it_was(browser, start_nimb,
                                                                            tmp_path):
    server = start_nimb(env={"XDG_STATE_HOME": str(tmp_path / "state")})
    page = Page(browser, server)
    page.open()
    data = os.urandom(24 * MIB)
    picked = tmp_path / "again.bin"
    picked.write_bytes(data)
    throttle(page, 4 * MIB)
    try:
        choose_files(page, [picked])
        page.wait(lambda d: bar_percent(page) >= 45, f"the upload did not get far: {upload_rows(page)}")
        page.open()  # the page loaded again, mid-upload
    finally:
        throttle(page, -1)
    page.driver.execute_script(RECORD_OFFSETS)
    choose_files(page, [picked])
    page.wait(lambda d: upload_rows(page) and upload_rows(page)[0][1] == "上传成功",
              f"the upload did not finish: {upload_rows(page)}")
    assert (server.share / "again.bin").read_bytes() == data
    offsets = page.driver.execute_script("return window.__offsets")
    assert offsets and min(offsets) >= 8 * MIB, offsets
