"""Resumable uploads (tus 1.0.0) at /tus/: the protocol, access, durability and limits."""

import base64
import hashlib
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

from api_client import login, wait_for_log
from conftest import LOOPBACK

HERE = Path(__file__).resolve().parent

TUS = {"Tus-Resumable": "1.0.0"}
CHUNK = {**TUS, "Content-Type": "application/offset+octet-stream"}


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


def metadata(**values):
    return ",".join(f"{key} {b64(value)}" for key, value in values.items())


def create(server, length, session=None, **meta):
    meta.setdefault("filename", "f.bin")
    answer = (session or server.session).post(
        server.url_for("/tus/"), headers={**TUS, "Upload-Length": str(length),
                                          "Upload-Metadata": metadata(**meta)})
    return answer


def created(server, length, session=None, **meta):
    answer = create(server, length, session, **meta)
    assert answer.status_code == 201, answer.text
    return server.url_for(answer.headers["Location"])


def patch(server, url, offset, data, session=None, headers=None):
    return (session or server.session).patch(
        url, data=data, headers={**CHUNK, "Upload-Offset": str(offset), **(headers or {})})


def head(server, url, session=None):
    return (session or server.session).head(url, headers=TUS)


def state_files(state):
    folder = state / "nimb" / "uploads"
    return sorted(os.listdir(folder)) if folder.exists() else []


def sha256_header(data):
    return {"Upload-Checksum": "sha256 " + b64(hashlib.sha256(data).digest())}


@pytest.fixture
def state(tmp_path):
    """A state folder kept across restarts of the server."""
    return tmp_path / "state"


@pytest.fixture
def guest_rw(start_nimb, state):
    def start(rule="::rw", extra_env=None, *args):
        return start_nimb("--rule", rule, *args, env={"XDG_STATE_HOME": str(state),
                                                      **(extra_env or {})})
    return start


def raw_patch_start(server, path, offset, length, first):
    """A PATCH whose body is only partly sent: the socket, to send more or to drop."""
    sock = socket.create_connection((LOOPBACK, server.port))
    sock.sendall((f"PATCH {path} HTTP/1.1\r\nHost: {LOOPBACK}\r\nTus-Resumable: 1.0.0\r\n"
                  f"Content-Type: application/offset+octet-stream\r\n"
                  f"Upload-Offset: {offset}\r\nContent-Length: {length}\r\n\r\n").encode() + first)
    return sock


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.05)


def test_options_announces_the_protocol(guest_rw):
    server = guest_rw()
    answer = server.session.options(server.url_for("/tus/"))
    assert answer.status_code == 204
    assert answer.headers["Tus-Resumable"] == "1.0.0"
    assert answer.headers["Tus-Version"] == "1.0.0"
    assert set(answer.headers["Tus-Extension"].split(",")) == {
        "creation", "creation-with-upload", "termination", "expiration", "checksum"}
    assert answer.headers["Tus-Checksum-Algorithm"] == "sha1,sha256"
    assert int(answer.headers["Tus-Max-Size"]) >= 0


def test_whole_upload_in_chunks_with_checksums(guest_rw, state, shared_dir):
    server = guest_rw()
    (shared_dir / "docs").mkdir()
    data = os.urandom(3 * 1024 * 1024 + 17)
    url = created(server, len(data), folder="/docs", filename="big.bin",
                  relativePath="photos/2024/big.bin")
    first = head(server, url)
    assert (first.status_code, first.headers["Upload-Offset"]) == (200, "0")
    assert first.headers["Upload-Length"] == str(len(data))
    assert "GMT" in first.headers["Upload-Expires"]
    offset = 0
    for size in (1024 * 1024, 1024 * 1024, len(data) - 2 * 1024 * 1024):
        chunk = data[offset:offset + size]
        algorithm = "sha1" if offset else "sha256"
        digest = getattr(hashlib, algorithm)(chunk).digest()
        answer = patch(server, url, offset, chunk,
                       headers={"Upload-Checksum": f"{algorithm} {b64(digest)}"})
        assert answer.status_code == 204, answer.text
        offset += size
        assert answer.headers["Upload-Offset"] == str(offset)
        if offset < len(data):
            assert not (shared_dir / "docs" / "photos").exists()  # nothing shows before the end
    stored = shared_dir / "docs" / "photos" / "2024" / "big.bin"
    assert hashlib.sha256(stored.read_bytes()).digest() == hashlib.sha256(data).digest()
    assert head(server, url).status_code == 404
    assert state_files(state) == []
    wait_for_log(server, "127.0.0.1 - user() uploaded 'big.bin'")


