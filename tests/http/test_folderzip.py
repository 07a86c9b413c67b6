# labels: api zip
"""GET /downloaddir/...: folders as zip archives, streamed as they are made."""

import fcntl
import io
import os
import shutil
import socket
import subprocess
import tempfile
import termios
import time
import zipfile
from pathlib import Path

import pytest
import requests

from api_client import login, wait_for_debug_log, wait_for_log


@pytest.fixture
def tree(shared_dir):
    docs = shared_dir / "docs"
    (docs / "a" / "b").mkdir(parents=True)
    (docs / "a" / "b" / "deep.txt").write_text("deep")
    (docs / "a" / "x.jpg").write_bytes(os.urandom(5000))
    (docs / "B.txt").write_text("capital")
    (docs / "naïve.txt").write_text("utf-8 name")
    (docs / "a.txt").write_bytes(b"text " * 1000)
    (shared_dir / "empty").mkdir()
    (shared_dir / "readme.txt").write_text("readme")
    return shared_dir


def fetch_zip(server, path):
    response = requests.get(server.url_for(path))
    return response, (zipfile.ZipFile(io.BytesIO(response.content))
                      if response.status_code == 200 else None)


def test_archive_entries_order_and_headers(start_nimb, tree):
    server = start_nimb()
    response, archive = fetch_zip(server, "/downloaddir/docs.zip")
    assert response.status_code == 200
    assert response.headers["Content-Type"] == "application/zip"
    assert response.headers["Transfer-Encoding"] == "chunked"
    assert response.headers["Connection"] == "Keep-Alive"
    assert "Content-Length" not in response.headers
    names = [info.filename for info in archive.infolist()]
    assert names == ["B.txt", "a/", "a/b/", "a/b/deep.txt", "a/x.jpg", "a.txt", "naïve.txt"]
    assert archive.testzip() is None
    for info in archive.infolist():
        assert info.compress_type == zipfile.ZIP_DEFLATED, info.filename
        assert info.flag_bits & 0x800, info.filename
        assert (info.external_attr >> 16) & 0o777 == os.stat(
            tree / "docs" / info.filename).st_mode & 0o777
    assert archive.read("a/x.jpg") == (tree / "docs" / "a" / "x.jpg").read_bytes()
    assert archive.read("a.txt") == b"text " * 1000
    wait_for_log(server, "127.0.0.1 - user() downloaded '/docs'\r\n")

    same, again = fetch_zip(server, "/downloaddir/docs")
    assert [i.filename for i in again.infolist()] == names


@pytest.mark.parametrize("path, names", [
    ("/downloaddir/empty.zip", []),
    ("/downloaddir/readme.txt.zip", []),   # the named path itself is never an entry
    ("/downloaddir/.zip", None),           # the whole share
])
def test_archive_edges(start_nimb, tree, path, names):
    response, archive = fetch_zip(start_nimb(), path)
    assert response.status_code == 200
    got = [i.filename for i in archive.infolist()]
    if names is None:
        assert got[:3] == ["docs/", "docs/B.txt", "docs/a/"] and "readme.txt" in got
    else:
        assert got == names


@pytest.mark.parametrize("who", ["alice", "guest"])
def test_the_whole_share_holds_only_what_the_caller_may_see(start_nimb, tree, who):
    for folder in ("private", "secret1"):
        (tree / folder).mkdir()
        (tree / folder / "s.txt").write_text("secret")
    (tree / "docs" / "private").mkdir()  # a masked name below the top stays
    server = start_nimb("--rule", "::r:private::sec*:|alice:pw:r:private::sec*:")
    session = server.session
    if who == "alice":
        assert login(server, "alice", "pw").status_code == 201
    for path in ("/downloaddir/.zip", "/downloaddir/", "/downloaddir//.zip",
                 "/downloaddir/docs/.."):
        response = session.get(server.url_for(path))
        assert response.status_code == 200, path
        names = zipfile.ZipFile(io.BytesIO(response.content)).namelist()
        assert "docs/private/" in names and "readme.txt" in names, (path, names)
        assert not [n for n in names if n.startswith(("private", "secret1"))], (path, names)
    index = session.get(server.url_for("/shared/")).text
    assert "readme.txt" in index and "docs/" in index
    assert "private" not in index and "secret1" not in index, index


def test_missing_folder_and_head(start_nimb, tree):
    server = start_nimb()
    response = requests.get(server.url_for("/downloaddir/missing.zip"))
    assert (response.status_code, response.json()) == (400, {"error": "invalid parameter"})
    head = requests.head(server.url_for("/downloaddir/docs.zip"))
    assert (head.status_code, head.content) == (200, b"")
    assert head.headers["Content-Type"] == "application/zip"


