# labels: web front
"""A page on another port of the same host cannot act with the user's session: its
auto-submitted form and its no-cors fetch reach the server with the session cookie
(SameSite=Lax does not separate ports), and are refused by their origin."""

import socket
import subprocess
import sys
import time

import pytest

from conftest import WAIT, Page

RULES = ("--rule", "::r|admin:secret:rwd")  # the guest may not create folders

ATTACK_PAGE = """<!doctype html>
<html><body>
<form id="f" method="POST" action="{nimb}/newdir">
  <input type="hidden" name="filepath" value="/via-form">
</form>
<script>
  const data = new FormData();
  data.append("filepath", "/via-fetch");
  fetch("{nimb}/newdir", {{method: "POST", mode: "no-cors", credentials: "include", body: data}})
    .catch(() => null)
    .then(() => {{ document.title = "fetched"; document.getElementById("f").submit(); }});
</script>
</body></html>
"""


@pytest.fixture
def other_site(tmp_path):
    """A static site on another loopback port, stopped by its PID at the end."""
    folder = tmp_path / "other-site"
    folder.mkdir()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    process = subprocess.Popen(
        [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
         "--directory", str(folder)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            break
        except OSError:
            assert time.monotonic() < deadline and process.poll() is None, "no other site"
            time.sleep(0.05)
    yield folder, f"http://127.0.0.1:{port}"
    process.terminate()
    process.wait(10)


def log_in(page):
    """Logs in from the server's own page, as its login dialog does."""
    page.open()
    status = page.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch('/session', {method: 'POST', body: new URLSearchParams("
        "{user: 'admin', pwd: 'secret'})}).then(r => done(r.status), () => done(0));")
    assert status == 201


def test_another_port_cannot_create_folders_as_the_user(browser, start_nimb, other_site):
    server = start_nimb(*RULES)
    page = Page(browser, server)
    log_in(page)
    # The same session still creates from the server's own page.
    made = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const data = new FormData(); data.append('filepath', '/own');"
        "fetch('/newdir', {method: 'POST', body: data}).then(r => done(r.status));")
    assert made == 201 and (server.share / "own").is_dir()

    folder, site = other_site
    (folder / "index.html").write_text(ATTACK_PAGE.format(nimb=server.url))
    browser.get(site + "/")
    # The form's answer replaces the page once the fetch has been sent.
    page.wait(lambda d: d.current_url.startswith(server.url), "the form was not sent")
    assert sorted(p.name for p in server.share.iterdir()) == ["own"]
    assert "cross-origin request refused" in browser.page_source