def test_creation_with_upload_and_an_empty_file(guest_rw, shared_dir):
    server = guest_rw()
    answer = server.session.post(server.url_for("/tus/"), data=b"all at once", headers={
        **CHUNK, "Upload-Length": "11", "Upload-Metadata": metadata(filename="one.txt")})
    assert (answer.status_code, answer.headers["Upload-Offset"]) == (201, "11")
    assert (shared_dir / "one.txt").read_bytes() == b"all at once"
    assert create(server, 0, filename="empty.txt").status_code == 201
    assert (shared_dir / "empty.txt").read_bytes() == b""


def test_termination_removes_the_upload(guest_rw, state):
    server = guest_rw()
    url = created(server, 10)
    assert patch(server, url, 0, b"12345").status_code == 204
    assert server.session.delete(url, headers=TUS).status_code == 204
    assert head(server, url).status_code == 404
    assert patch(server, url, 5, b"67890").status_code == 404
    assert state_files(state) == []


@pytest.mark.parametrize("request_kind, status", [
    ("offset mismatch", 409),
    ("wrong content type", 415),
    ("bad checksum", 460),
    ("malformed checksum", 400),
    ("past the length", 413),
    ("no Tus-Resumable", 412),
    ("unknown id", 404),
    ("not an id", 404),
])
def test_patch_refusals_change_nothing(guest_rw, request_kind, status):
    server = guest_rw()
    url = created(server, 8)
    assert patch(server, url, 0, b"1234").status_code == 204
    headers, data, target, offset = {}, b"5678", url, 4
    if request_kind == "offset mismatch":
        offset = 2
    elif request_kind == "wrong content type":
        headers = {"Content-Type": "application/octet-stream"}
    elif request_kind == "bad checksum":
        headers = sha256_header(b"other")
    elif request_kind == "malformed checksum":
        headers = {"Upload-Checksum": "md5 " + b64(b"x" * 16)}
    elif request_kind == "past the length":
        data = b"56789"
    elif request_kind == "no Tus-Resumable":
        headers = {"Tus-Resumable": "0.2.2"}
    elif request_kind == "unknown id":
        target = server.url_for("/tus/" + "0" * 32)
    elif request_kind == "not an id":
        target = server.url_for("/tus/..%2F..%2Fetc")
    answer = patch(server, target, offset, data, headers=headers)
    assert answer.status_code == status, answer.text
    assert answer.headers["Tus-Resumable"] == "1.0.0"
    if status == 412:
        assert answer.headers["Tus-Version"] == "1.0.0"
    assert head(server, url).headers["Upload-Offset"] == "4"
    assert patch(server, url, 4, b"5678").status_code == 204


@pytest.mark.parametrize("length, meta, status", [
    ("", {"filename": "a"}, 400),
    ("-1", {"filename": "a"}, 400),
    ("10", {}, 400),
    ("10", {"filename": ".."}, 400),
    ("10", {"filename": "a/b"}, 400),
    ("10", {"filename": "a", "relativePath": "../x/a"}, 400),
    ("10", {"filename": "a", "folder": "/missing"}, 409),
    ("10", {"filename": "taken.txt"}, 409),
    (str(1 << 62), {"filename": "a"}, 413),
])
def test_creation_refusals(guest_rw, shared_dir, state, length, meta, status):
    (shared_dir / "taken.txt").write_text("x")
    server = guest_rw()
    answer = server.session.post(server.url_for("/tus/"), headers={
        **TUS, "Upload-Length": length,
        "Upload-Metadata": ",".join(f"{k} {b64(v)}" for k, v in meta.items())})
    assert answer.status_code == status, answer.text
    assert state_files(state) == []


def test_bad_metadata_encoding_is_refused(guest_rw):
    server = guest_rw()
    answer = server.session.post(server.url_for("/tus/"), headers={
        **TUS, "Upload-Length": "1", "Upload-Metadata": "filename not-base64!"})
    assert answer.status_code == 400


def test_uploads_belong_to_their_account(start_nimb, state):
    server = start_nimb("--rule", "::r|alice:pa:rw|bob:pb:rw",
                        env={"XDG_STATE_HOME": str(state)})
    assert login(server, "alice", "pa").ok
    url = created(server, 4)
    bob = requests.Session()
    bob.trust_env = False
    assert bob.post(server.url_for("/session"), data={"user": "bob", "pwd": "pb"}).ok
    assert head(server, url, session=bob).status_code == 404
    assert patch(server, url, 0, b"1234", session=bob).status_code == 404
    assert bob.delete(url, headers=TUS).status_code == 404
    assert head(server, url).headers["Upload-Offset"] == "0"
    # The guest may only read here.
    anonymous = requests.Session()
    anonymous.trust_env = False
    assert head(server, url, session=anonymous).status_code == 404
    assert create(server, 4, session=anonymous).status_code == 403


