# labels: fs
"""Symbolic links under WebDAV: every method judges every component of its path by the link
rule, tree copies never follow links, and long tree jobs are bounded and stop with the
server."""

import os
import shutil
import signal
import threading
import time

import pytest
import requests

from conftest import Dav

# u may do anything but see "private"; v exists so that credentials are asked for.
MASKS = "::|u:p:rwd:private:|v:q:rwd"
LOCK_BODY = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
             b'</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')
PROPPATCH_BODY = (b'<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z">'
                  b'<D:set><D:prop><Z:note>x</Z:note></D:prop></D:set></D:propertyupdate>')


@pytest.fixture
def linked(shared_dir, tmp_path):
    """pub/ with links out of the share, into the masked folder, and within pub itself."""
    outside = tmp_path / "outside"
    (outside / "d").mkdir(parents=True)
    (outside / "p.txt").write_text("OUTSIDE-CONTENT")
    (outside / "d" / "q.txt").write_text("OUTSIDE-CONTENT, deeper")
    private = shared_dir / "private"
    (private / "sd").mkdir(parents=True)
    (private / "s.txt").write_text("MASKED-CONTENT")
    (private / "sd" / "t.txt").write_text("MASKED-CONTENT, deeper")
    pub = shared_dir / "pub"
    (pub / "sub").mkdir(parents=True)
    (pub / "f.txt").write_text("pub")
    (pub / "sub" / "g.txt").write_text("inside")
    os.symlink(outside, pub / "link_out")
    os.symlink("../private", pub / "link_priv")
    os.symlink("sub", pub / "link_in")
    return shared_dir, outside


@pytest.fixture
def as_u(start_nimb, linked):
    return Dav(start_nimb("--rule", MASKS), auth=("u", "p"))


def snapshot(*folders):
    """Every entry below the folders with its kind and content, links not followed."""
    found = {}
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    found[path] = ("link", os.readlink(path))
                elif os.path.isdir(path):
                    found[path] = ("dir", None)
                else:
                    found[path] = ("file", open(path, "rb").read())
    return found


THROUGH_LINKS = ["/pub/link_out/p.txt", "/pub/link_out/d", "/pub/link_out/d/q.txt",
                 "/pub/link_priv/s.txt", "/pub/link_priv/sd", "/pub/link_priv/sd/t.txt"]
# method, extra headers, body, status for a path through a link that leaves its folder
METHODS = [
    ("GET", {}, None, 404),
    ("HEAD", {}, None, 404),
    ("PROPFIND", {"Depth": "0"}, None, 404),
    ("PROPFIND", {"Depth": "1"}, None, 404),
    ("PROPFIND", {"Depth": "infinity"}, None, 404),
    ("COPY", {"Destination": "/webdav/pub/stolen"}, None, 404),
    ("PROPPATCH", {}, PROPPATCH_BODY, 403),
    ("LOCK", {"Depth": "0"}, LOCK_BODY, 403),
    ("UNLOCK", {"Lock-Token": "<urn:uuid:00000000-0000-4000-8000-000000000000>"}, None, 403),
    ("PUT", {}, b"overwritten", 403),
    ("MKCOL", {}, None, 403),
    ("DELETE", {}, None, 403),
    ("MOVE", {"Destination": "/webdav/pub/moved"}, None, 403),
]


def test_every_method_refuses_paths_through_links_that_leave(as_u, linked):
    share, outside = linked
    before = snapshot(share, outside)
    wrong = []
    for path in THROUGH_LINKS:
        for method, headers, body, expected in METHODS:
            answer = as_u(method, path, body, **headers)
            if answer.status_code != expected:
                wrong.append(f"{method} {path} {headers}: {answer.status_code}, not {expected}")
            if method != "HEAD":
                assert b"-CONTENT" not in answer.content
    # Names not there yet are judged by the folder they would be made in.
    for folder in ("/pub/link_out", "/pub/link_out/d", "/pub/link_priv", "/pub/link_priv/sd"):
        for method, body in (("PUT", b"x"), ("MKCOL", None), ("LOCK", LOCK_BODY)):
            status = as_u(method, f"{folder}/new", body).status_code
            if status != 403:
                wrong.append(f"{method} {folder}/new: {status}, not 403")
    assert not wrong, "\n".join(wrong)
    assert snapshot(share, outside) == before


def test_copy_and_move_refuse_destinations_through_links(as_u, linked):
    share, outside = linked
    before = snapshot(share, outside)
    for method in ("COPY", "MOVE"):
        for destination in ("/pub/link_out/f.txt", "/pub/link_out/p.txt", "/pub/link_priv/f.txt",
                            "/pub/link_out/d/new/f.txt"):
            answer = as_u(method, "/pub/f.txt", Destination=f"/webdav{destination}")
            assert answer.status_code == 403, (method, destination)
    assert snapshot(share, outside) == before


