# labels: access
"""The guard in front of the WebDAV handler: Basic authentication by the number of
accounts, the method table against the masks (destinations included), hidden entries,
and paths judged by the folder they really name."""

import base64
import http.client
import os
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import Dav, write_ini

# u: read and write on the root, read only on pub, nothing on secret. v exists so that
# credentials are asked for.
MASKS = "::|u:p:rw:pub:r:secret:|v:q:rwd"


@pytest.fixture
def tree(shared_dir):
    (shared_dir / "a.txt").write_text("a")
    (shared_dir / "b.txt").write_text("b")
    for folder in ("pub", "secret"):
        (shared_dir / folder).mkdir()
        (shared_dir / folder / "f.txt").write_text(folder)
        (shared_dir / folder / "sub").mkdir()
        (shared_dir / folder / "sub" / "g.txt").write_text("deep")
    return shared_dir


def raw(server, method, target, auth=("u", "p")):
    """A request whose target goes out exactly as written (no dot-segment removal)."""
    import base64
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    token = base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
    try:
        connection.request(method, target, headers={"Authorization": f"Basic {token}",
                                                     "Depth": "0"})
        return connection.getresponse().status
    finally:
        connection.close()


def test_credentials_depend_on_the_number_of_accounts(start_nimb, tree):
    # None: everyone is the guest, who may do anything.
    server = start_nimb()
    assert Dav(server, auth=None)("PUT", "/new.txt", b"x").status_code == 201
    server.stop()

    # One account: never asked, always the guest (here: read only), whatever is sent.
    server = start_nimb("--rule", "::r|u:p:rwd")
    as_user = Dav(server, auth=("u", "p"))
    assert as_user("GET", "/a.txt").status_code == 200
    assert as_user("PUT", "/x.txt", b"x").status_code == 403
    assert "WWW-Authenticate" not in as_user("GET", "/a.txt").headers
    server.stop()

    # Two: 401 with the realm unless the credentials are right; empty ones make the guest.
    server = start_nimb("--rule", "::r|u:p:rwd|v:q:r")
    for auth in (None, ("u", "wrong"), ("nobody", "p"), ("u", "")):
        answer = Dav(server, auth=auth)("PROPFIND", "/", Depth="0")
        assert answer.status_code == 401, auth
        assert answer.headers["WWW-Authenticate"] == 'Basic realm="Restricted"'
        assert answer.text == "Not authorized\n"
    guest = Dav(server, auth=("", ""))
    assert guest("GET", "/a.txt").status_code == 200
    assert guest("PUT", "/y.txt", b"y").status_code == 403
    assert Dav(server, auth=("u", "p"))("PUT", "/y.txt", b"y").status_code == 201
    assert Dav(server, auth=None)("OPTIONS", "/").status_code == 200


CASES = [
    # method, path, headers, status
    ("GET", "/a.txt", {}, 200),
    ("PROPFIND", "/pub", {"Depth": "0"}, 207),
    ("PUT", "/new.txt", {}, 201),
    ("DELETE", "/a.txt", {}, 403),             # RW: no delete
    ("PUT", "/pub/x.txt", {}, 403),            # pub is read only
    ("MKCOL", "/pub/new", {}, 403),
    ("PROPPATCH", "/pub/f.txt", {}, 403),
    ("LOCK", "/pub/f.txt", {}, 403),
    ("MOVE", "/a.txt", {"Destination": "/webdav/pub/a.txt"}, 403),   # destination mask
    ("MOVE", "/b.txt", {"Destination": "/webdav/c.txt"}, 201),
    ("COPY", "/pub/f.txt", {"Destination": "/webdav/f-copy.txt"}, 201),  # reading pub is enough
    ("COPY", "/a.txt", {"Destination": "http://127.0.0.1:{port}/webdav/pub/a.txt"}, 403),
    ("MOVE", "/pub/f.txt", {"Destination": "/webdav/f.txt"}, 403),    # moving out needs W
    ("GET", "/secret/f.txt", {}, 403),
    ("PROPFIND", "/secret", {"Depth": "0"}, 403),
    ("COPY", "/secret/f.txt", {"Destination": "/webdav/s.txt"}, 403),
]