def test_a_name_taken_meanwhile_keeps_the_data(guest_rw, shared_dir, state):
    server = guest_rw()
    url = created(server, 6, filename="late.txt")
    (shared_dir / "late.txt").write_text("theirs")
    answer = patch(server, url, 0, b"ours!!")
    assert answer.status_code == 409
    assert (shared_dir / "late.txt").read_text() == "theirs"
    kept = head(server, url)
    assert (kept.status_code, kept.headers["Upload-Offset"]) == (200, "6")
    (shared_dir / "late.txt").unlink()
    assert patch(server, url, 6, b"").status_code == 204  # completion tried again
    assert (shared_dir / "late.txt").read_bytes() == b"ours!!"


def test_a_cut_body_keeps_what_arrived(guest_rw, state):
    server = guest_rw()
    url = created(server, 100)
    path = url[len(server.url):]
    sock = raw_patch_start(server, path, 0, 100, b"x" * 40)
    time.sleep(0.3)
    sock.close()
    wait_until(lambda: head(server, url).headers["Upload-Offset"] == "40")
    assert patch(server, url, 40, b"y" * 60).status_code == 204


def test_two_patches_at_once(guest_rw, shared_dir):
    server = guest_rw()
    url = created(server, 10, filename="two.txt")
    path = url[len(server.url):]
    sock = raw_patch_start(server, path, 0, 10, b"abc")
    time.sleep(0.3)
    second = patch(server, url, 0, b"0123456789")
    assert second.status_code == 409
    sock.sendall(b"defghij")
    assert sock.recv(4096).startswith(b"HTTP/1.1 204")
    sock.close()
    assert (shared_dir / "two.txt").read_bytes() == b"abcdefghij"


@pytest.mark.parametrize("stop, rebooted, reported_first, resumes_from", [
    (signal.SIGKILL, False, False, "written"),  # written data outlives the process
    (signal.SIGKILL, True, False, "start"),     # but not the machine: nothing was synced
    (signal.SIGKILL, True, True, "reported"),   # what HEAD reported was synced
    (signal.SIGTERM, True, False, "written"),   # a clean stop syncs what was written
])
def test_stop_and_resume_byte_identical(guest_rw, shared_dir, state, stop, rebooted,
                                        reported_first, resumes_from):
    data = os.urandom(2 * 1024 * 1024)
    server = guest_rw()
    url = created(server, len(data), filename="resumed.bin")
    path = url[len(server.url):]
    assert patch(server, url, 0, data[:1024 * 1024]).status_code == 204
    if reported_first:
        assert head(server, url).headers["Upload-Offset"] == str(1024 * 1024)
    sock = raw_patch_start(server, path, 1024 * 1024, 1024 * 1024, data[1024 * 1024:1536 * 1024])
    time.sleep(0.3)
    server.process.send_signal(stop)
    if stop == signal.SIGTERM:
        sock.close()
    server.process.wait()
    sock.close()
    assert not (shared_dir / "resumed.bin").exists()
    if rebooted:  # the kernel's boot ID is all that tells a reboot
        for seen in (state / "nimb" / "uploads").glob("*.seen"):
            seen.write_text("0d15ea5e-0000-4000-8000-000000000000 " + seen.read_text().split()[1])
    server = guest_rw()
    url = server.url_for(path)
    offset = int(head(server, url).headers["Upload-Offset"])
    expected = {"start": [0], "reported": [1024 * 1024],
                "written": range(1024 * 1024, 1536 * 1024 + 1)}[resumes_from]
    assert offset in expected
    assert patch(server, url, offset, data[offset:]).status_code == 204
    assert (shared_dir / "resumed.bin").read_bytes() == data


def test_progress_is_synced_while_an_upload_runs(guest_rw, state):
    # An hour of 36 s: a sync is due 100 ms after the last one.
    server = guest_rw(extra_env={"NIMB_UPLOAD_HOUR_MS": "36000"})
    url = created(server, 3 * 1024 * 1024)
    assert patch(server, url, 0, b"a" * 1024 * 1024).status_code == 204
    time.sleep(0.3)
    assert patch(server, url, 1024 * 1024, b"b" * 1024 * 1024).status_code == 204
    record = next((state / "nimb" / "uploads").glob("*.info"))
    wait_until(lambda: "offset=2097152\n" in record.read_text())


@pytest.fixture
def state_on_other_disk(tmp_path):
    """The state folder on a FUSE pass-through: another file system than the share's, whose
    writes fail as on a full disk while `full` is set."""
    from fuse_passthrough import PassThrough, mounted
    backing, mount = tmp_path / "state-backing", tmp_path / "state-mount"
    backing.mkdir()
    mount.mkdir()
    with mounted(PassThrough(str(backing), gated=None), mount) as fs:
        yield fs, mount


