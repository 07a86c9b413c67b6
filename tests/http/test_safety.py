# labels: front access files
"""No client path reaches outside the shared directory, however it is written."""

import http.client
from urllib.parse import quote

import pytest
import requests

from api_client import multipart, outside_snapshot

# Each names ../outside/secret.txt seen from the share, in another disguise.
DISGUISES = [
    "../outside/secret.txt",
    "/../outside/secret.txt",
    "docs/../../outside/secret.txt",
    "//..//..//outside//secret.txt",
    "%2e%2e/outside/secret.txt",          # decoded once more by the endpoints
    "%252e%252e/outside/secret.txt",      # double-encoded
    "/docs/%2E%2E/%2E%2E/outside/secret.txt",
    "..\\outside\\secret.txt",           # a backslash is a name character here
    "../outside/secret.txt\x00.txt",     # NUL must not cut the name short
    "%c0%ae%c0%ae/outside/secret.txt",    # overlong UTF-8 for "."
    "\xc0\xae\xc0\xae/outside/secret.txt",
]


def folder_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else path


@pytest.fixture
def layout(tmp_path, shared_dir):
    outside = tmp_path / "outside"
    (outside / "victim").mkdir(parents=True)
    (outside / "secret.txt").write_text("secret")
    (outside / "victim" / "keep.txt").write_text("keep")
    (shared_dir / "docs").mkdir()
    (shared_dir / "docs" / "inside.txt").write_text("inside")
    return outside


def get_raw(server, path):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        # Bytes outside printable ASCII (NUL, backslash, raw UTF-8) go percent-encoded.
        connection.putrequest("GET", quote(path.encode("latin-1"), safe="/%"),
                              skip_accept_encoding=True)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def form(server, method, path, **fields):
    encoded = {k: v.encode("latin-1") if isinstance(v, str) else v for k, v in fields.items()}
    return requests.request(method, server.url_for(path), files=multipart(**encoded))


@pytest.mark.parametrize("disguise", DISGUISES)
def test_every_endpoint_stays_inside(start_nimb, shared_dir, layout, disguise):
    server = start_nimb()
    before = outside_snapshot(layout)

    status, body = get_raw(server, "/shared/" + disguise)
    assert b"secret" not in body, status
    listing = requests.get(server.url_for("/files"), params={"filepath": folder_of(disguise)})
    assert b"secret.txt" not in listing.content
    exist = requests.get(server.url_for("/exist"), params={"file": disguise})
    assert exist.status_code == 404

    form(server, "DELETE", "/rmfiles", filepath=disguise)
    form(server, "DELETE", "/rmfiles", filepath=folder_of(disguise) + "/victim")
    form(server, "POST", "/rename", old=disguise, new="stolen.txt")
    form(server, "POST", "/rename", old="/docs/inside.txt", new=disguise)
    form(server, "POST", "/newdir", filepath=folder_of(disguise) + "/made")

    assert outside_snapshot(layout) == before
    assert sorted(p.name for p in layout.parent.iterdir() if not p.name.startswith("nimb-")) == [
        "outside", "share"]
