# labels: web
"""The web interface from outside: the embedded assets under /asset/ and the rendered pages."""

import http.client
import json
import os
import re
import time
from email.utils import formatdate, parsedate_to_datetime
from pathlib import Path

import pytest

from api_client import raw_request
from conftest import LOOPBACK, PAGE_VARY

ROOT = Path(__file__).resolve().parents[2]


# --- assets -------------------------------------------------------------------------------

@pytest.mark.parametrize("path, status, content_type, source", [
    ("/asset/js/zelk.js", 200, "text/javascript", "asset/js/zelk.js"),
    ("/asset/js%5Czelk.js", 200, "text/javascript", "asset/js/zelk.js"),  # '\' is '/'
    ("/asset/css/zelk.css", 200, "text/css", "asset/css/zelk.css"),
    ("/asset/images/wechatqr.png", 200, "image/png", "asset/images/wechatqr.png"),
    ("/asset/js/jquery.min.js", 200, "text/javascript", "node_modules/jquery/dist/jquery.min.js"),
    ("/asset/bootstrap/fonts/glyphicons-halflings-regular.woff2", 200, "font/woff2",
     "node_modules/bootstrap/dist/fonts/glyphicons-halflings-regular.woff2"),
    ("/asset/", 200, "text/html", "asset/index.html"),  # the outer page, not rendered
])
def test_assets_are_served_byte_for_byte(nimb, path, status, content_type, source):
    got_status, headers, body = raw_request(nimb.port, path)
    assert got_status == status
    assert headers["Content-Type"].startswith(content_type)
    assert body == (ROOT / source).read_bytes()


def test_asset_folders_list_and_redirect(nimb):
    status, _, body = raw_request(nimb.port, "/asset/js/")
    assert status == 200
    # Our own files and folders there, and the library files embedded under asset/js/.
    libraries = {row.split("\t")[0] for row in (ROOT / "scripts/web_libraries.tsv").read_text().splitlines()
                 if row.startswith("asset/js/")}
    children = {p.name + ("/" if p.is_dir() else "") for p in (ROOT / "asset/js").iterdir()}
    children |= {name.removeprefix("asset/js/") for name in libraries}
    assert sorted(re.findall(rb'<a href="([^"]+)"', body)) == sorted(c.encode() for c in children)
    assert b"{{Content}}" in raw_request(nimb.port, "/asset/")[2]
    for path, location in [("/asset/js", "js/"), ("/asset/index.html", "./"),
                           ("/asset/js/zelk.js/", "../zelk.js")]:
        status, headers, _ = raw_request(nimb.port, path)
        assert (status, headers.get("Location")) == (301, location), path


@pytest.mark.parametrize("path", [
    "/asset/nothing.js", "/asset/../etc/passwd", "/asset/%2e%2e/%2e%2e/etc/passwd",
    "/asset/..%5c..%5cetc%5cpasswd", "/asset/js/../../../etc/passwd", "/asset/js/zelk.js%00",
    "/asset/js/ZELK.js", "/asset/js%2f..%2f..%2f..%2fetc%2fpasswd",
])
def test_asset_paths_never_leave_the_tree(nimb, path):
    status, _, body = raw_request(nimb.port, path)
    assert status == 404
    assert body == b"404 page not found\n"


def test_assets_answer_conditional_range_and_head_requests(nimb):
    url = nimb.url_for("/asset/js/cookies.js")
    whole = nimb.session.get(url)
    modified = whole.headers["Last-Modified"]
    assert nimb.session.get(url, headers={"If-Modified-Since": modified}).status_code == 304
    older = formatdate(parsedate_to_datetime(modified).timestamp() - 60, usegmt=True)
    assert nimb.session.get(url, headers={"If-Modified-Since": older}).status_code == 200
    assert nimb.session.get(url, headers={"If-Unmodified-Since": older}).status_code == 412
    part = nimb.session.get(url, headers={"Range": "bytes=4-13"})
    assert part.status_code == 206 and part.content == whole.content[4:14]
    assert part.headers["Content-Range"] == f"bytes 4-13/{len(whole.content)}"
    head = nimb.session.head(url)
    assert head.status_code == 200 and head.content == b""
    assert head.headers["Content-Length"] == whole.headers["Content-Length"]  # as GET's, compressed


def test_asset_times_come_from_a_same_named_file_under_the_working_directory(start_nimb, tmp_path):
    work = tmp_path / "work"
    (work / "asset" / "css").mkdir(parents=True)
    (work / "asset" / "css" / "zelk.css").write_text("other content")
    os.utime(work / "asset" / "css" / "zelk.css", (1600000000, 1600000000))
    before = int(time.time())
    server = start_nimb(cwd=work)
    css = server.session.get(server.url_for("/asset/css/zelk.css"))
    assert css.headers["Last-Modified"] == formatdate(1600000000, usegmt=True)
    assert css.content == (ROOT / "asset/css/zelk.css").read_bytes()  # never the disk's bytes
    script = server.session.get(server.url_for("/asset/js/zelk.js"))
    started = parsedate_to_datetime(script.headers["Last-Modified"]).timestamp()
    assert before - 1 <= started <= time.time()


