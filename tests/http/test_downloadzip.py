# labels: api zip front
"""POST /downloadzip: chosen entries of one folder as one zip archive."""

import io
import os
import zipfile
from urllib.parse import quote

import pytest

from api_client import login, wait_for_log

NOT_FOUND = (404, {"error": "not found"})
NO_PRIVILEGE = (403, {"error": "has no privilege"})
INVALID = (400, {"error": "invalid parameter"})


def encoded(name):
    """The name as a browser's encodeURIComponent writes it."""
    return quote(name, safe="!'()*")


def post_zip(server, folder, names, how="urlencoded", raw=False, **kwargs):
    """Asks for an archive; names are encoded unless raw, folder None leaves the field out."""
    fields = [] if folder is None else [("folder", encoded(folder).replace("%2F", "/"))]
    fields += [("name", name if raw else encoded(name)) for name in names]
    url = server.url_for("/downloadzip")
    if how == "multipart":
        return server.session.post(url, files=[(k, (None, v)) for k, v in fields], **kwargs)
    return server.session.post(url, data=fields, **kwargs)


def archive_of(response):
    assert response.status_code == 200, response.text
    archive = zipfile.ZipFile(io.BytesIO(response.content))
    assert archive.testzip() is None
    return archive


def refusal(response):
    assert response.headers["Content-Type"] == "application/json"
    return response.status_code, response.json()


@pytest.fixture
def tree(shared_dir):
    docs = shared_dir / "docs"
    (docs / "a" / "b").mkdir(parents=True)
    (docs / "a" / "b" / "deep.txt").write_text("deep")
    (docs / "a" / "x.jpg").write_bytes(os.urandom(5000))
    (docs / "B.txt").write_text("capital")
    (docs / "naïve 1+1.txt").write_text("utf-8 name")
    (docs / "left out.txt").write_text("not asked for")
    (shared_dir / "readme.txt").write_text("readme")
    for hidden in ("private", "secret1"):
        (shared_dir / hidden).mkdir()
        (shared_dir / hidden / "s.txt").write_text("secret")
    return shared_dir


@pytest.mark.parametrize("how", ["urlencoded", "multipart"])
def test_chosen_entries_go_in_with_all_they_hold(start_nimb, tree, how):
    server = start_nimb()
    response = post_zip(server, "/docs", ["naïve 1+1.txt", "a", "B.txt", "a"], how=how,
                        headers={"Origin": server.url})  # as the page's own form sends it
    archive = archive_of(response)
    assert response.headers["Content-Type"] == "application/zip"
    assert response.headers["Content-Disposition"] == (
        "attachment; filename=\"docs.zip\"; filename*=UTF-8''docs.zip")
    assert response.headers["Transfer-Encoding"] == "chunked"
    assert archive.namelist() == ["B.txt", "a/", "a/b/", "a/b/deep.txt", "a/x.jpg",
                                  "naïve 1+1.txt"]
    assert archive.read("a/x.jpg") == (tree / "docs" / "a" / "x.jpg").read_bytes()
    assert archive.read("naïve 1+1.txt") == b"utf-8 name"
    wait_for_log(server, *(f"127.0.0.1 - user() downloaded '/docs/{name}'\r\n"
                           for name in ("B.txt", "a", "naïve 1+1.txt")))


def test_the_archive_is_named_after_its_folder(start_nimb, tree):
    (tree / "docs" / "雪 \"q\"").mkdir()
    (tree / "docs" / "雪 \"q\"" / "f.txt").write_text("f")
    server = start_nimb()
    response = post_zip(server, "/docs/雪 \"q\"", ["f.txt"])
    assert archive_of(response).namelist() == ["f.txt"]
    assert response.headers["Content-Disposition"] == (
        "attachment; filename=\"___ _q_.zip\"; filename*=UTF-8''%E9%9B%AA%20%22q%22.zip")
    root = post_zip(server, "/", ["readme.txt", "docs"])
    assert root.headers["Content-Disposition"].startswith("attachment; filename=\"download.zip\"")
    assert archive_of(root).namelist()[:2] == ["docs/", "docs/B.txt"]


