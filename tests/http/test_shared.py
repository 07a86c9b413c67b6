# labels: files
"""Files under /shared/: content types, ranges, conditional requests, folders, path safety,
and the route table's redirects and refusals around them."""

import hashlib
import os
import re
import socket
import time
from email.utils import formatdate

import pytest

from api_client import raw_request
from conftest import LOOPBACK


def raw_exchange(port, data):
    """Sends raw bytes and reads until the server closes or 5 s pass."""
    with socket.create_connection((LOOPBACK, port), timeout=5) as client:
        client.sendall(data)
        received = b""
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
        return received


@pytest.fixture
def tree(shared_dir):
    (shared_dir / "a.txt").write_bytes(b"0123456789")
    sub = shared_dir / "sub"
    sub.mkdir()
    (sub / "a.txt").write_text("in sub")
    (sub / "<b>&x y.txt").write_text("odd name")
    (sub / "inner").mkdir()
    site = shared_dir / "site"
    site.mkdir()
    (site / "index.html").write_text("<html><body>index page</body></html>")
    (shared_dir / "page").write_bytes(b"<!DOCTYPE html><html><p>no extension</p></html>")
    (shared_dir / "picture").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(32))
    (shared_dir.parent / "secret.txt").write_text("outside the share")
    return shared_dir


def test_file_with_type_length_and_modification_time(nimb, tree):
    response = nimb.session.get(nimb.url_for("/shared/sub/a.txt"))
    assert response.status_code == 200
    assert response.content == b"in sub"
    assert response.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert response.headers["Content-Length"] == "6"
    assert response.headers["Accept-Ranges"] == "bytes"
    assert response.headers["Last-Modified"] == formatdate(
        int(os.stat(tree / "sub" / "a.txt").st_mtime), usegmt=True)


@pytest.mark.parametrize("name, expected_type", [
    ("page", "text/html; charset=utf-8"),
    ("picture", "image/png"),
])
def test_content_type_sniffed_without_extension(nimb, tree, name, expected_type):
    response = nimb.session.get(nimb.url_for("/shared/" + name))
    assert response.headers["Content-Type"] == expected_type


def test_head_answers_headers_only(nimb, tree):
    status, headers, body = raw_request(nimb.port, "/shared/a.txt", method="HEAD")
    assert (status, headers["Content-Length"], body) == (200, "10", b"")


def test_large_file_arrives_intact(nimb, tree):
    data = os.urandom(3 * 1024 * 1024 + 17)
    (tree / "big.bin").write_bytes(data)
    response = nimb.session.get(nimb.url_for("/shared/big.bin"))
    assert response.status_code == 200
    assert hashlib.sha256(response.content).digest() == hashlib.sha256(data).digest()


@pytest.mark.parametrize("range_header, status, content_range, body", [
    ("bytes=0-4", 206, "bytes 0-4/10", b"01234"),
    ("bytes=-3", 206, "bytes 7-9/10", b"789"),
    ("bytes=5-", 206, "bytes 5-9/10", b"56789"),
    ("bytes=8-100", 206, "bytes 8-9/10", b"89"),
    ("bytes=10-", 416, "bytes */10", None),
    ("bytes=abc", 200, None, b"0123456789"),
    ("items=0-1", 200, None, b"0123456789"),
])
def test_single_ranges(nimb, tree, range_header, status, content_range, body):
    response = nimb.session.get(nimb.url_for("/shared/a.txt"), headers={"Range": range_header})
    assert response.status_code == status
    assert response.headers.get("Content-Range") == content_range
    if body is not None:
        assert response.content == body


def test_multiple_ranges_as_multipart(nimb, tree):
    response = nimb.session.get(nimb.url_for("/shared/a.txt"), headers={"Range": "bytes=0-1,6-7"})
    assert response.status_code == 206
    match = re.fullmatch(r"multipart/byteranges; boundary=(\S+)", response.headers["Content-Type"])
    assert match
    boundary = match.group(1).encode()
    parts = [p for p in response.content.split(b"--" + boundary) if p.strip(b"\r\n-")]
    assert len(parts) == 2
    assert b"Content-Range: bytes 0-1/10" in parts[0] and parts[0].endswith(b"\r\n\r\n01\r\n")
    assert b"Content-Range: bytes 6-7/10" in parts[1] and parts[1].endswith(b"\r\n\r\n67\r\n")
    assert int(response.headers["Content-Length"]) == len(response.content)


def test_conditional_requests(nimb, tree):
    url = nimb.url_for("/shared/a.txt")
    modified = nimb.session.get(url).headers["Last-Modified"]
    long_ago = formatdate(time.time() - 10 * 86400, usegmt=True)
    cases = [
        ({"If-Modified-Since": modified}, 304),
        ({"If-Modified-Since": long_ago}, 200),
        ({"If-Unmodified-Since": long_ago}, 412),
        ({"If-Unmodified-Since": modified}, 200),
        ({"Range": "bytes=0-0", "If-Range": modified}, 206),
        ({"Range": "bytes=0-0", "If-Range": long_ago}, 200),
    ]
    for headers, status in cases:
        assert nimb.session.get(url, headers=headers).status_code == status, headers


