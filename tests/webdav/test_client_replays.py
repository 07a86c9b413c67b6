"""What desktop clients send when a user copies, saves, renames and deletes on a mounted
share, replayed request by request (as their documentation and public captures show them),
and what the share holds afterwards: the tree, the times and the properties; no empty
leftovers, no lost dates."""

import email.utils
import os
import unicodedata
import xml.etree.ElementTree as tree
from dataclasses import dataclass, field

import pytest

MS = "urn:schemas-microsoft-com:"
CREATED, MODIFIED = 1262349296, 1577934245  # what the client's own disk says of the file


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def lockinfo(owner):
    return ('<?xml version="1.0" encoding="utf-8"?><D:lockinfo xmlns:D="DAV:"><D:lockscope>'
            '<D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner>'
            f'<D:href>{owner}</D:href></D:owner></D:lockinfo>')


# Explorer's PROPPATCH of a copied file: its four Windows properties.
WIN32_TIMES = (
    '<?xml version="1.0" encoding="utf-8" ?><D:propertyupdate xmlns:D="DAV:" '
    f'xmlns:Z="{MS}"><D:set><D:prop>'
    f'<Z:Win32CreationTime>{http_date(CREATED)}</Z:Win32CreationTime>'
    f'<Z:Win32LastAccessTime>{http_date(MODIFIED)}</Z:Win32LastAccessTime>'
    f'<Z:Win32LastModifiedTime>{http_date(MODIFIED)}</Z:Win32LastModifiedTime>'
    '<Z:Win32FileAttributes>00000020</Z:Win32FileAttributes>'
    '</D:prop></D:set></D:propertyupdate>')
ALLPROP = '<?xml version="1.0" encoding="utf-8" ?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
LOCKED = {"If": "(<{token}>)"}  # the token of the client's latest LOCK


@dataclass
class Step:
    method: str
    path: str
    status: int
    body: object = None
    headers: dict = field(default_factory=dict)


def windows_copy_in(path, content):
    """Explorer copying a file in (mini-redirector, Windows 10 and 11)."""
    return [
        Step("PROPFIND", path, 404, ALLPROP, {"Depth": "0"}),
        Step("PUT", path, 201, b""),
        Step("LOCK", path, 200, lockinfo("DESKTOP\\user"), {"Depth": "0", "Timeout": "Second-3600"}),
        Step("PROPPATCH", path, 207, WIN32_TIMES, LOCKED),
        Step("HEAD", path, 200),
        Step("PUT", path, 204, content, LOCKED),
        Step("PROPPATCH", path, 207, WIN32_TIMES, LOCKED),
        Step("UNLOCK", path, 204, headers={"Lock-Token": "<{token}>"}),
    ]


def finder_copy_in(path, content):
    """Finder copying a file in: a probe of the name and its AppleDouble twin, an empty
    file taken under a lock, the content chunked with its expected length."""
    folder, name = path.rsplit("/", 1)
    return [
        Step("PROPFIND", path, 404, None, {"Depth": "0"}),
        Step("PROPFIND", f"{folder}/._{name}", 404, None, {"Depth": "0"}),
        Step("PUT", path, 201, b""),
        Step("LOCK", path, 200, lockinfo("http://www.apple.com/webdav_fs/"),
             {"Depth": "0", "Timeout": "Second-600"}),
        Step("PUT", path, 204, iter([content[:1000], content[1000:]]),
             {**LOCKED, "X-Expected-Entity-Length": str(len(content))}),
        Step("PROPFIND", path, 207, None, {"Depth": "0"}),
        Step("UNLOCK", path, 204, headers={"Lock-Token": "<{token}>"}),
    ]


APPLEDOUBLE = b"\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        " + bytes(4066)
DOCUMENT = os.urandom(70_000)
EDITED = b"edited " * 3000

