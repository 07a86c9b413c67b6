"""What the endpoint keeps of an entry beyond its content: dead properties that last (with
the file, or in the state folder's sidecar when too big) through restarts, renames, copies
and deletes; the modification times clients set; the checksums of what was written here."""

import email.utils
import hashlib
import os

import pytest

from conftest import ACCOUNTS, Dav

X = "{urn:x}"
MS = "{urn:schemas-microsoft-com:}"
CHECKSUMS = "{http://owncloud.org/ns}checksums"
BIG = "b" * 20_000  # more than one ext4 attribute holds: it goes to the sidecar


@pytest.fixture
def state_dir(tmp_path):
    return tmp_path / "state"


@pytest.fixture
def start_dav(start_nimb, state_dir):
    """A server whose state folder stays the same from one start to the next."""
    def start():
        server = start_nimb("--rule", ACCOUNTS, env={"XDG_STATE_HOME": str(state_dir)})
        return server, Dav(server)
    return start


def sidecar_files(state_dir):
    return sorted(p.name for p in (state_dir / "nimb" / "properties").iterdir())


def test_properties_outlast_restarts_and_follow_their_entries(start_dav, state_dir, shared_dir):
    server, dav = start_dav()
    assert dav("MKCOL", "/f").status_code == 201
    assert dav("PUT", "/f/a.txt", b"a").status_code == 201
    for path, values in (("/f", {X + "folder": "yes"}),
                         ("/f/a.txt", {X + "small": "s", X + "big": BIG})):
        answer = dav.proppatch(path, values)
        assert answer.status_code == 207 and "200 OK" in answer.text
    assert len(sidecar_files(state_dir)) == 1

    server.stop()
    server, dav = start_dav()
    assert dav.props("/f/a.txt", X + "small", X + "big") == {X + "small": "s", X + "big": BIG}

    # A copy of the folder gets them, and a move carries them; a rename behind our back too.
    assert dav("COPY", "/f", Destination="/webdav/g").status_code == 201
    assert dav("MOVE", "/g", Destination="/webdav/h").status_code == 201
    os.rename(shared_dir / "h" / "a.txt", shared_dir / "h" / "renamed.txt")
    assert dav.props("/h", X + "folder") == {X + "folder": "yes"}
    assert dav.props("/h/renamed.txt", X + "small", X + "big") == {X + "small": "s",
                                                                    X + "big": BIG}
    assert len(sidecar_files(state_dir)) == 2

    # They go with their entry, and a newcomer of the same name starts without any.
    assert dav("DELETE", "/h").status_code == 204
    assert len(sidecar_files(state_dir)) == 1
    assert dav("MOVE", "/f/a.txt", Destination="/webdav/moved.txt").status_code == 201
    assert dav("PUT", "/moved.txt", b"over").status_code == 204
    assert dav.props("/moved.txt", X + "big") == {X + "big": BIG}  # a new content keeps them
    assert dav("DELETE", "/moved.txt").status_code == 204
    assert sidecar_files(state_dir) == []
    dav("PUT", "/moved.txt", b"new")
    assert dav.props("/moved.txt", X + "small") == {}


def test_an_entry_holds_at_most_a_mebibyte_of_properties(start_dav):
    _, dav = start_dav()
    dav("PUT", "/p.txt", b"x")
    half = "v" * 600_000
    assert "200 OK" in dav.proppatch("/p.txt", {X + "one": half}).text
    refused = dav.proppatch("/p.txt", {X + "two": half, X + "three": "t"})
    assert refused.status_code == 207 and refused.text.count("507 Insufficient Storage") == 2
    assert dav.props("/p.txt", X + "one", X + "two", X + "three") == {X + "one": half}


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


