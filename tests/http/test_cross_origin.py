# labels: front
"""Browsers' cross-origin writes are refused: a page on another port of the same host
shares the session cookie (SameSite=Lax does not separate ports), so the origin decides."""

import pytest
import requests

from api_client import multipart

ACCOUNTS = "::|alice:pw:rwd|bob:b:r"  # two accounts: WebDAV asks for credentials


@pytest.fixture
def server(start_nimb, shared_dir):
    (shared_dir / "docs").mkdir()
    server = start_nimb("--rule", ACCOUNTS)
    own = {"Origin": server.url}
    response = server.session.post(server.url_for("/session"), headers=own,
                                   data={"user": "alice", "pwd": "pw"})
    assert response.status_code == 201, response.text
    return server


def origin_headers(server, origin, fetch_site):
    port = server.port
    origins = {
        "own": server.url,
        "own-upper": f"HTTP://127.0.0.1:{port}",
        "other-port": f"http://127.0.0.1:{port + 1}",
        "other-host": f"http://localhost:{port}",
        "https": f"https://127.0.0.1:{port}",
        "null": "null",
    }
    headers = {}
    if origin:
        headers["Origin"] = origins[origin]
    if fetch_site:
        headers["Sec-Fetch-Site"] = fetch_site
    return headers


# (method, Origin, Sec-Fetch-Site) -> status of a new folder made as alice
CASES = [
    ("POST", None, None, 201),  # curl and scripts send neither
    ("POST", "own", None, 201),
    ("POST", "own-upper", "same-origin", 201),
    ("POST", "own", "cross-site", 201),  # Origin, when sent, decides
    ("POST", "other-port", None, 403),
    ("POST", "other-port", "same-origin", 403),
    ("POST", "other-host", None, 403),
    ("POST", "https", None, 403),
    ("POST", "null", None, 403),
    ("POST", None, "cross-site", 403),
    ("POST", None, "same-site", 403),
    ("POST", None, "same-origin", 201),
    ("POST", None, "none", 201),  # typed by the user
]


@pytest.mark.parametrize("method,origin,fetch_site,status", CASES)
def test_new_folder_by_origin(server, shared_dir, method, origin, fetch_site, status):
    response = server.session.request(method, server.url_for("/newdir"),
                                      headers=origin_headers(server, origin, fetch_site),
                                      files=multipart(filepath="/docs/new"))
    assert response.status_code == status, response.text
    assert (shared_dir / "docs" / "new").is_dir() == (status == 201)
    if status == 403:
        assert response.json() == {"error": "cross-origin request refused"}


def test_every_write_route_and_the_session_are_guarded(server, shared_dir):
    (shared_dir / "docs" / "a.txt").write_text("a")
    cross = origin_headers(server, "other-port", None)
    writes = [
        ("DELETE", "/rmfiles", multipart(filepath="/docs/a.txt")),
        ("POST", "/rename", multipart(old="/docs/a.txt", new="b.txt")),
        ("POST", "/newtext", multipart(filepath="/docs", title="t", text="x")),
        ("POST", "/upload", [("folder", (None, "/docs")), ("file", ("u.txt", b"u"))]),
        ("DELETE", "/session", None),
    ]
    for method, path, files in writes:
        response = server.session.request(method, server.url_for(path), headers=cross,
                                          files=files)
        assert (response.status_code, response.json()) == (
            403, {"error": "cross-origin request refused"}), (method, path)
    assert sorted(p.name for p in (shared_dir / "docs").iterdir()) == ["a.txt"]
    # Reads are not changes: a listing from another origin is answered as before.
    listing = server.session.get(server.url_for("/files"), params={"path": "/docs"},
                                 headers=cross)
    assert listing.status_code == 200


def test_login_from_another_origin_sets_no_session(start_nimb):
    server = start_nimb("--rule", ACCOUNTS)
    for headers in (origin_headers(server, "other-port", None),
                    origin_headers(server, None, "cross-site")):
        response = requests.post(server.url_for("/session"), headers=headers,
                                 data={"user": "alice", "pwd": "pw"})
        assert response.status_code == 403
        assert "Set-Cookie" not in response.headers
    same = requests.post(server.url_for("/session"), headers=origin_headers(server, "own", None),
                         data={"user": "alice", "pwd": "pw"})
    assert same.status_code == 201


def test_webdav_is_left_alone(start_nimb, shared_dir):
    server = start_nimb("--rule", ACCOUNTS)
    response = requests.request("MKCOL", server.url_for("/webdav/made"), auth=("alice", "pw"),
                                headers={"Origin": "http://127.0.0.1:1"})
    assert response.status_code == 201
    assert (shared_dir / "made").is_dir()