def test_folder_listing_escapes_names(nimb, tree):
    response = nimb.session.get(nimb.url_for("/shared/sub/"))
    assert response.status_code == 200
    assert response.headers["Content-Type"] == "text/html; charset=utf-8"
    assert '<a href="%3Cb%3E&amp;x%20y.txt">&lt;b&gt;&amp;x y.txt</a>' in response.text \
        or '<a href="%3Cb%3E&x%20y.txt">&lt;b&gt;&amp;x y.txt</a>' in response.text
    assert '<a href="inner/">inner/</a>' in response.text
    assert '<a href="a.txt">a.txt</a>' in response.text


def test_folder_redirects_and_index(nimb, tree):
    cases = [
        ("/shared/sub", 301, "sub/"),
        ("/shared/site/index.html", 301, "./"),
    ]
    for path, status, location in cases:
        got_status, headers, _ = raw_request(nimb.port, path)
        assert (got_status, headers.get("Location")) == (status, location), path
    response = nimb.session.get(nimb.url_for("/shared/site/"))
    assert response.status_code == 200
    assert "index page" in response.text


@pytest.mark.parametrize("path", [
    "/shared/../secret.txt",
    "/shared/%2e%2e/secret.txt",
    "/shared/sub/..%2f..%2fsecret.txt",
    "/shared//..//..//secret.txt",
    "/shared/%2E%2E%2Fsecret.txt",
    "/shared/sub/%2e%2e/%2e%2e/secret.txt",
])
def test_nothing_outside_the_share_is_served(nimb, tree, path):
    status, _, body = raw_request(nimb.port, path)
    assert b"outside the share" not in body
    assert status in (301, 400, 404)


def test_route_table_redirects_and_refusals(nimb, tree):
    cases = [
        # (method, path, status, Location or Allow)
        ("GET", "/SHARED/a.txt", 301, "/shared/a.txt"),
        ("GET", "/shared", 301, "/shared/"),
        ("PUT", "/shared/a.txt", 405, "GET, HEAD, OPTIONS"),
        ("OPTIONS", "/shared/a.txt", 200, "GET, HEAD, OPTIONS"),
        # "*": every method some route serves, the WebDAV ones included.
        ("OPTIONS", "*", 200, "GET, HEAD, POST, DELETE, PATCH, PUT, MKCOL, COPY, MOVE, LOCK, UNLOCK, "
                              "PROPFIND, PROPPATCH, OPTIONS"),
    ]
    for method, path, status, expected in cases:
        got_status, headers, _ = raw_request(nimb.port, path, method=method)
        assert got_status == status, (method, path)
        if "Allow" in headers:  # OPTIONS last; the order of the others carries no meaning
            assert headers["Allow"].endswith(", OPTIONS"), (method, path)
            assert sorted(headers["Allow"].split(", ")) == sorted(expected.split(", ")), (method, path)
        else:
            assert headers.get("Location") == expected, (method, path, headers)
    status, headers, body = raw_request(nimb.port, "/no/such/route")
    assert (status, body) == (404, b"404 page not found\n")
    assert headers["Content-Type"] == "text/plain; charset=utf-8"


def test_download_line_logged_for_every_get(nimb, tree):
    nimb.session.get(nimb.url_for("/shared/sub/a.txt"))
    nimb.session.get(nimb.url_for("/shared/missing.txt"))
    lines = [b"127.0.0.1 - user() download '/sub/a.txt'\r\n",
             b"127.0.0.1 - user() download '/missing.txt'\r\n"]
    output = nimb.wait_for_stdout(lambda out: all(line in out for line in lines), timeout=10)
    for line in lines:
        assert line in output
    assert re.search(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - 127\.0\.0\.1 - user\(\) download "
                     rb"'/sub/a\.txt'\r\n", output)


@pytest.mark.parametrize("request_bytes, status", [
    (b"NONSENSE\r\n\r\n", b"400"),
    (b"GET /shared/%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"400"),
    (b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 70000 + b"\r\n\r\n", b"431"),
    (b"GET /shared/a.txt HTTP/1.1\r\nHost x\r\n\r\n", b"400"),
    (b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", b"400"),
])
def test_malformed_requests_get_clean_errors(nimb, tree, request_bytes, status):
    answer = raw_exchange(nimb.port, request_bytes)
    assert answer.startswith(b"HTTP/1.1 " + status), answer[:80]
    # the server goes on serving others
    assert nimb.session.get(nimb.url_for("/shared/a.txt")).content == b"0123456789"
