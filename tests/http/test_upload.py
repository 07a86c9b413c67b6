# labels: api forms release
"""POST /upload and POST /newtext: new files, never replacing, never half-written."""

import os
import signal
import re
import socket
import subprocess
import threading
import time

import pytest
import requests

from api_client import multipart, wait_for_debug_log, wait_for_log

BOUNDARY = "nimbtestboundary"


@pytest.fixture
def server(start_nimb, shared_dir):
    (shared_dir / "docs").mkdir()
    (shared_dir / "pub").mkdir()
    return start_nimb("--rule", "::r:pub:rw:docs:rw")


def post_upload(server, parts, **kwargs):
    """parts: (name, value) for fields, (name, (filename, bytes)) for files, in body order."""
    files = [(name, (None, value) if isinstance(value, str) else value) for name, value in parts]
    return requests.post(server.url_for("/upload"), files=files, **kwargs)


def leftovers(folder):
    """Every name in folder, hidden ones included, that a failed upload could leave."""
    return sorted(p.name for p in folder.iterdir())


@pytest.mark.parametrize("folder_first", [True, False])
def test_upload_stores_the_part_whole(server, shared_dir, folder_first):
    data = os.urandom(3 * 1024 * 1024 + 17)
    parts = [("folder", "/docs"), ("file", ("photo.jpg", data))]
    response = post_upload(server, parts if folder_first else parts[::-1])
    assert (response.status_code, response.content) == (201, b"")
    assert (shared_dir / "docs" / "photo.jpg").read_bytes() == data
    assert oct((shared_dir / "docs" / "photo.jpg").stat().st_mode & 0o777) == oct(
        0o644 & ~current_umask())
    assert leftovers(shared_dir / "docs") == ["photo.jpg"]
    assert leftovers(shared_dir) == ["docs", "pub"]
    wait_for_log(server, "127.0.0.1 - user() uploaded 'photo.jpg'\r\n")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("parts, status, stored", [
    ([("folder", "/docs"), ("file", ("dir/sub/a.txt", b"abc"))], 201, "docs/a.txt"),
    ([("folder", "/docs"), ("file", ("empty.txt", b""))], 201, "docs/empty.txt"),
    ([("folder", "/docs/a%2Bb"), ("file", ("x.txt", b"x"))], 500, None),  # no such folder
    ([("folder", "/docs")], 400, None),                                    # no file part
    ([("folder", "/docs"), ("other", ("x.txt", b"x"))], 400, None),
    ([("folder", "/"), ("file", ("x.txt", b"x"))], 403, None),             # the root is R only
    ([("file", ("x.txt", b"x")), ("folder", "/")], 403, None),             # folder after the file
    ([("file", ("x.txt", b"x"))], 403, None),                              # no folder: the root
    ([("file", ("x.txt", b"x")), ("folder", "/pub/../docs")], 201, "docs/x.txt"),
])
def test_upload_cases(server, shared_dir, parts, status, stored):
    response = post_upload(server, parts)
    assert response.status_code == status
    if stored:
        assert (shared_dir / stored).exists()
    else:
        assert response.json()["error"] in ("invalid parameter", "has no privilege",
                                            "internal server error")
    names = {p.name for p in shared_dir.rglob("*")}
    assert not any(n.startswith(".") for n in names), names


def test_upload_never_replaces(server, shared_dir):
    (shared_dir / "docs" / "a.txt").write_text("original")
    for name in ("a.txt", "", ".", ".."):
        response = post_upload(server, [("folder", "/docs"), ("file", (name, b"new"))])
        assert response.json() == {"error": "invalid parameter"}, name
    assert (shared_dir / "docs" / "a.txt").read_text() == "original"
    # A name that names the folder itself is refused as the existing folder it is.
    for target in ("a.txt", "", ".", ".."):
        wait_for_debug_log(server, f"it's exist: {shared_dir / 'docs'}/{target}\r\n")
    # The same when the folder arrives after the file.
    response = post_upload(server, [("file", ("a.txt", b"new")), ("folder", "/docs")])
    assert response.status_code == 400
    assert (shared_dir / "docs" / "a.txt").read_text() == "original"
    assert leftovers(shared_dir / "docs") == ["a.txt"]


