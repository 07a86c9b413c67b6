# labels: api icons
"""GET /files: the listing document, its masks and its icons."""

import json
import os
import time

import pytest
import requests

from api_client import login

# POSIX: three hours east of UTC, no daylight saving, so the expected times are plain sums.
TZ = {"TZ": "XYZ-3"}
STAMP = 1_700_000_000


def local(mtime):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(mtime + 3 * 3600))


def listing(server, filepath="/", session=None):
    return (session or requests).get(server.url_for("/files"), params={"filepath": filepath})


def test_document_bytes(start_nimb, shared_dir):
    (shared_dir / "a.txt").write_text("hello")
    (shared_dir / "docs").mkdir()
    for name in ("a.txt", "docs"):
        os.utime(shared_dir / name, (STAMP, STAMP))
    server = start_nimb("--rule", "::rw", env=TZ)
    response = listing(server)
    dir_size = os.lstat(shared_dir / "docs").st_size
    expected = (
        '{"currentMask":"RW","files":['
        f'{{"name":"a.txt", "dir":false, "size":5, "modified":"{local(STAMP)}", '
        '"icon":"asset/icons/txt.ico", "mask":"RW","guestMask":"RW"},'
        f'{{"name":"docs", "dir":true, "size":{dir_size}, "modified":"{local(STAMP)}", '
        '"icon":"asset/icons/folder.ico", "mask":"RW","guestMask":"RW"}]}')
    assert response.status_code == 200
    assert response.headers["Content-Type"] == "application/json"
    assert response.text == expected
    (shared_dir / "docs" / "empty").mkdir()
    assert listing(server, "/docs/empty").text == '{"currentMask":"RW","files":[]}'


def test_masks_per_entry_and_guest(start_nimb, shared_dir):
    for folder in ("docs", "pics"):
        (shared_dir / folder).mkdir()
        (shared_dir / folder / "f.txt").write_text(folder)
    (shared_dir / "top.txt").write_text("t")
    server = start_nimb("--rule", "::r:pics:|u:pw::docs:rw")
    assert login(server, "u", "pw").status_code == 201
    root = listing(server, "/", server.session).json()
    assert root["currentMask"] == ""
    assert [(f["name"], f["mask"], f["guestMask"]) for f in root["files"]] == [("docs", "RW", "R")]
    docs = listing(server, "/docs", server.session).json()
    assert [(f["name"], f["mask"]) for f in docs["files"]] == [("f.txt", "RW")]
    assert listing(server, "/pics", server.session).json()["files"] == []
    guest_root = listing(server).json()
    assert [(f["name"], f["mask"]) for f in guest_root["files"]] == [("docs", "R"),
                                                                    ("top.txt", "R")]
    assert {f["guestMask"] for f in guest_root["files"]} == {"R"}


def test_names_in_byte_order_and_json_escaped(start_nimb, shared_dir):
    names = ["b.txt", "a1.txt", "B.txt", "a.txt", 'say "hi"', "back\\slash", "new\nline",
             "tab\there", "ctl\x01x", "naïve ü.txt"]
    for name in names:
        (shared_dir / name).write_text("x")
    server = start_nimb()
    response = listing(server)
    got = [f["name"] for f in json.loads(response.content)["files"]]
    assert got == sorted(names, key=lambda n: n.encode())
    assert b'"name":"na\xc3\xafve \xc3\xbc.txt"' in response.content  # UTF-8 as it is


def test_a_long_listing_arrives_whole_in_pieces(start_nimb, shared_dir):
    # Several pieces' worth of entries at the root, every other one hidden from the caller.
    names = [f"{kind}{i:04}{'x' * 150}" for i in range(2000) for kind in ("hide", "keep")]
    for name in names:
        (shared_dir / name).mkdir()
    server = start_nimb("--rule", ":::keep*:r")
    response = listing(server)
    assert response.status_code == 200
    assert response.headers.get("Transfer-Encoding") == "chunked"
    files = json.loads(response.content)["files"]
    assert [f["name"] for f in files] == sorted(n for n in names if n.startswith("keep"))
    assert {f["mask"] for f in files} == {"R"}


def test_names_that_are_not_utf8_keep_the_document_valid(start_nimb, shared_dir):
    os.mkdir(os.path.join(os.fsencode(shared_dir), b"\xff\xfe-dir"))
    (shared_dir / "ok.txt").write_text("x")
    server = start_nimb()
    document = json.loads(listing(server).content)  # raises on an invalid document
    assert sorted(f["name"] for f in document["files"]) == ["ok.txt", "\ufffd\ufffd-dir"]


@pytest.mark.parametrize("filepath, status", [
    ("/a.txt", 400),            # a file
    ("/missing", 400),
    ("/docs/../..", 200),       # never above the share: the root
    ("", 200),
    ("docs", 200),
])
def test_filepath_cases(start_nimb, shared_dir, filepath, status):
    (shared_dir / "a.txt").write_text("a")
    (shared_dir / "docs").mkdir()
    response = listing(start_nimb(), filepath)
    assert response.status_code == status
    if status == 400:
        assert response.json() == {"error": "invalid parameter"}


def test_symbolic_links_are_described_by_the_link(start_nimb, shared_dir):
    (shared_dir / "docs").mkdir()
    os.symlink("docs", shared_dir / "to-docs")
    os.symlink("nowhere", shared_dir / "dangling")
    files = {f["name"]: f for f in listing(start_nimb()).json()["files"]}
    assert (files["to-docs"]["dir"], files["to-docs"]["size"]) == (False, len("docs"))
    assert (files["dangling"]["dir"], files["dangling"]["size"]) == (False, len("nowhere"))


def test_icons_and_preview_addresses(start_nimb, shared_dir):
    (shared_dir / "my pics").mkdir()
    (shared_dir / "my pics" / "a b.png").write_bytes(b"x")
    (shared_dir / "PHOTO.JPG").write_bytes(b"x")
    (shared_dir / "holiday.jpg").mkdir()
    (shared_dir / "report.TIF").write_bytes(b"x")
    server = start_nimb()
    root = {f["name"]: f["icon"] for f in listing(server).json()["files"]}
    assert root == {"my pics": "asset/icons/folder.ico",
                    "PHOTO.JPG": "/preview?file=PHOTO.JPG",
                    "holiday.jpg": "asset/icons/folder.ico",
                    "report.TIF": "asset/icons/unknown.ico"}
    sub = listing(server, "/my pics").json()["files"]
    assert sub[0]["icon"] == "/preview?file=my+pics%2Fa+b.png"
