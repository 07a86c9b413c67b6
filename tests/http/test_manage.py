# labels: api
"""Deleting, renaming, creating folders and probing names."""

import os

import pytest
import requests

from api_client import multipart, unremovable_file, wait_for_debug_log, wait_for_log


@pytest.fixture
def server(start_nimb, shared_dir):
    (shared_dir / "docs" / "sub").mkdir(parents=True)
    (shared_dir / "docs" / "a.txt").write_text("a")
    (shared_dir / "docs" / "sub" / "deep.txt").write_text("deep")
    return start_nimb()


def call(server, method, path, **fields):
    return requests.request(method, server.url_for(path), files=multipart(**fields))


def error_of(response):
    return response.status_code, response.json()["error"]


def test_delete_folder_recursively_then_again(server, shared_dir):
    response = call(server, "DELETE", "/rmfiles", filepath="/docs")
    assert (response.status_code, response.content) == (204, b"")
    assert not (shared_dir / "docs").exists()
    wait_for_log(server, "127.0.0.1 - user() removed '/docs'\r\n")
    assert error_of(call(server, "DELETE", "/rmfiles", filepath="/docs")) == (
        400, "invalid parameter")


@pytest.mark.parametrize("filepath", ["", "/", "/docs/..", "..", "/docs/%2E%2E"])
def test_delete_never_takes_the_root(server, shared_dir, filepath):
    assert error_of(call(server, "DELETE", "/rmfiles", filepath=filepath)) == (
        400, "invalid parameter")
    assert (shared_dir / "docs" / "a.txt").exists()


def test_delete_a_dangling_link_and_a_file_with_plus(server, shared_dir):
    os.symlink("nowhere", shared_dir / "docs" / "dangling")
    (shared_dir / "docs" / "a b.txt").write_text("x")
    assert call(server, "DELETE", "/rmfiles", filepath="/docs/dangling").status_code == 204
    assert not os.path.lexists(shared_dir / "docs" / "dangling")
    # Values are unescaped once more: "+" reads as a blank, "%2B" as a plus.
    assert call(server, "DELETE", "/rmfiles", filepath="/docs/a+b.txt").status_code == 204
    assert not (shared_dir / "docs" / "a b.txt").exists()


def test_delete_failure_answers_500_and_logs(server, shared_dir):
    locked = shared_dir / "docs" / "locked"
    with unremovable_file(locked) as stuck:
        response = call(server, "DELETE", "/rmfiles", filepath="/docs/locked")
        assert error_of(response) == (500, "internal server error")
        wait_for_debug_log(server, str(locked))
        assert stuck.exists()


@pytest.mark.parametrize("old, new, status", [
    ("/docs/a.txt", "b.txt", 201),
    ("/docs/a.txt", "sub", 400),          # the destination exists
    ("/docs/a.txt", "a.txt", 400),        # its own name
    ("/docs/a.txt", "sub%2Fb.txt", 400),  # not a plain name once unescaped
    ("/docs/a.txt", "..", 400),
    ("/docs/a.txt", "", 400),
    ("/docs/a.txt", "x%00y", 400),
    ("/docs/..", "x", 400),               # the root
    ("/docs/missing.txt", "m.txt", 500),
])
def test_rename_cases(server, shared_dir, old, new, status):
    response = call(server, "POST", "/rename", old=old, new=new)
    assert response.status_code == status
    if status == 201:
        assert response.content == b""
        assert (shared_dir / "docs" / "b.txt").read_text() == "a"
        assert not (shared_dir / "docs" / "a.txt").exists()
        wait_for_log(server, "127.0.0.1 - user() renamed 'a.txt' to 'b.txt'\r\n")
    else:
        assert (shared_dir / "docs" / "a.txt").read_text() == "a"
        assert response.json()["error"] == ("internal server error" if status == 500
                                            else "invalid parameter")


def test_rename_folder_keeps_contents_and_unescapes_plus(server, shared_dir):
    assert call(server, "POST", "/rename", old="/docs/sub", new="a%2Bb").status_code == 201
    assert (shared_dir / "docs" / "a+b" / "deep.txt").read_text() == "deep"


def test_new_folder_with_parents_then_again(server, shared_dir):
    response = call(server, "POST", "/newdir", filepath="/x/y/z")
    assert (response.status_code, response.content) == (201, b"")
    assert (shared_dir / "x" / "y" / "z").is_dir()
    mode = (shared_dir / "x").stat().st_mode & 0o777
    assert mode == 0o777 & ~current_umask()
    wait_for_log(server, "127.0.0.1 - user() created directory '/x/y/z'\r\n")
    for again in ("/x/y/z", "", "/docs/a.txt"):
        assert error_of(call(server, "POST", "/newdir", filepath=again)) == (
            400, "invalid parameter")


def test_new_folder_failure_answers_500(server, shared_dir):
    # A file in the way of a parent folder.
    response = call(server, "POST", "/newdir", filepath="/docs/a.txt/x")
    assert error_of(response) == (500, "internal server error")
    assert (shared_dir / "docs" / "a.txt").read_text() == "a"
    wait_for_debug_log(server, str(shared_dir / "docs" / "a.txt" / "x"))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("file, status", [
    ("/docs/a.txt", 201),
    ("/docs", 201),
    ("", 201),                 # the share itself
    ("/docs/nope.txt", 404),
    ("/docs/a.txt/x", 404),
    ("/docs/a%2Etxt", 201),    # the query is decoded, then unescaped once more
])
def test_exist_cases(server, file, status):
    response = requests.get(server.url_for("/exist"), params={"file": file})
    assert (response.status_code, response.content) == (status, b"")


def test_exist_reads_a_plus_as_blank(server, shared_dir):
    (shared_dir / "docs" / "a b.txt").write_text("x")
    (shared_dir / "docs" / "c+d.txt").write_text("x")
    url = server.url_for("/exist")
    assert requests.get(url + "?file=/docs/a%2Bb.txt").status_code == 201
    assert requests.get(url + "?file=/docs/c%252Bd.txt").status_code == 201


@pytest.mark.parametrize("method, path, fields, mask, status", [
    ("DELETE", "/rmfiles", {"filepath": "/docs/a.txt"}, "rw", 403),
    ("DELETE", "/rmfiles", {"filepath": "/docs/a.txt"}, "rwd", 204),
    ("POST", "/newdir", {"filepath": "/docs/new"}, "r", 403),
    ("POST", "/newdir", {"filepath": "/pub/../docs/new"}, "rw", 201),
    ("POST", "/rename", {"old": "/docs/a.txt", "new": "c.txt"}, "r", 403),
    ("GET", "/exist", {"file": "/docs/a.txt"}, "", 403),
])
def test_masks_guard_each_endpoint(start_nimb, shared_dir, method, path, fields, mask, status):
    (shared_dir / "docs").mkdir()
    (shared_dir / "docs" / "a.txt").write_text("a")
    server = start_nimb("--rule", f"::rwd:docs:{mask}")
    if method == "GET":
        response = requests.get(server.url_for(path), params=fields)
    else:
        response = call(server, method, path, **fields)
    assert response.status_code == status
    if status == 403:
        assert response.json() == {"error": "has no privilege"}