def raw_multipart(parts):
    """A multipart body written byte for byte: (name, file name or None, data) per part, so
    that a file name goes out as a browser escapes it."""
    body = b""
    for name, filename, data in parts:
        disposition = f'form-data; name="{name}"'.encode()
        if filename is not None:
            disposition += b'; filename="' + filename.encode() + b'"'
        body += (b"--" + BOUNDARY.encode() + b"\r\nContent-Disposition: " + disposition +
                 b"\r\n\r\n" + data + b"\r\n")
    return body + b"--" + BOUNDARY.encode() + b"--\r\n"


def upload_named(server, field, part_filename, order="folder filename file"):
    """Uploads b"data" to /docs with the "filename" field (None: none) and the part's name."""
    parts = {"folder": ("folder", None, b"/docs"), "file": ("file", part_filename, b"data"),
             "filename": ("filename", None, (field or "").encode())}
    chosen = [parts[p] for p in order.split() if p != "filename" or field is not None]
    return requests.post(server.url_for("/upload"), data=raw_multipart(chosen),
                         headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})


@pytest.mark.parametrize("field, part_filename, stored", [
    ("a%22b.txt", "a%22b.txt", 'a"b.txt'),            # how browsers escape a quote
    ("x%0D%0Ay.txt", "x%0D%0Ay.txt", "x\r\ny.txt"),
    ("a%250Ab.txt", "a%0Ab.txt", "a%0Ab.txt"),         # a name that only looks escaped
    ("%E9%9B%AA%20a+b.txt", "雪 a+b.txt", "雪 a+b.txt"),
    (None, "a%22b.txt", "a%22b.txt"),                 # no field: the part's name, as before
    (None, "dir/c.txt", "c.txt"),
])
def test_the_filename_field_names_the_file_byte_for_byte(server, shared_dir, field,
                                                        part_filename, stored):
    response = upload_named(server, field, part_filename)
    assert (response.status_code, response.content) == (201, b"")
    assert leftovers(shared_dir / "docs") == [stored]
    assert (shared_dir / "docs" / stored).read_bytes() == b"data"
    logged = stored.replace("\r", "\\r").replace("\n", "\\n")
    wait_for_log(server, f"127.0.0.1 - user() uploaded '{logged}'\r\n")


def test_a_filename_field_after_the_file_is_not_read(server, shared_dir):
    response = upload_named(server, "late.txt", "part.txt", order="folder file filename")
    assert response.status_code == 201
    assert leftovers(shared_dir / "docs") == ["part.txt"]


@pytest.mark.parametrize("order", ["folder filename file", "filename file folder"])
@pytest.mark.parametrize("field, logged", [
    ("%zz.txt", "not a valid name for an upload: {docs}/%zz.txt"),
    ("a%2Fb", "not a valid name for an upload: {docs}/a/b"),
    ("a%00b", "not a valid name for an upload: {docs}/a\\x00b"),
    ("", "it's exist: {docs}/"),
    ("%2E", "it's exist: {docs}/."),
    ("..", "it's exist: {docs}/.."),
])
def test_a_bad_filename_field_is_refused_as_a_bad_name(server, shared_dir, order, field, logged):
    response = upload_named(server, field, "fine.txt", order=order)
    assert (response.status_code, response.json()) == (400, {"error": "invalid parameter"})
    wait_for_debug_log(server, logged.format(docs=shared_dir / "docs") + "\r\n")
    assert leftovers(shared_dir / "docs") == []
    assert not [p for p in shared_dir.iterdir() if p.name.startswith(".")]


def test_upload_refuses_a_body_that_is_not_multipart(server):
    response = requests.post(server.url_for("/upload"), data={"folder": "/docs"})
    assert (response.status_code, response.json()) == (400, {"error": "invalid parameter"})