def test_assets_need_no_session_and_no_rights(start_nimb):
    server = start_nimb("--rule", "admin:secret:rwd")  # the guest may do nothing
    answer = server.session.get(server.url_for("/asset/js/zelk.js"),
                                cookies={"JWT": "forged.token.here", "user": "admin"})
    assert answer.status_code == 200


# --- pages --------------------------------------------------------------------------------

HOSTILE_TITLE = "</script><script>window.__hit=1</script>'\"&+\\ \u2028"


def start_with_config(start_nimb, tmp_path, text, *args, env=None):
    config = tmp_path / "nimb.ini"
    config.write_text(text, encoding="utf-8")
    return start_nimb("--file", config, *args, env=env)


@pytest.mark.parametrize("path, marks", [
    ("/", ['<tbody id="filelist">', 'id="progressModal"', 'id="loginModal"']),
    ("/contact", ['<a href="http://nimb.example/zelk"', 'href="mailto:nimb-team@nimb.example"']),
    ("/donate", ['src="/asset/images/alipayqr.png"', 'src="/asset/images/wechatqr.png"']),
])
def test_pages_render_inside_the_outer_page(nimb, path, marks):
    answer = nimb.session.get(nimb.url_for(path))
    assert answer.status_code == 200
    assert answer.headers["Content-Type"] == "text/html; charset=utf-8"
    page = answer.content.decode("utf-8")
    assert page.startswith("<!DOCTYPE html>")
    for mark in marks:
        assert mark in page
    assert "{{" not in page and "<!--" not in page  # filled in, comments left out
    assert "html5shiv" not in page  # named only inside a conditional comment
    assert '<body data-title="Nimb File Explorer">' in page
    assert '<p class="pull-left">v1.6</p>' in page  # no newer version known
    head = nimb.session.head(nimb.url_for(path))
    assert head.status_code == 200 and head.content == b""
    assert head.headers["Content-Type"] == "text/html; charset=utf-8"


def test_every_visitor_gets_the_same_page(start_nimb):
    server = start_nimb("--rule", "<img/src=x/onerror=alert(1)>:pw:rw")
    guest = server.session.get(server.url_for("/")).content
    login = server.session.post(server.url_for("/session"),
                                data={"user": "<img/src=x/onerror=alert(1)>", "pwd": "pw"})
    assert login.status_code == 201 and "JWT" in server.session.cookies
    assert server.session.get(server.url_for("/")).content == guest
    forged = server.session.get(server.url_for("/"), cookies={"JWT": "x.y.z"})
    assert forged.status_code == 200 and forged.content == guest


def test_title_is_escaped_for_its_attribute_and_notice_is_operator_markup(start_nimb, tmp_path):
    text = f"html.title = {HOSTILE_TITLE}\nhtml.notice = <b>read me</b> & <i>more</i>\n"
    server = start_with_config(start_nimb, tmp_path, text)
    page = server.session.get(server.url_for("/")).content.decode("utf-8")
    escaped = ("&lt;/script&gt;&lt;script&gt;window.__hit=1&lt;/script&gt;&#39;&#34;&amp;&#43;\\ "
               "\u2028")
    assert page.count(f'data-title="{escaped}"') == 1
    assert "window.__hit=1</script>" not in page
    assert '<div class="header"><b>read me</b> & <i>more</i></div>' in page
    contact = server.session.get(server.url_for("/contact")).content.decode("utf-8")
    assert 'class="header"' not in contact  # the notice belongs to the file list only


def test_no_notice_no_header_block(nimb):
    assert 'class="header"' not in nimb.session.get(nimb.url_for("/")).text


def test_newer_version_shows_the_download_link(start_nimb):
    import http.server
    import threading

    class Newer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"1.10")

        def log_message(self, *args):
            pass

    stub = http.server.ThreadingHTTPServer((LOOPBACK, 0), Newer)
    threading.Thread(target=stub.serve_forever, daemon=True).start()
    try:
        server = start_nimb(env={"NIMB_VERSION_SERVER": f"http://{LOOPBACK}:{stub.server_port}"})
        link = '（已有新版本，<a href="http://nimb.example/zelk" target="_blank"'
        deadline = time.monotonic() + 15  # the first check runs 3 s after start
        while link not in server.session.get(server.url_for("/")).text:
            assert time.monotonic() < deadline, "the page never announced 1.10"
            time.sleep(0.2)
        assert "去下载</a>)</p>" in server.session.get(server.url_for("/contact")).text
    finally:
        stub.shutdown()
        stub.server_close()


