# labels: files web front
"""Headers that keep a browser safe: users' files never act with the site's authority, and
our own pages, assets and answers say what they may do."""

import re

import pytest
import requests

from api_client import login

RULES = ("--rule", "::r|admin:pw:rwd")
SANDBOX = "sandbox"

XHTML = (b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml">'
         b"<script>fetch('/newdir')</script></html>")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>'
SCRIPT = b"<html><script>fetch('/newdir', {method: 'POST'})</script></html>"

# name, content, the type sent, whether it is markup (it decides the policy)
USER_FILES = [
    ("evil.html", SCRIPT, "text/html; charset=utf-8", True),
    ("EVIL.HTM", SCRIPT, "text/html; charset=utf-8", True),
    ("page.xhtml", XHTML, "text/xml; charset=utf-8", True),     # sniffed
    ("noextension", SCRIPT, "text/html; charset=utf-8", True),  # sniffed
    ("picture.svg", SVG, "image/svg+xml", True),
    ("feed.xml", b"<?xml version='1.0'?><a/>", "text/xml; charset=utf-8", True),
    ("site/", SCRIPT, "text/html; charset=utf-8", True),        # the folder's index.html
    ("note.txt", SCRIPT, "text/plain; charset=utf-8", False),
    ("svg-text", SVG, "text/plain; charset=utf-8", False),      # not sniffed as markup
    ("paper.pdf", b"%PDF-1.4\n%%EOF\n", "application/pdf", False),
    ("photo.png", b"\x89PNG\r\n\x1a\n" + bytes(16), "image/png", False),
]


@pytest.fixture
def user_files(shared_dir):
    (shared_dir / "site").mkdir()
    for name, content, _, _ in USER_FILES:
        path = shared_dir / (name + "index.html" if name.endswith("/") else name)
        path.write_bytes(content)
    return shared_dir


def fetch_both_ways(server, name, **kwargs):
    """The file from /shared/ (as the admin's web session) and by WebDAV GET."""
    shared = server.session.get(server.url_for("/shared/" + name), **kwargs)
    dav = requests.get(server.url_for("/webdav/" + name), auth=("admin", "pw"), **kwargs)
    return {"shared": shared, "webdav": dav}


@pytest.mark.parametrize("name, content, sent_type, markup", USER_FILES,
                         ids=[case[0] for case in USER_FILES])
def test_user_markup_opens_sandboxed_other_files_as_before(start_nimb, user_files, name, content,
                                                           sent_type, markup):
    server = start_nimb(*RULES)
    assert login(server, "admin", "pw").status_code == 201
    for method in ("GET", "HEAD"):
        answers = fetch_both_ways(server, name) if method == "GET" else {
            "shared": server.session.head(server.url_for("/shared/" + name))}
        for way, answer in answers.items():
            where = f"{method} {name} via {way}"
            assert answer.status_code == 200, where
            assert answer.headers["Content-Type"] == sent_type, where
            assert answer.headers["X-Content-Type-Options"] == "nosniff", where
            assert answer.headers.get("Content-Security-Policy") == (SANDBOX if markup else None), where
            assert "Content-Disposition" not in answer.headers, where
            if method == "GET":
                assert answer.content == content, where


def test_parts_of_markup_stay_sandboxed(start_nimb, user_files):
    server = start_nimb(*RULES)
    for ranges, status in (("bytes=0-5", 206), ("bytes=0-1,4-5", 206)):
        for way, answer in fetch_both_ways(server, "evil.html", headers={"Range": ranges}).items():
            assert answer.status_code == status, way
            assert answer.headers["Content-Security-Policy"] == SANDBOX, (ranges, way)
            assert answer.headers["X-Content-Type-Options"] == "nosniff", (ranges, way)


def test_folder_lists_run_nothing(start_nimb, user_files):
    server = start_nimb(*RULES)
    for way, answer in fetch_both_ways(server, "").items():
        assert answer.status_code == 200, way
        assert 'href="evil.html"' in answer.text, way
        assert answer.headers["Content-Security-Policy"] == "default-src 'none'", way
        assert answer.headers["X-Content-Type-Options"] == "nosniff", way


@pytest.mark.parametrize("value, sandboxed", [("true", False), ("TRUE", False), ("false", True),
                                              ("yes", True)])
def test_an_operator_who_trusts_every_writer_serves_markup_as_before(start_nimb, user_files,
                                                                    tmp_path, value, sandboxed):
    config = tmp_path / "nimb.ini"
    config.write_text(f"markup.trusted = {value}\n")
    server = start_nimb(*RULES, "--file", config)
    for way, answer in fetch_both_ways(server, "evil.html").items():
        assert answer.headers["Content-Type"] == "text/html; charset=utf-8", way
        assert answer.headers.get("Content-Security-Policy") == (SANDBOX if sandboxed else None), way
        assert answer.headers["X-Content-Type-Options"] == "nosniff", way


PAGES = ["/", "/contact", "/donate", "/asset/js/zelk.js", "/asset/api.html", "/asset/css/zelk.css",
         "/asset/js/"]


@pytest.mark.parametrize("path", PAGES)
def test_our_pages_and_assets_carry_their_policy(nimb, path):
    for answer in (nimb.session.get(nimb.url_for(path)), nimb.session.head(nimb.url_for(path))):
        assert answer.status_code == 200
        headers = answer.headers
        policy = dict(part.strip().split(" ", 1) for part in headers["Content-Security-Policy"].split(";"))
        assert policy["script-src"] == "'self'"
        assert policy["default-src"] == "'self'"
        assert policy["frame-ancestors"] == "'none'"
        assert policy["object-src"] == "'none'"
        assert headers["X-Frame-Options"] == "DENY"
        assert headers["Referrer-Policy"] == "same-origin"
        assert headers["X-Content-Type-Options"] == "nosniff"


def test_pages_hold_no_inline_script(nimb):
    # The policy would block it: every script comes from a file (a JSON data block is
    # never run), no element handles an event inline, no link runs script.
    for path in ("/", "/contact", "/donate", "/asset/api.html"):
        page = nimb.session.get(nimb.url_for(path)).text
        for tag in re.findall(r"<script\b[^>]*>", page, re.I):
            data_block = re.fullmatch(r'<script type="application/json" id="\w+">', tag)
            assert "src=" in tag or data_block, (path, tag)
        assert not re.search(r"<[^>]+\son[a-z]+\s*=", page, re.I), path
        assert "javascript:" not in page.lower(), path


@pytest.mark.parametrize("method, path, data, status", [
    ("GET", "/files?filepath=/", None, 200),           # JSON
    ("POST", "/newdir", {"filepath": "/x"}, 403),      # JSON refusal
    ("GET", "/shared/missing.txt", None, 404),
    ("GET", "/no/such/route", None, 404),
    ("GET", "/webdav/", None, 200),
    ("PUT", "/webdav/x.txt", "x", 403),
    ("GET", "/preview?file=/missing.png", None, 200),
    ("GET", "/downloaddir/", None, 200),
])
def test_every_other_answer_is_never_sniffed(start_nimb, method, path, data, status):
    server = start_nimb(*RULES)
    answer = server.session.request(method, server.url_for(path), data=data)
    assert answer.status_code == status
    assert answer.headers["X-Content-Type-Options"] == "nosniff"