def test_a_full_disk_keeps_what_was_written_and_the_upload_goes_on(
        start_nimb, shared_dir, state_on_other_disk):
    """Completion then copies the data across file systems, through an unseen name."""
    fs, state = state_on_other_disk
    server = start_nimb("--rule", "::rw", env={"XDG_STATE_HOME": str(state)})
    data = os.urandom(3 * 1024 * 1024)
    url = created(server, len(data), filename="whole.bin")
    assert patch(server, url, 0, data[:1024 * 1024]).status_code == 204
    fs.full.set()
    refused = patch(server, url, 1024 * 1024, data[1024 * 1024:])
    assert refused.status_code == 507
    assert os.listdir(shared_dir) == []
    fs.full.clear()
    offset = int(head(server, url).headers["Upload-Offset"])
    assert offset == 1024 * 1024
    assert patch(server, url, offset, data[offset:]).status_code == 204
    assert os.listdir(shared_dir) == ["whole.bin"]
    assert (shared_dir / "whole.bin").read_bytes() == data
    assert state_files(state) == []


def test_completion_tests_the_mask_again(guest_rw, shared_dir, state):
    (shared_dir / "pub").mkdir()
    server = guest_rw("::r:pub:rw")
    url = created(server, 4, folder="/pub", filename="x.txt")
    path = url[len(server.url):]
    assert patch(server, url, 0, b"12").status_code == 204
    server.stop()
    server = guest_rw("::r:pub:r")
    answer = patch(server, server.url_for(path), 2, b"34")
    assert answer.status_code == 403
    assert os.listdir(shared_dir / "pub") == []
    assert create(server, 4, folder="/pub").status_code == 403


def test_expired_uploads_answer_404_and_are_removed(guest_rw, state):
    server = guest_rw(extra_env={"NIMB_UPLOAD_HOUR_MS": "20"})  # 24 hours: about half a second
    url = created(server, 4)
    assert patch(server, url, 0, b"12").status_code == 204
    wait_until(lambda: state_files(state) == [])
    assert head(server, url).status_code == 404
    assert patch(server, url, 2, b"34").status_code == 404


def test_open_uploads_are_limited_per_caller(guest_rw, tmp_path):
    config = tmp_path / "nimb.ini"
    config.write_text("upload.open = 2\n")
    server = guest_rw("::rw", None, "--file", str(config))
    urls = [created(server, 4, filename=f"{n}.txt") for n in range(2)]
    assert create(server, 4, filename="third.txt").status_code == 429
    assert server.session.delete(urls[0], headers=TUS).status_code == 204
    assert create(server, 4, filename="third.txt").status_code == 201


def test_a_state_folder_inside_the_share_stops_the_start(start_nimb, shared_dir):
    server = start_nimb("--rule", "::rw", env={"XDG_STATE_HOME": str(shared_dir / "state")},
                        wait=False)
    assert server.process.wait(30) == 1
    assert "lies inside the shared folder" in server.stderr()


@pytest.mark.parametrize("tool", ["tus-js-client", "curl"])
def test_standard_clients_upload_unchanged(guest_rw, shared_dir, tmp_path, tool):
    server = guest_rw()
    data = os.urandom(3 * 1024 * 1024 + 17)
    picked = tmp_path / "picked.bin"
    picked.write_bytes(data)
    (shared_dir / "docs").mkdir(exist_ok=True)
    if tool == "tus-js-client":
        # Node with the pinned client, in chunks of 1 MiB, as a script would use it.
        done = subprocess.run(["node", str(HERE / "tus_node_upload.js"), server.url_for("/tus/"),
                               str(picked), "/docs", "from node.bin", str(1024 * 1024)],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert "/tus/" in done.stdout
        name = "from node.bin"
    else:
        name = "from curl.bin"
        meta = f"filename {b64(name)},folder {b64('/docs')}"
        created_answer = subprocess.run(
            ["curl", "-si", "-X", "POST", "-H", "Tus-Resumable: 1.0.0", "-H", f"Upload-Length: {len(data)}",
             "-H", f"Upload-Metadata: {meta}", server.url_for("/tus/")],
            capture_output=True, text=True, timeout=30).stdout
        location = next(line.split(":", 1)[1].strip() for line in created_answer.splitlines()
                        if line.lower().startswith("location:"))
        patched = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PATCH",
             "-H", "Tus-Resumable: 1.0.0", "-H", "Upload-Offset: 0",
             "-H", "Content-Type: application/offset+octet-stream", "--data-binary", f"@{picked}",
             server.url_for(location)], capture_output=True, text=True, timeout=30).stdout
        assert patched == "204"
    assert (shared_dir / "docs" / name).read_bytes() == data
