# labels: access front
"""Who may reach what: the address filter and the guest's masks at the front door."""

import http.client

import pytest

LOOPBACK = "127.0.0.1"


def fetch(port, path, method="GET"):
    connection = http.client.HTTPConnection(LOOPBACK, port, timeout=10)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


@pytest.fixture
def files(shared_dir):
    (shared_dir / "a.txt").write_text("root file")
    for folder in ("pub", "priv"):
        (shared_dir / folder).mkdir()
        (shared_dir / folder / "f.txt").write_text(folder)
    # Files named like the public pages, inside a folder the guest may not read.
    for name in ("contact", "donate", "preview"):
        (shared_dir / "priv" / name).write_text("secret")
    return shared_dir


@pytest.mark.parametrize("allow, admitted", [
    ("10.0.0.1", False),
    ("not(127.0.0.1)", False),
    ("NOT(127.0.0.0-127.0.0.255)", False),
    ("127.0.0.1", True),
    ("10.0.0.1, 127.0.0.0-127.0.0.9", True),
    ("not(10.0.0.1)", True),
    ("not()", True),
])
def test_address_filter_applies_to_every_path(start_nimb, files, allow, admitted):
    server = start_nimb("--allow", allow)
    for path in ("/shared/a.txt", "/", "/webdav/", "/session", "/asset/x.js"):
        status, headers, body = fetch(server.port, path)
        if admitted:
            assert status != 403, path
        else:
            assert (status, body) == (403, b"Forbidden\n"), path
            assert headers["Content-Type"] == "text/plain; charset=utf-8"
            assert headers["X-Content-Type-Options"] == "nosniff"


@pytest.mark.parametrize("rule, path, status", [
    ("::", "/shared/a.txt", 403),                  # the guest may do nothing
    ("::r", "/shared/a.txt", 200),
    ("::r:priv:", "/shared/priv/f.txt", 403),      # a folder pattern overrides the root
    ("::r:priv:", "/shared/pub/f.txt", 200),
    ("::r:pr?v:", "/shared/priv/f.txt", 403),      # wildcards
    ("::r:priv:", "/shared/pub/../priv/f.txt", 403),  # the mask of the folder actually touched
    ("::|admin:pw:rwd", "/shared/pub/f.txt", 403),  # an account does not open the door for guests
])
def test_guest_masks_guard_downloads(start_nimb, files, rule, path, status):
    server = start_nimb("--rule", rule)
    for method in ("GET", "HEAD"):
        got, headers, body = fetch(server.port, path, method)
        assert got == status, (method, path)
        if status == 403 and method == "GET":
            assert body == b'{"error":"has no privilege"}'
            assert headers["Content-Type"] == "application/json"


@pytest.mark.parametrize("method, path, refused", [
    ("GET", "/exist?file=/a.txt", True),       # the root's empty mask
    ("HEAD", "/exist?file=/a.txt", True),      # HEAD needs what GET needs
    ("GET", "/exist?file=/pub/x", False),
    ("GET", "/files", False),                  # the listing masks entry by entry
    ("PUT", "/rmfiles", False),                # only GET, POST and DELETE are tested
    ("OPTIONS", "/rmfiles", False),
    ("GET", "/downloaddir/priv.zip", True),
    ("GET", "/downloaddir/priv", True),
    ("GET", "/downloaddir//priv.zip", True),
    ("GET", "/downloaddir/pub.zip", False),
    ("GET", "/x/contact", False),              # public whatever the mask
    ("GET", "/contactx", True),
    # A path that a file or API route serves is never public, whatever it ends with.
    ("GET", "/shared/priv/contact", True),
    ("HEAD", "/shared/priv/donate", True),
    ("GET", "/shared/priv/preview", True),
    ("GET", "/downloaddir/priv/preview", True),
    ("GET", "/downloaddir/priv/contact", True),
    ("GET", "/exist?file=/priv/contact", True),
    # The filter reads the field exactly as the handler does: escaped once more.
    ("GET", "/exist?file=%2570riv/f.txt", True),
    ("GET", "/exist?file=%2570ub/f.txt", False),
])
def test_front_door_mask_sources(start_nimb, files, method, path, refused):
    server = start_nimb("--rule", ":::pub:r")
    status, _, body = fetch(server.port, path, method)
    if refused:
        assert status == 403, (method, path)
        assert body == (b'{"error":"has no privilege"}' if method != "HEAD" else b"")
    else:
        assert status != 403, (method, path, status)


def test_exist_cannot_probe_a_masked_folder(start_nimb, files):
    # The root is readable, priv is not: an escaped name must not reach priv unguarded.
    server = start_nimb("--rule", "::r:priv:")
    for path in ("/exist?file=%2570riv/f.txt", "/exist?file=%2570riv/none.txt"):
        assert fetch(server.port, path)[0] == 403, path
    assert fetch(server.port, "/exist?file=%2570ub/f.txt")[0] == 201