@pytest.mark.parametrize("method, path, headers, status", CASES)
def test_method_table(start_nimb, tree, method, path, headers, status):
    server = start_nimb("--rule", MASKS)
    headers = {k: v.format(port=server.port) for k, v in headers.items()}
    assert Dav(server, auth=("u", "p"))(method, path, **headers).status_code == status


def test_paths_are_judged_by_the_folder_they_name(start_nimb, tree):
    server = start_nimb("--rule", MASKS)
    assert raw(server, "GET", "/webdav/pub/../secret/f.txt") == 403
    assert raw(server, "GET", "/webdav/%73ecret/f.txt") == 403     # decoded once: "secret"
    assert raw(server, "GET", "/webdav/pub/../a.txt") == 200
    assert raw(server, "PROPFIND", "/webdav/secret/../pub") == 207


@pytest.mark.parametrize("depth", ["1", "infinity"])
def test_hidden_folders_are_left_out_of_root_listings(start_nimb, tree, tmp_path, depth):
    server = start_nimb("--rule", MASKS, "--file", write_ini(tmp_path, "webdav.infinity = true"))
    hrefs = Dav(server, auth=("u", "p")).hrefs("/", depth)
    assert "/webdav/pub/" in hrefs and "/webdav/a.txt" in hrefs
    assert not [h for h in hrefs if h.startswith("/webdav/secret")], hrefs
    if depth == "infinity":
        assert "/webdav/pub/sub/g.txt" in hrefs
    # The account that may see everything sees it.
    assert "/webdav/secret/sub/g.txt" in Dav(server, auth=("v", "q")).hrefs("/", "infinity")


def test_links_out_of_the_share_lead_nowhere(start_nimb, tree, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "o.txt").write_text("outside")
    os.symlink(outside, tree / "pub" / "out")
    os.symlink(tree / "secret", tree / "pub" / "sec")   # into a folder of its own masks
    server = start_nimb()
    dav = Dav(server, auth=None)
    hrefs = dav.hrefs("/pub", "1")
    assert not [h for h in hrefs if "/out" in h or "/sec" in h], hrefs
    assert dav("GET", "/pub/out/o.txt").status_code == 404
    assert dav("GET", "/pub/sec/f.txt").status_code == 404
    assert dav("PUT", "/pub/out/new.txt", b"x").status_code in (403, 409)
    assert not (outside / "new.txt").exists()


def basic_status(server, auth, source="127.0.0.1", headers=None):
    """Status of a PROPFIND of the root with Basic credentials, sent from source."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60,
                                            source_address=(source, 0))
    token = base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
    try:
        connection.request("PROPFIND", "/webdav/", headers={
            "Authorization": f"Basic {token}", "Depth": "0", **(headers or {})})
        return connection.getresponse().status
    finally:
        connection.close()


def debug_log_once_it_holds(server, text, timeout=10.0):
    path = server.home / ".zelk" / "debug.log"
    deadline = time.monotonic() + timeout
    while True:
        data = path.read_bytes() if path.exists() else b""
        if text in data or time.monotonic() > deadline:
            assert text in data, data
            return data
        time.sleep(0.05)


def test_guessing_passwords_costs_time_for_the_guessing_address_only(start_nimb, tree):
    # Each second of the limit lasts 6 s here: the first delayed answer waits 3 s, long
    # enough that the answers it must not hold up surely come first.
    server = start_nimb("--rule", MASKS, env={"NIMB_AUTH_SECOND_MS": "6000"})
    for i in range(5):  # free, whatever address the client claims to forward
        assert basic_status(server, ("u", "wrong"), headers={"X-Real-IP": f"10.0.0.{i}"}) == 401
    with ThreadPoolExecutor(1) as pool:
        started = time.monotonic()
        held = pool.submit(basic_status, server, ("u", "guess"),
                           headers={"X-Real-IP": "10.0.0.99"})
        # Meanwhile: the right password from the same address, and a wrong one from another.
        assert basic_status(server, ("u", "p")) == 207
        assert basic_status(server, ("v", "wrong"), source="127.0.0.2") == 401
        assert not held.done()
        assert held.result() == 401
        assert time.monotonic() - started >= 3.0
    debug = debug_log_once_it_holds(server, b"127.0.0.1 - repeated wrong WebDAV passwords")
    assert debug.count(b"repeated wrong WebDAV passwords") == 1
    assert b"guess" not in debug and b"10.0.0.99" not in debug