@pytest.mark.parametrize("values, mtime", [
    ({MS + "Win32LastModifiedTime": http_date(1577934245)}, 1577934245),
    ({"{DAV:}getlastmodified": http_date(1262304000)}, 1262304000),
    ({"{DAV:}lastmodified": "1500000000"}, 1500000000),
    # Explorer sends its four together.
    ({MS + "Win32CreationTime": http_date(1000000000), MS + "Win32LastAccessTime": http_date(1),
      MS + "Win32LastModifiedTime": http_date(1111111111), MS + "Win32FileAttributes": "00000020"},
     1111111111),
])
def test_clients_set_the_modification_time(dav_server, dav, shared_dir, values, mtime):
    dav("PUT", "/t.txt", b"t")
    answer = dav.proppatch("/t.txt", values)
    assert answer.status_code == 207 and answer.text.count("200 OK") == len(values)
    assert (shared_dir / "t.txt").stat().st_mtime == mtime
    assert dav("HEAD", "/t.txt").headers["Last-Modified"] == http_date(mtime)
    assert dav.props("/t.txt", "{DAV:}getlastmodified")["{DAV:}getlastmodified"] == http_date(mtime)
    # The other Windows times and the attributes read back as sent; the time set is the file's.
    windows = {name: value for name, value in values.items() if name.startswith(MS)}
    kept = {name: value for name, value in windows.items()
            if not name.endswith("LastModifiedTime")}
    assert dav.props("/t.txt", *windows) == kept


def test_a_time_that_names_no_time_changes_nothing(dav, shared_dir):
    dav("PUT", "/t.txt", b"t")
    before = (shared_dir / "t.txt").stat().st_mtime_ns
    answer = dav.proppatch("/t.txt", {MS + "Win32CreationTime": http_date(1),
                                      MS + "Win32LastModifiedTime": "last Tuesday"})
    assert answer.status_code == 207
    assert "409 Conflict" in answer.text and "424 Failed Dependency" in answer.text
    assert (shared_dir / "t.txt").stat().st_mtime_ns == before
    assert dav.props("/t.txt", MS + "Win32CreationTime") == {}


def checksums_of(content):
    return f"SHA1:{hashlib.sha1(content).hexdigest()} MD5:{hashlib.md5(content).hexdigest()}"


def test_checksums_of_what_was_written_here_until_it_changes_elsewhere(dav, shared_dir):
    content = os.urandom(2_500_001)  # several batches on their way to the disk
    assert dav("PUT", "/c.bin", content, **{"X-OC-Mtime": "1500000000"}).status_code == 201
    assert dav.props("/c.bin", CHECKSUMS) == {CHECKSUMS: checksums_of(content)}
    # Times we set ourselves leave them valid; so does a copy.
    dav.proppatch("/c.bin", {MS + "Win32LastModifiedTime": http_date(1600000000)})
    assert dav("COPY", "/c.bin", Destination="/webdav/copy.bin").status_code == 201
    assert dav.props("/c.bin", CHECKSUMS) == {CHECKSUMS: checksums_of(content)}
    assert dav.props("/copy.bin", CHECKSUMS) == {CHECKSUMS: checksums_of(content)}
    # Changed behind our back: by content, or only by time.
    with open(shared_dir / "c.bin", "ab") as changed:
        changed.write(b"!")
    os.utime(shared_dir / "copy.bin", (1, 1))
    assert dav.props("/c.bin", CHECKSUMS) == {}
    assert dav.props("/copy.bin", CHECKSUMS) == {}
    # Rewritten through us: new ones. They are ours to keep: a client may not set them.
    assert dav("PUT", "/c.bin", b"new").status_code == 204
    assert dav.props("/c.bin", CHECKSUMS) == {CHECKSUMS: checksums_of(b"new")}
    refused = dav.proppatch("/c.bin", {CHECKSUMS: "SHA1:0"})
    assert "403 Forbidden" in refused.text


@pytest.mark.parametrize("claimed, status", [
    (lambda c: "SHA1:" + hashlib.sha1(c).hexdigest().upper(), 201),
    (lambda c: "MD5:" + hashlib.md5(c).hexdigest(), 201),
    (lambda c: "Adler32:01234567", 201),  # a kind we do not take is passed over
    (lambda c: "SHA1:" + hashlib.sha1(c + b"x").hexdigest(), 400),
    (lambda c: "MD5:" + hashlib.md5(b"").hexdigest(), 400),
])
def test_a_body_that_contradicts_its_checksum_is_not_kept(dav, shared_dir, claimed, status):
    content = b"payload " * 1000
    assert dav("PUT", "/s.bin", content, **{"OC-Checksum": claimed(content)}).status_code == status
    assert (shared_dir / "s.bin").exists() == (status == 201)
    assert [p.name for p in shared_dir.iterdir() if p.name != "s.bin"] == []