@pytest.mark.parametrize("path, location", [("/contact/", "/contact"), ("/DONATE", "/donate")])
def test_page_paths_are_redirected_to_their_spelling(nimb, path, location):
    status, headers, _ = raw_request(nimb.port, path)
    assert (status, headers["Location"]) == (301, location)


# --- languages ----------------------------------------------------------------------------

TABLES = {code: json.loads((ROOT / f"asset/lang/{code}.json").read_text(encoding="utf-8"))
          for code in ("zh", "en")}
TEXTS_BLOCK = re.compile(r'<script type="application/json" id="texts">(.*?)</script>', re.S)


def get_with_lines(port, path, lines, method="GET"):
    """A request with these header lines as they are, repeated names included."""
    connection = http.client.HTTPConnection(LOOPBACK, port, timeout=10)
    try:
        connection.putrequest(method, path)
        for name, value in lines:
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.headers, response.read().decode("utf-8")
    finally:
        connection.close()


def page_language(page):
    return re.search(r'<html lang="([^"]*)">', page).group(1)


@pytest.mark.parametrize("lines, language", [
    ([], "zh"),
    ([("Accept-Language", "")], "zh"),
    ([("Accept-Language", "*")], "zh"),
    ([("Accept-Language", "en-US,en;q=0.9")], "en"),
    ([("Accept-Language", "zh-TW,zh;q=0.9,en;q=0.8")], "zh"),
    ([("Accept-Language", "en;q=0.5, zh-CN;q=0.8")], "zh"),
    ([("Accept-Language", "fr, zh;q=0.9")], "en"),
    ([("Accept-Language", "fr;q=0.5"), ("Accept-Language", "zh")], "zh"),  # one list
    # the cookie holds over the header; an unknown value is not a choice
    ([("Accept-Language", "zh"), ("Cookie", "lang=en")], "en"),
    ([("Accept-Language", "en"), ("Cookie", "user=x; lang=zh")], "zh"),
    ([("Accept-Language", "en"), ("Cookie", "lang=fr")], "en"),
    ([("Accept-Language", "zh"), ("Cookie", "lang=EN")], "zh"),
    ([("Cookie", "lang=")], "zh"),
])
def test_the_reader_gets_the_pages_in_the_chosen_language(nimb, lines, language):
    table = TABLES[language]
    for path, text in [("/", "uploadFiles"), ("/contact", "officialWebsite"),
                       ("/donate", "donateAppeal")]:
        status, headers, page = get_with_lines(nimb.port, path, lines)
        assert status == 200
        assert headers["Vary"] == PAGE_VARY
        assert page_language(page) == table["page"]["languageTag"]
        assert table["page"][text] in page, path
        assert f'>{table["page"]["contact"]}</a>' in page
        assert f'data-lang="{table["page"]["otherLanguage"]}"' in page
        assert json.loads(TEXTS_BLOCK.search(page).group(1)) == table["client"]
    status, headers, body = get_with_lines(nimb.port, "/", lines, method="HEAD")
    assert (status, headers["Vary"], body) == (200, PAGE_VARY, "")


def test_the_english_pages_hold_no_chinese(nimb):
    for path in ("/", "/contact", "/donate"):
        page = nimb.session.get(nimb.url_for(path), headers={"Accept-Language": "en"}).text
        page = TEXTS_BLOCK.sub("", page)  # the client's words are checked apart
        # the switch back names Chinese in Chinese, and says so
        switch = re.search(r'<button type="button" id="langSwitch"[^>]*>[^<]*</button>', page).group(0)
        assert 'lang="zh-CN"' in switch and ">中文</button>" in switch
        assert not re.search(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]", page.replace(switch, "")), path


def test_both_tables_hold_every_text_the_pages_and_the_client_use():
    for section in ("page", "client"):
        assert TABLES["en"][section].keys() == TABLES["zh"][section].keys(), section
    texts = TABLES["zh"]["page"].keys() | TABLES["zh"]["client"].keys()
    for page in (ROOT / "asset").glob("*.html"):
        used = set(re.findall(r"\{\{\s*t_(\w+)\s*\}\}", page.read_text(encoding="utf-8")))
        assert used <= texts, (page.name, used - texts)
    scripts = "".join(p.read_text(encoding="utf-8") for p in (ROOT / "asset/js").rglob("*.js")
                      if p.name != "texts.js")  # where t() itself is
    used = set(re.findall(r"\bt\('(\w+)'", scripts))
    # the upload refusals, looked up by status
    used |= set(re.findall(r"\b\d{3}: '(\w+)'", (ROOT / "asset/js/client/uploads.js").read_text()))
    assert used and used <= TABLES["zh"]["client"].keys(), used - TABLES["zh"]["client"].keys()
    assert not any(re.search(r"[\u4e00-\u9fff]", text) for text in TABLES["en"]["client"].values())