def test_unopenable_file_ends_the_archive_cleanly(start_nimb, nimb_bin):
    # Root opens anything; in a user namespace without a mapping the server runs as nobody.
    prefix = ()
    if os.geteuid() == 0:
        if shutil.which("unshare") is None or subprocess.run(
                ["unshare", "-U", "true"], capture_output=True).returncode != 0:
            pytest.skip("cannot run the server as an ordinary user here")
        prefix = ("unshare", "-U")
    with tempfile.TemporaryDirectory() as base:
        base = Path(base)
        base.chmod(0o755)
        share, home = base / "share", base / "home"
        (share / "docs").mkdir(parents=True)
        home.mkdir()
        home.chmod(0o777)
        (share / "docs" / "a.txt").write_text("before")
        (share / "docs" / "b.txt").write_text("locked")
        (share / "docs" / "b.txt").chmod(0)
        (share / "docs" / "c.txt").write_text("after")
        server = start_nimb(share=share, prefix=prefix,
                            env={"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")})
        response, archive = fetch_zip(server, "/downloaddir/docs")
        assert response.status_code == 200
        assert [i.filename for i in archive.infolist()] == ["a.txt"]
        assert archive.read("a.txt") == b"before"
        debug = home / ".zelk" / "debug.log"
        server.home = home  # where this server's debug log is
        wait_for_debug_log(server, "downloadDir | create zip fail: 'Permission denied'")
        assert debug.exists()
        server.stop()


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_until_steady(measure, window=0.2, limit=5.0, steady=lambda before, now: before == now):
    """Waits until measure() holds steady over a window of seconds; the last value, or None
    when it still moved after limit seconds."""
    deadline = time.monotonic() + limit
    value = measure()
    while time.monotonic() < deadline:
        time.sleep(window)
        now = measure()
        if steady(value, now):
            return now
        value = now
    return None


def unread_bytes(clients):
    """What the server has sent to each client socket that it has not read yet."""
    return [int.from_bytes(fcntl.ioctl(c.fileno(), termios.FIONREAD, b"\0" * 4), "little")
            for c in clients]


def wait_until_stalled(clients):
    """Waits until the server has filled every client's buffers and waits for it to read."""
    unread = wait_until_steady(lambda: unread_bytes(clients))
    assert unread is not None and all(unread), f"the server is still sending: {unread}"


def test_a_client_that_goes_away_stops_the_compression(start_nimb, shared_dir):
    folder = shared_dir / "text"
    folder.mkdir()
    for i in range(30):  # about 150 MB of text that Deflate cannot skip through
        (folder / f"{i:02}.txt").write_text(os.urandom(2_500_000).hex())
    server = start_nimb()
    # As many as the blocking pool has threads: a compressor left waiting for a gone client
    # would hold one each, and the listing below (which reads on the pool) would never end.
    for _ in range(max(2, os.cpu_count() or 1)):
        with requests.get(server.url_for("/downloaddir/text.zip"), stream=True) as response:
            assert response.status_code == 200
            next(response.iter_content(64 * 1024))
    # The next piece meets the closed connection; then the server's CPU time stands still.
    idle = wait_until_steady(lambda: cpu_ticks(server.process.pid), window=0.3, limit=3.0,
                             steady=lambda before, now: now - before <= 2)
    assert idle is not None, "still compressing 3 s after the clients left"
    assert requests.get(server.url_for("/files"), timeout=10).status_code == 200


def test_server_stops_cleanly_during_a_download(start_nimb, shared_dir):
    folder = shared_dir / "bulk"
    folder.mkdir()
    for i in range(12):
        (folder / f"{i:02}.bin").write_bytes(os.urandom(4 * 1024 * 1024))
    server = start_nimb()
    # A client that asks and then reads nothing: the compressor fills the queue and waits.
    with socket.create_connection(("127.0.0.1", server.port)) as idle:
        idle.sendall(b"GET /downloaddir/bulk.zip HTTP/1.1\r\nHost: x\r\n\r\n")
        wait_until_stalled([idle])
        assert server.stop() == 0


def test_stalled_archive_clients_leave_listings_answering(start_nimb, shared_dir):
    folder = shared_dir / "media"
    folder.mkdir()
    for i in range(4):
        with open(folder / f"{i}.jpg", "wb") as sparse:
            sparse.truncate(16 << 20)  # stored as it is: the archive outgrows socket buffers
    server = start_nimb()
    stalled = []
    try:
        # More than any pool has threads, each asking and then reading nothing.
        for _ in range(2 * max(2, os.cpu_count() or 1) + 2):
            client = socket.create_connection(("127.0.0.1", server.port), timeout=5)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.sendall(b"GET /downloaddir/media.zip HTTP/1.1\r\nHost: x\r\n\r\n")
            stalled.append(client)
        wait_until_stalled(stalled)
        for path in ("/files", "/files?filepath=/media"):
            started = time.monotonic()
            response = requests.get(server.url_for(path), timeout=10)
            assert response.status_code == 200
            assert time.monotonic() - started < 2.0, f"{path} waited behind stalled archives"
    finally:
        for client in stalled:
            client.close()