def test_expect_continue_gets_100(server, shared_dir, tmp_path):
    source = tmp_path / "big.bin"
    source.write_bytes(os.urandom(2 * 1024 * 1024))
    done = subprocess.run(
        ["curl", "-sS", "-v", "--noproxy", "*", "-H", "Expect: 100-continue",
         "-F", "folder=/docs", "-F", f"file=@{source}", server.url_for("/upload")],
        capture_output=True, timeout=30)
    assert b"< HTTP/1.1 100 Continue" in done.stderr
    assert b"< HTTP/1.1 201" in done.stderr
    assert (shared_dir / "docs" / "big.bin").read_bytes() == source.read_bytes()


def multipart_head(folder, filename):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n{folder}\r\n"
            f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{filename}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()


def multipart_tail():
    return f"\r\n--{BOUNDARY}--\r\n".encode()


def test_client_that_goes_away_leaves_nothing(server, shared_dir):
    head = multipart_head("/docs", "partial.bin")
    with socket.create_connection(("127.0.0.1", server.port)) as sock:
        sock.sendall(b"POST /upload HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Type: multipart/form-data; boundary=" + BOUNDARY.encode() +
                     b"\r\nContent-Length: 10000000\r\n\r\n" + head + b"x" * 500_000)
        time.sleep(0.3)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and leftovers(shared_dir / "docs"):
        time.sleep(0.05)
    assert leftovers(shared_dir / "docs") == []
    assert requests.get(server.url_for("/files")).status_code == 200


@pytest.fixture
def tiny_disk(shared_dir):
    """A 1 MiB tmpfs mounted as the folder "small" of the share."""
    small = shared_dir / "small"
    small.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(small)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    yield small
    subprocess.run(["umount", "-l", str(small)], capture_output=True)


def test_full_disk_answers_500_and_leaves_nothing(start_nimb, shared_dir, tiny_disk):
    server = start_nimb()
    response = post_upload(server, [("folder", "/small"), ("file", ("big.bin", b"z" * 3_000_000))])
    assert (response.status_code, response.json()) == (500, {"error": "internal server error"})
    wait_for_debug_log(server, f"Write to {tiny_disk / 'big.bin'} fail: No space left on device")
    assert leftovers(tiny_disk) == []
    free = os.statvfs(tiny_disk)
    assert free.f_bfree == free.f_blocks  # no unnamed file holds the space either


def test_racing_uploads_of_one_name(server, shared_dir):
    contents = [os.urandom(4 * 1024 * 1024), os.urandom(4 * 1024 * 1024)]
    statuses = []

    def send(data):
        statuses.append(post_upload(server, [("folder", "/docs"),
                                             ("file", ("same.bin", data))]).status_code)

    threads = [threading.Thread(target=send, args=(c,)) for c in contents]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(statuses) == [201, 400]
    assert (shared_dir / "docs" / "same.bin").read_bytes() in contents
    assert leftovers(shared_dir / "docs") == ["same.bin"]


def rss_peak_kib(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))