# Each scenario: what is in the share first, the steps, and what must hold afterwards:
# files (path -> content), times (path -> mtime), Windows properties read back.
SCENARIOS = {
    "windows copy in": dict(
        before={"docs/": None},
        steps=windows_copy_in("/docs/report.pdf", DOCUMENT),
        files={"docs/report.pdf": DOCUMENT},
        times={"docs/report.pdf": MODIFIED},
        win32={"/docs/report.pdf": {"Win32CreationTime": http_date(CREATED),
                                    "Win32FileAttributes": "00000020"}},
    ),
    "windows open, edit and save under a lock": dict(
        before={"notes.txt": b"first draft"},
        steps=[
            Step("LOCK", "/notes.txt", 200, lockinfo("DESKTOP\\user"), {"Depth": "0"}),
            Step("GET", "/notes.txt", 200),
            Step("PUT", "/notes.txt", 423, EDITED),  # another program, without the lock
            Step("PUT", "/notes.txt", 204, EDITED, LOCKED),
            Step("PROPPATCH", "/notes.txt", 207, WIN32_TIMES, LOCKED),
            Step("UNLOCK", "/notes.txt", 204, headers={"Lock-Token": "<{token}>"}),
        ],
        files={"notes.txt": EDITED},
        times={"notes.txt": MODIFIED},
    ),
    "windows rename and delete": dict(
        before={"old name.txt": b"kept"},
        steps=[
            Step("PROPPATCH", "/old%20name.txt", 207, WIN32_TIMES),
            Step("MOVE", "/old%20name.txt", 201,
                 headers={"Destination": "{url}/new%20name.txt", "Overwrite": "F"}),
            Step("PROPFIND", "/old%20name.txt", 404, None, {"Depth": "0"}),
            Step("PUT", "/gone.txt", 201, b"soon gone"),
            Step("DELETE", "/gone.txt", 204),
        ],
        files={"new name.txt": b"kept"},
        times={"new name.txt": MODIFIED},
        win32={"/new%20name.txt": {"Win32CreationTime": http_date(CREATED)}},
    ),
    "finder copy in, AppleDouble and .DS_Store as ordinary files": dict(
        before={"pics/": None},
        steps=[*finder_copy_in("/pics/photo.jpg", DOCUMENT),
               *finder_copy_in("/pics/._photo.jpg", APPLEDOUBLE),
               Step("PUT", "/pics/.DS_Store", 201, b"\x00\x00\x00\x01Bud1" + bytes(100))],
        files={"pics/photo.jpg": DOCUMENT, "pics/._photo.jpg": APPLEDOUBLE,
               "pics/.DS_Store": b"\x00\x00\x00\x01Bud1" + bytes(100)},
    ),
    "gnome files: parents first, exclusive create, rename without overwrite": dict(
        before={"music/": None},
        steps=[
            Step("PROPFIND", "", 207, None, {"Depth": "0"}),
            Step("PROPFIND", "/music", 207, None, {"Depth": "1"}),
            Step("PUT", "/music/song.ogg", 201, DOCUMENT, {"If-None-Match": "*"}),
            Step("PUT", "/music/song.ogg", 412, b"clobbered", {"If-None-Match": "*"}),
            Step("MKCOL", "/music/album", 201),
            Step("MOVE", "/music/song.ogg", 201,
                 headers={"Destination": "{url}/music/album/song.ogg", "Overwrite": "F"}),
        ],
        files={"music/album/song.ogg": DOCUMENT},
    ),
    "kde dolphin: folders without the slash, copy and overwrite": dict(
        before={"a/": None, "a/x.txt": b"x1"},
        steps=[
            Step("PROPFIND", "/a", 207, None, {"Depth": "1"}),
            Step("PROPFIND", "/a/y.txt", 404, None, {"Depth": "0"}),
            Step("PUT", "/a/y.txt", 201, b"y1"),
            Step("COPY", "/a/y.txt", 412, headers={"Destination": "{url}/a/x.txt",
                                                  "Overwrite": "F"}),
            Step("COPY", "/a/y.txt", 204, headers={"Destination": "{url}/a/x.txt",
                                                  "Overwrite": "T"}),
            Step("DELETE", "/a/y.txt", 204),
        ],
        files={"a/x.txt": b"y1"},
    ),
    "davfs2: a name locked before it is made, then written with its entity tag": dict(
        before={},
        steps=[
            Step("LOCK", "/d.txt", 201, lockinfo("davfs2"), {"Depth": "0", "Timeout": "Second-300"}),
            Step("HEAD", "/d.txt", 200),
            Step("PUT", "/d.txt", 204, b"v1", {**LOCKED, "If-Match": "{etag}"}),
            Step("PUT", "/d.txt", 412, b"v2", {**LOCKED, "If-Match": '"stale"'}),
            Step("UNLOCK", "/d.txt", 204, headers={"Lock-Token": "<{token}>"}),
        ],
        files={"d.txt": b"v1"},
    ),
}