@pytest.mark.parametrize("folder, names, raw, expected", [
    ("/docs", ["missing.txt"], False, NOT_FOUND),
    ("/docs", ["B.txt", "missing.txt"], False, NOT_FOUND),  # nothing sent before it is known
    ("/nowhere", ["B.txt"], False, NOT_FOUND),
    ("/docs/B.txt", ["x"], False, NOT_FOUND),               # a file is no folder
    ("/docs", [], False, INVALID),
    (None, ["readme.txt"], False, INVALID),
    ("/docs", [""], False, INVALID),
    ("/docs", ["."], False, INVALID),
    ("/docs", [".."], False, INVALID),
    ("/docs", ["a/b"], False, INVALID),
    ("/docs", ["B.txt", "a%2Fb"], True, INVALID),
    ("/docs", ["B%00.txt"], True, INVALID),
    ("/docs", ["100%"], True, INVALID),                     # not percent-encoded
])
def test_refusals_come_before_any_byte(start_nimb, tree, folder, names, raw, expected):
    response = post_zip(start_nimb(), folder, names, raw=raw)
    assert refusal(response) == expected


def test_the_number_of_names_is_bounded(start_nimb, tree):
    server = start_nimb()
    response = post_zip(server, "/docs", ["B.txt"] * 10_001)
    assert refusal(response) == (400, {"error": "too many names (at most 10000)"})
    assert archive_of(post_zip(server, "/docs", ["B.txt"] * 10_000)).namelist() == ["B.txt"]


MASKS = "::r:private::sec*:|alice:pw:r:private:|bob:pw::docs:r"
OK = "archive"


@pytest.mark.parametrize("folder, names, guest, alice, bob", [
    # At the root each entry is a top-level folder with a mask of its own.
    ("/", ["readme.txt", "docs"], OK, OK, NO_PRIVILEGE),
    ("/", ["readme.txt", "private"], NO_PRIVILEGE, NO_PRIVILEGE, NO_PRIVILEGE),
    ("/", ["secret1"], NO_PRIVILEGE, OK, NO_PRIVILEGE),
    ("/", ["secret2"], NO_PRIVILEGE, NOT_FOUND, NO_PRIVILEGE),  # masked: refused, not missing
    ("/private", ["s.txt"], NO_PRIVILEGE, NO_PRIVILEGE, NO_PRIVILEGE),
    ("/docs", ["B.txt", "a"], OK, OK, OK),
])
def test_masks_decide_what_may_be_asked_for(start_nimb, tree, folder, names, guest, alice, bob):
    server = start_nimb("--rule", MASKS)
    for account, expected in (("guest", guest), ("alice", alice), ("bob", bob)):
        server.session.cookies.clear()
        if account != "guest":
            assert login(server, account, "pw").status_code == 201
        response = post_zip(server, folder, names)
        if expected == OK:
            top = {name.split("/")[0] for name in archive_of(response).namelist()}
            assert top == set(names), account
        else:
            assert refusal(response) == expected, account


def test_reading_is_enough_although_it_is_a_post(start_nimb, tree):
    server = start_nimb("--rule", "::r")
    assert archive_of(post_zip(server, "/docs", ["B.txt"])).namelist() == ["B.txt"]
    refused = server.session.post(server.url_for("/newdir"), data={"filepath": "/docs/new"})
    assert refusal(refused) == NO_PRIVILEGE


def test_links_follow_the_rule_of_the_folder_zip(start_nimb, tree, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("outside")
    docs = tree / "docs"
    (docs / "alias").symlink_to("a")                  # stays in its folder: its target
    (docs / "away").symlink_to(outside)               # leads out
    (docs / "a" / "escape").symlink_to(outside)       # leads out, below a chosen entry
    (docs / "dangling").symlink_to("nothing")
    (tree / "out").symlink_to(outside)
    server = start_nimb()
    names = archive_of(post_zip(server, "/docs", ["alias"])).namelist()
    assert names == ["alias/", "alias/b/", "alias/b/deep.txt", "alias/x.jpg"]
    for folder, asked in (("/docs", ["away"]), ("/docs", ["B.txt", "dangling"]), ("/", ["out"]),
                          ("/out", ["secret.txt"])):
        assert refusal(post_zip(server, folder, asked)) == NOT_FOUND, (folder, asked)
    # Below a chosen folder a link that leads out is left out, as the folder zip leaves it.
    assert archive_of(post_zip(server, "/docs", ["a"])).namelist() == [
        "a/", "a/b/", "a/b/deep.txt", "a/x.jpg"]