def test_big_upload_streams_with_flat_memory(server, shared_dir):
    if os.environ.get("NIMB_SANITIZED", "").upper() in ("1", "ON", "TRUE"):
        pytest.skip("sanitizer allocators keep their own reserves")
    size = 300 * 1024 * 1024
    piece = os.urandom(1024 * 1024)
    requests.get(server.url_for("/files"))  # warm up the threads
    before = rss_peak_kib(server.process.pid)

    def body():
        yield multipart_head("/docs", "huge.bin")
        for _ in range(size // len(piece)):
            yield piece
        yield multipart_tail()

    response = requests.post(server.url_for("/upload"), data=body(),
                             headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
    assert response.status_code == 201
    assert (shared_dir / "docs" / "huge.bin").stat().st_size == size
    assert rss_peak_kib(server.process.pid) - before < 16 * 1024


@pytest.mark.parametrize("fields, status, name", [
    ({"filepath": "/docs", "title": "notes", "text": "a\r\nb ü\n"}, 201, "notes"),
    ({"filepath": "/docs", "title": "", "text": "x"}, 201, None),   # generated name
    ({"filepath": "/docs", "title": "t", "text": ""}, 400, None),
    ({"filepath": "/docs", "title": "../x", "text": "x"}, 400, None),
    ({"filepath": "/docs", "title": "a/b", "text": "x"}, 400, None),
    ({"filepath": "/docs", "title": "..", "text": "x"}, 400, None),
    ({"filepath": "/docs/missing", "title": "t", "text": "x"}, 500, None),
    ({"filepath": "/", "title": "t", "text": "x"}, 403, None),
])
def test_newtext_cases(server, shared_dir, fields, status, name):
    response = requests.post(server.url_for("/newtext"), files=multipart(**fields))
    assert response.status_code == status
    created = leftovers(shared_dir / "docs")
    if status != 201:
        assert created == []
        return
    assert len(created) == 1
    if name:
        assert created == [name]
        assert (shared_dir / "docs" / name).read_bytes() == fields["text"].encode()
    else:
        assert re.fullmatch(r"text-\d{8}-\d{6}\.txt", created[0])
    wait_for_log(server, f"127.0.0.1 - user() create a text file:'{created[0]}'\r\n")


def test_newtext_never_replaces(server, shared_dir):
    fields = multipart(filepath="/docs", title="notes", text="first")
    assert requests.post(server.url_for("/newtext"), files=fields).status_code == 201
    again = requests.post(server.url_for("/newtext"),
                          files=multipart(filepath="/docs", title="notes", text="second"))
    assert (again.status_code, again.json()) == (500, {"error": "internal server error"})
    assert (shared_dir / "docs" / "notes").read_text() == "first"
    wait_for_debug_log(server, str(shared_dir / "docs" / "notes"))
    assert leftovers(shared_dir / "docs") == ["notes"]


def test_folder_after_the_file_on_another_file_system(start_nimb, shared_dir, tiny_disk):
    # The data waits in the shared directory, then crosses to the tmpfs once complete.
    server = start_nimb()
    data = os.urandom(100_000)
    response = post_upload(server, [("file", ("moved.bin", data)), ("folder", "/small")])
    assert response.status_code == 201
    assert (tiny_disk / "moved.bin").read_bytes() == data
    assert leftovers(tiny_disk) == ["moved.bin"]
    assert leftovers(shared_dir) == ["small"]


def test_stopping_during_a_copy_to_another_file_system(start_nimb, shared_dir):
    # The data waits in the shared directory; SIGTERM comes while the pool copies it across.
    roomy = shared_dir / "roomy"
    roomy.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=600m", "tmpfs", str(roomy)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        server = start_nimb()
        size = 400 << 20
        head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"big.bin\"\r\n\r\n").encode()
        tail = (f"\r\n--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n"
                f"/roomy\r\n--{BOUNDARY}--\r\n").encode()
        with socket.create_connection(("127.0.0.1", server.port)) as sock:
            sock.sendall(b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data;"
                         b" boundary=" + BOUNDARY.encode() + b"\r\nContent-Length: " +
                         str(len(head) + size + len(tail)).encode() + b"\r\n\r\n" + head)
            piece = b"c" * (1 << 20)
            for _ in range(size >> 20):
                sock.sendall(piece)
            sock.sendall(tail)
            deadline = time.monotonic() + 30
            while os.statvfs(roomy).f_bfree == os.statvfs(roomy).f_blocks:
                assert time.monotonic() < deadline, "the copy never started"
                time.sleep(0.005)
            server.process.send_signal(signal.SIGTERM)
            assert server.process.wait(30) == 0
        assert leftovers(roomy) in ([], ["big.bin"])
        if leftovers(roomy):
            assert (roomy / "big.bin").stat().st_size == size  # never a part under the name
    finally:
        subprocess.run(["umount", "-l", str(roomy)], capture_output=True)