def prepare(shared_dir, entries):
    for relative, content in entries.items():
        target = shared_dir / relative
        if content is None:
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.write_bytes(content)


def replay(dav, steps):
    token, etag = None, None
    for number, step in enumerate(steps):
        def fill(text):
            return text.format(token=token, etag=etag, url=dav.url(""))
        headers = {name: fill(value) for name, value in step.headers.items()}
        answer = dav(step.method, step.path, step.body, **headers)
        assert answer.status_code == step.status, (number, step, answer.text)
        if step.method == "LOCK":
            token = answer.headers["Lock-Token"].strip("<>")
        etag = answer.headers.get("ETag", etag)


def tree_of(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


@pytest.mark.parametrize("scenario", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_a_desktop_client_keeps_every_byte_time_and_property(dav, shared_dir, scenario):
    prepare(shared_dir, scenario["before"])
    replay(dav, scenario["steps"])
    assert tree_of(shared_dir) == scenario["files"]
    for relative, mtime in scenario.get("times", {}).items():
        assert (shared_dir / relative).stat().st_mtime == mtime, relative
    for path, expected in scenario.get("win32", {}).items():
        assert dav.props(path, *(f"{{{MS}}}{name}" for name in expected)) == {
            f"{{{MS}}}{name}": value for name, value in expected.items()}


def test_a_file_beyond_two_gibibytes_through_the_redirector(dav, shared_dir):
    # Sparse: the sizes are what is tested, not the disk.
    size = 2 * 1024**3 + 1
    with open(shared_dir / "big.iso", "wb") as big:
        big.truncate(size)
        big.seek(size - 1)
        big.write(b"!")
    replay(dav, [
        Step("LOCK", "/big.iso", 200, lockinfo("DESKTOP\\user"), {"Depth": "0"}),
        Step("PROPPATCH", "/big.iso", 207, WIN32_TIMES, LOCKED),
        Step("UNLOCK", "/big.iso", 204, headers={"Lock-Token": "<{token}>"}),
        Step("MOVE", "/big.iso", 201, headers={"Destination": "{url}/renamed.iso"}),
    ])
    listing = tree.fromstring(dav.propfind("/renamed.iso", "0").content)
    assert listing.findtext(".//{DAV:}getcontentlength") == str(size)
    assert listing.findtext(".//{DAV:}getlastmodified") == http_date(MODIFIED)
    tail = dav("GET", "/renamed.iso", Range=f"bytes={size - 2}-")
    assert tail.status_code == 206 and tail.content == b"\x00!"
    assert tail.headers["Content-Range"] == f"bytes {size - 2}-{size - 1}/{size}"
    assert dav("HEAD", "/renamed.iso").headers["Content-Length"] == str(size)


def nfd(text):
    return unicodedata.normalize("NFD", text)


def quoted(text):
    import urllib.parse
    return urllib.parse.quote(text)


def test_names_in_decomposed_unicode_reach_their_composed_twin(dav, shared_dir):
    (shared_dir / "Café.txt").write_bytes(b"from windows")
    # Finder saves over the file it shows: the same entry, not a second one of the same look.
    assert dav("PUT", quoted("/" + nfd("Café.txt")), b"from a mac").status_code == 204
    # New names are made composed, whatever form they were sent in.
    assert dav("MKCOL", quoted("/" + nfd("Ärger"))).status_code == 201
    assert dav("PUT", quoted("/" + nfd("Ärger/Über.txt")), b"u").status_code == 201
    assert dav("MOVE", quoted("/" + nfd("Café.txt")),
               Destination=dav.url(quoted("/" + nfd("Ärger/Crème.txt")))).status_code == 201
    assert tree_of(shared_dir) == {"Ärger/Über.txt": b"u", "Ärger/Crème.txt": b"from a mac"}
    assert all(unicodedata.is_normalized("NFC", p.name) for p in shared_dir.rglob("*"))
    # A name that exists as sent is used as sent, twin or not.
    (shared_dir / nfd("Noël.txt")).write_bytes(b"decomposed")
    (shared_dir / "Noël.txt").write_bytes(b"composed")
    assert dav("GET", quoted("/" + nfd("Noël.txt"))).content == b"decomposed"
    assert dav("GET", quoted("/Noël.txt")).content == b"composed"