def test_links_that_stay_inside_work_and_links_themselves_move_and_go(as_u, linked):
    share, outside = linked
    assert as_u("GET", "/pub/link_in/g.txt").text == "inside"
    assert as_u("PUT", "/pub/link_in/new.txt", b"new").status_code == 201
    assert (share / "pub" / "sub" / "new.txt").read_text() == "new"
    # The link is renamed, not what it leads to.
    assert as_u("MOVE", "/pub/link_out", Destination="/webdav/pub/renamed").status_code == 201
    assert os.readlink(share / "pub" / "renamed") == str(outside)
    assert as_u("DELETE", "/pub/link_priv").status_code == 204
    assert not os.path.lexists(share / "pub" / "link_priv")
    assert (share / "private" / "sd" / "t.txt").exists()
    assert as_u("DELETE", "/pub/renamed").status_code == 204
    assert (outside / "d" / "q.txt").exists()


def test_tree_copies_keep_links_that_obey_and_name_the_others(as_u, linked):
    share, outside = linked
    os.symlink("../pub/f.txt", share / "pub" / "to_f")  # inside pub, but not from a copy
    answer = as_u("COPY", "/pub", Destination="/webdav/copy")
    assert answer.status_code == 207, answer.text
    for left_out in ("link_out", "link_priv", "to_f"):
        assert f"/webdav/pub/{left_out}<" in answer.text, left_out
        assert not os.path.lexists(share / "copy" / left_out)
    assert "403" in answer.text and "link_in" not in answer.text
    copy = share / "copy"
    assert os.readlink(copy / "link_in") == "sub"        # copied as a link, still inside
    assert (copy / "sub" / "g.txt").read_text() == "inside"
    assert (copy / "f.txt").read_text() == "pub"


def test_a_link_to_its_own_parent_is_copied_as_a_link(as_u, linked):
    share, _ = linked
    folder = share / "pub" / "a"
    folder.mkdir()
    (folder / "x.txt").write_text("x")
    os.symlink("..", folder / "up")
    answer = as_u("COPY", "/pub/a", Destination="/webdav/pub/c")
    assert answer.status_code == 201, answer.text
    copy = share / "pub" / "c"
    assert sorted(os.listdir(copy)) == ["up", "x.txt"]
    assert os.readlink(copy / "up") == ".."
    assert as_u("DELETE", "/pub/c").status_code == 204
    assert (share / "pub" / "f.txt").exists()          # the link went, not what it leads to


def test_copy_stops_before_the_free_space_falls_under_the_reserve(start_nimb, shared_dir):
    stat = os.statvfs(shared_dir)
    free = stat.f_bavail * stat.f_frsize
    if free < 3 << 30:
        pytest.skip("needs 3 GiB free")
    big = shared_dir / "big.bin"
    with open(big, "wb") as out:
        out.truncate(2 << 30)           # sparse: it takes no room to make
    (shared_dir / "small.txt").write_text("small")
    # The reserve leaves about 1 GiB to write: the small file fits, the big one does not.
    server = start_nimb(env={"NIMB_UPLOAD_RESERVE_BYTES": str(free - (1 << 30))})
    dav = Dav(server, auth=None)
    assert dav("COPY", "/small.txt", Destination="/webdav/small-copy.txt").status_code == 201
    assert dav("COPY", "/big.bin", Destination="/webdav/big-copy.bin").status_code == 507
    assert sorted(os.listdir(shared_dir)) == ["big.bin", "small-copy.txt", "small.txt"]


def test_sigterm_ends_a_big_copy_at_once_without_partial_files(start_nimb, shared_dir):
    count = 80_000
    source = shared_dir / "many"
    source.mkdir()
    for i in range(count):
        name = source / str(i)
        if i % 40_000 == 0:                  # a file system allows some 65,000 links per file
            first = name
            first.write_bytes(b"y" * 100)
        else:
            os.link(first, name)             # quick to make, each copied on its own
    server = start_nimb()
    dav = Dav(server, auth=None)
    answers = []

    def copy():
        try:
            answers.append(dav("COPY", "/many", Destination="/webdav/copy").status_code)
        except requests.RequestException as error:
            answers.append(type(error).__name__)

    client = threading.Thread(target=copy)
    client.start()
    target = shared_dir / "copy"
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not (target.is_dir() and len(os.listdir(target)) > 10):
        time.sleep(0.01)
    signalled = time.monotonic()
    server.process.send_signal(signal.SIGTERM)
    status = server.process.wait(20)
    took = time.monotonic() - signalled
    client.join(20)
    copied = os.listdir(target)
    assert status == 0 and took < 5, (status, took)
    assert 10 < len(copied) < count, len(copied)   # cut short, not finished
    # An answer saying so, or a closed connection.
    assert answers and (answers[0] == 503 or isinstance(answers[0], str)), answers
    assert all(os.path.getsize(target / name) == 100 for name in copied)
    shutil.rmtree(shared_dir)
