# labels: web files api
"""Light on the wire: compressed assets, pages and listings, entity tags and revalidation."""

import gzip
import json
import socket
from pathlib import Path

import brotli
import pytest

from conftest import LOOPBACK, PAGE_VARY

ROOT = Path(__file__).resolve().parents[2]
ZELK = "/asset/js/zelk.js"


def fetch(server, path, **headers):
    """The answer with its body exactly as sent (not decoded), and the decoded content."""
    headers.setdefault("Accept-Encoding", "identity")
    answer = server.session.get(server.url_for(path), headers=headers, stream=True)
    sent = answer.raw.read(decode_content=False)
    return answer, sent, decode(answer.headers.get("Content-Encoding"), sent)


def decode(coding, body):
    if coding == "br":
        return brotli.decompress(body)
    if coding == "gzip":
        return gzip.decompress(body)
    assert coding is None, coding
    return body


@pytest.mark.parametrize("accept, coding", [
    ("br", "br"),
    ("gzip", "gzip"),
    ("gzip, deflate, br", "br"),
    ("br;q=0, gzip", "gzip"),
    ("gzip;q=0, br;q=0", None),
    ("*", "br"),
    ("*;q=0", None),
    ("deflate", None),
    ("identity", None),
])
def test_an_asset_goes_out_in_the_coding_the_client_takes(nimb, accept, coding):
    answer, sent, content = fetch(nimb, ZELK, **{"Accept-Encoding": accept})
    assert answer.status_code == 200
    assert answer.headers.get("Content-Encoding") == coding
    assert content == (ROOT / "asset/js/zelk.js").read_bytes()
    assert answer.headers["Content-Length"] == str(len(sent))
    assert answer.headers["Vary"] == "Accept-Encoding"
    assert answer.headers["Cache-Control"] == "no-cache"
    assert answer.headers["Content-Type"].startswith("text/javascript")
    if coding:
        assert len(sent) < len(content) / 2


def test_each_form_has_its_own_tag_and_revalidates_to_304(nimb):
    tags = {}
    for accept in ("br", "gzip", "identity"):
        answer, _, _ = fetch(nimb, ZELK, **{"Accept-Encoding": accept})
        tag = answer.headers["ETag"]
        assert tag.startswith('"') and not tag.startswith('W/')
        tags[accept] = tag
        again, sent, _ = fetch(nimb, ZELK, **{"Accept-Encoding": accept, "If-None-Match": tag})
        assert again.status_code == 304 and sent == b""
        for name in ("ETag", "Vary", "Cache-Control"):
            assert again.headers[name] == answer.headers[name]
    assert len(set(tags.values())) == 3
    # A tag of another form is not this one's: the whole answer comes.
    other, _, content = fetch(nimb, ZELK, **{"Accept-Encoding": "gzip",
                                             "If-None-Match": tags["br"]})
    assert other.status_code == 200 and other.headers["ETag"] == tags["gzip"]
    assert content == (ROOT / "asset/js/zelk.js").read_bytes()
    listed = f'"nothing", {tags["identity"]}'
    assert fetch(nimb, ZELK, **{"If-None-Match": listed})[0].status_code == 304


def test_ranges_and_head_of_a_compressible_asset(nimb):
    whole = (ROOT / "asset/js/zelk.js").read_bytes()
    # A range counts in the content's bytes, whatever coding the client would take.
    part, sent, _ = fetch(nimb, ZELK, **{"Accept-Encoding": "gzip, br", "Range": "bytes=10-19"})
    assert part.status_code == 206 and "Content-Encoding" not in part.headers
    assert sent == whole[10:20]
    assert part.headers["Content-Range"] == f"bytes 10-19/{len(whole)}"
    for accept in ("br", "identity"):
        get = fetch(nimb, ZELK, **{"Accept-Encoding": accept})[0]
        head = nimb.session.head(nimb.url_for(ZELK), headers={"Accept-Encoding": accept})
        assert head.status_code == 200 and head.content == b""
        for name in ("Content-Length", "Content-Encoding", "ETag"):
            assert head.headers.get(name) == get.headers.get(name)


@pytest.mark.parametrize("path, source", [
    ("/asset/images/wechatqr.png", "asset/images/wechatqr.png"),
    ("/asset/bootstrap/fonts/glyphicons-halflings-regular.woff2",
     "node_modules/bootstrap/dist/fonts/glyphicons-halflings-regular.woff2"),
])
def test_compressed_types_go_out_as_they_are_with_a_tag(nimb, path, source):
    answer, sent, _ = fetch(nimb, path, **{"Accept-Encoding": "gzip, deflate, br"})
    assert "Content-Encoding" not in answer.headers
    assert sent == (ROOT / source).read_bytes()
    assert fetch(nimb, path, **{"If-None-Match": answer.headers["ETag"]})[0].status_code == 304


def test_the_site_icon_is_small(nimb):
    answer, sent, _ = fetch(nimb, "/asset/images/logo.ico")
    assert sent[:4] == b"\x00\x00\x01\x00" and len(sent) < 10_000


def test_the_page_is_compressed_and_the_same_once_decoded(nimb):
    plain, _, expected = fetch(nimb, "/")
    assert plain.headers.get("Content-Encoding") is None and b"<html" in expected
    for accept in ("br", "gzip"):
        answer, sent, content = fetch(nimb, "/", **{"Accept-Encoding": accept})
        assert answer.headers["Content-Encoding"] == accept
        assert answer.headers["Vary"] == PAGE_VARY
        assert content == expected and len(sent) < len(expected)


def make_entries(folder, count, name_length=40):
    for i in range(count):
        (folder / f"{i:06d}-{'n' * name_length}.txt").write_bytes(b"x" * (i % 13))


@pytest.mark.parametrize("count", [0, 3, 30, 3000])
def test_a_listing_is_the_same_document_in_every_coding(start_nimb, shared_dir, count):
    make_entries(shared_dir, count)
    server = start_nimb()
    plain, sent, document = fetch(server, "/files?filepath=/")
    assert plain.status_code == 200 and plain.headers.get("Content-Encoding") is None
    assert len(json.loads(document)["files"]) == count
    for accept in ("gzip", "br", "gzip, deflate, br"):
        answer, sent, content = fetch(server, "/files?filepath=/", **{"Accept-Encoding": accept})
        assert content == document
        assert answer.headers["Vary"] == "Accept-Encoding"
        assert answer.headers["Content-Type"] == "application/json"
        # Short documents are not worth compressing.
        compressed = len(document) >= 1024
        assert (answer.headers.get("Content-Encoding") is not None) == compressed
        if compressed:
            assert len(sent) < len(document) / 3


def test_errors_keep_their_status_whatever_the_coding(start_nimb, shared_dir):
    (shared_dir / "a.txt").write_text("a")
    server = start_nimb()
    for path in ("/files?filepath=/a.txt", "/files?filepath=/missing"):
        answer, _, content = fetch(server, path, **{"Accept-Encoding": "gzip, br"})
        assert answer.status_code == 400
        assert json.loads(content) == {"error": "invalid parameter"}


def read_chunked_answer(port, target, accept):
    """Sends one request and reads the raw answer: its head and each chunk's data as it came."""
    with socket.create_connection((LOOPBACK, port), timeout=30) as sock:
        sock.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nAccept-Encoding: {accept}\r\n"
                     "Connection: close\r\n\r\n".encode())
        data = b""
        while chunk := sock.recv(1 << 16):
            data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    chunks = []
    while True:
        size_line, body = body.split(b"\r\n", 1)
        size = int(size_line, 16)
        if size == 0:
            break
        chunks.append(body[:size])
        assert body[size:size + 2] == b"\r\n"
        body = body[size + 2:]
    return head.decode("latin-1"), chunks


@pytest.mark.parametrize("accept, coding", [("identity", None), ("gzip", "gzip"), ("br", "br")])
def test_a_big_listing_streams_in_flushed_pieces(start_nimb, shared_dir, accept, coding):
    count = 12_000
    make_entries(shared_dir, count, name_length=60)
    server = start_nimb()
    head, chunks = read_chunked_answer(server.port, "/files?filepath=/", accept)
    assert head.startswith("HTTP/1.1 200")
    assert "transfer-encoding: chunked" in head.lower()
    assert (f"content-encoding: {coding}" in head.lower()) == (coding is not None)
    assert len(chunks) > 3
    # Each piece is flushed: what has arrived decodes on its own, so rows show at once.
    if coding == "gzip":
        early = __import__("zlib").decompressobj(16 + 15).decompress(chunks[0])
    elif coding == "br":
        early = brotli.Decompressor().process(chunks[0])
    else:
        early = chunks[0]
    assert early.startswith(b'{"currentMask":"RWD","files":[{"name":"000000-')
    document = json.loads(decode(coding, b"".join(chunks)))
    names = [f["name"] for f in document["files"]]
    assert names == sorted(p.name for p in shared_dir.iterdir())
    assert len(names) == count
