# labels: release
"""What the handler does beyond litmus: entity tags, streamed and refused PUTs, hostile or
malformed requests, big listings, dead properties following their resource, and
concurrent clients."""

import html
import http.client
import os
import re
import socket
import threading
import urllib.parse
import xml.etree.ElementTree as tree

import pytest

from conftest import ACCOUNTS, Dav, write_ini

PROPSET = ('<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:x">'
           '<D:set><D:prop><Z:colour>blue</Z:colour></D:prop></D:set></D:propertyupdate>')
PROPGET = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><colour xmlns="urn:x"/></D:prop></D:propfind>'
LOCKDISCOVERY = '<D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/></D:prop></D:propfind>'
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
            '</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')


def colour(dav, path):
    answer = dav.propfind(path, "0", PROPGET)
    assert answer.status_code == 207
    found = tree.fromstring(answer.content).find(".//{urn:x}colour")
    return None if found is None else found.text


def test_entity_tag_changes_on_every_write_and_conditions_compare_it(dav, shared_dir):
    assert dav("PUT", "/f.txt", b"same").status_code == 201
    first = dav("GET", "/f.txt").headers["ETag"]
    assert dav("PUT", "/f.txt", b"same").status_code == 204
    second = dav("HEAD", "/f.txt").headers["ETag"]
    assert first != second and second.startswith('"')
    assert dav("PUT", "/f.txt", b"new", **{"If-Match": first}).status_code == 412
    assert dav("PUT", "/f.txt", b"new", **{"If-None-Match": "*"}).status_code == 412
    assert dav("PUT", "/f.txt", b"new", **{"If-Match": second}).status_code == 204
    assert dav("GET", "/f.txt", **{"If-None-Match": second}).status_code == 200
    third = dav("GET", "/f.txt").headers["ETag"]
    assert dav("GET", "/f.txt", **{"If-None-Match": third}).status_code == 304
    assert (shared_dir / "f.txt").read_bytes() == b"new"


@pytest.mark.parametrize("folder", ["", "/d", "/d/", "/a:b"])
def test_folder_pages_link_to_their_members_with_or_without_the_final_slash(dav, shared_dir,
                                                                           folder):
    where = shared_dir / folder.strip("/")
    where.mkdir(exist_ok=True)
    (where / "x y.txt").write_text("member")
    page = dav("GET", folder)
    assert page.status_code == 200
    link = re.search(r'<a href="([^"]*x%20y\.txt)"', page.text).group(1)
    member = dav.session.get(urllib.parse.urljoin(page.url, html.unescape(link)), timeout=30)
    assert (member.status_code, member.text) == (200, "member")


def put_raw(server, head_lines, pieces):
    """Sends a PUT head, then waits for an interim or final answer before the body."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as sock:
        head = "\r\n".join(head_lines + ["Authorization: Basic dXNlcjpwYXNz", "", ""])
        sock.sendall(head.encode())
        first = sock.recv(4096)
        if not first.startswith(b"HTTP/1.1 100"):
            return first
        for piece in pieces:
            sock.sendall(piece)
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += sock.recv(4096)
        return first + answer


def test_chunked_put_after_100_continue(dav_server, shared_dir):
    answer = put_raw(dav_server, ["PUT /webdav/c.txt HTTP/1.1", "Host: x",
                                  "Transfer-Encoding: Chunked", "Expect: 100-continue"],
                     [b"5\r\nhello\r\n", b"6\r\n world\r\n0\r\n\r\n"])
    assert answer.startswith(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201"), answer
    assert (shared_dir / "c.txt").read_bytes() == b"hello world"
    # Refused before the body: the final answer comes instead of 100.
    answer = put_raw(dav_server, ["PUT /webdav/none/c.txt HTTP/1.1", "Host: x",
                                  "Content-Length: 5", "Expect: 100-continue"], [b"hello"])
    assert answer.startswith(b"HTTP/1.1 409"), answer


def test_cut_off_put_leaves_nothing(dav_server, shared_dir):
    (shared_dir / "keep.txt").write_bytes(b"old")
    for name in ("new.txt", "keep.txt"):
        with socket.create_connection(("127.0.0.1", dav_server.port), timeout=10) as sock:
            sock.sendall(f"PUT /webdav/{name} HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n"
                         "Authorization: Basic dXNlcjpwYXNz\r\n\r\n".encode() + b"partial")
    dav_server.session.trust_env = False
    # The server has seen the connections end once it answers the next request.
    from conftest import Dav
    Dav(dav_server)("PROPFIND", "/", Depth="0")
    assert sorted(p.name for p in shared_dir.iterdir()) == ["keep.txt"]
    assert (shared_dir / "keep.txt").read_bytes() == b"old"


BILLION_LAUGHS = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">'
                  '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
                  '<D:propfind xmlns:D="DAV:"><D:prop><D:x>&b;</D:x></D:prop></D:propfind>')
OVERSIZED = "more than the 1 MiB an XML body may hold"
EXTERNAL = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
            '<D:propfind xmlns:D="DAV:"><D:prop>&e;</D:prop></D:propfind>')


@pytest.mark.parametrize("method, path, body, headers, status", [
    ("PROPFIND", "/", BILLION_LAUGHS, {}, 400),
    ("PROPFIND", "/", EXTERNAL, {}, 400),
    ("PROPFIND", "/", '<D:propfind xmlns:D="DAV:" xmlns:p=""><D:allprop/></D:propfind>', {}, 400),
    ("PROPFIND", "/", "<D:propfind xmlns:D='DAV:'><D:allprop/>", {}, 400),
    ("PROPFIND", "/", "<propfind/>", {}, 400),                     # not in DAV:
    ("PROPFIND", "/", OVERSIZED, {}, 413),
    ("PROPFIND", "/", None, {"Depth": "2"}, 400),
    ("PROPPATCH", "/d/f.txt", "<D:propertyupdate xmlns:D='DAV:'><D:set/></D:propertyupdate>", {}, 400),
    ("LOCK", "/d/f.txt", "<D:lockinfo xmlns:D='DAV:'/>", {}, 400),
    ("LOCK", "/none/f.txt", LOCKINFO, {}, 409),                    # nothing to lock it into
    ("PUT", "/d/f.txt", b"x", {"If": "(<urn:x> [unclosed"}, 400),
    ("PUT", "/d", b"x", {}, 405),                                  # a collection
    ("PUT", "/none/f.txt", b"x", {}, 409),
    ("PUT", "/d/f.txt/g", b"x", {}, 409),                         # the parent is a file
    ("MKCOL", "/d", None, {}, 405),
    ("MKCOL", "/none/e", None, {}, 409),
    ("MKCOL", "/d/f.txt/e", None, {}, 409),
    ("MKCOL", "/e", b"<x/>", {"Content-Type": "text/xml"}, 415),
    ("MOVE", "/d", None, {"Destination": "/webdav/d/inside"}, 403),
    ("COPY", "/d", None, {"Destination": "/webdav/d/inside"}, 403),
    ("MOVE", "/d/f.txt", None, {"Destination": "/webdav/d/f.txt"}, 403),
    ("MOVE", "/d/f.txt", None, {"Destination": "http://elsewhere.example/webdav/g.txt"}, 502),
    ("MOVE", "/d/f.txt", None, {"Destination": "/shared/g.txt"}, 502),
    ("MOVE", "/d/f.txt", None, {}, 400),
    ("COPY", "/d/f.txt", None, {"Destination": "/webdav/g.txt", "Depth": "1"}, 400),
    ("COPY", "/d/f.txt", None, {"Destination": "/webdav/d/f.txt", "Overwrite": "X"}, 400),
    ("DELETE", "/", None, {}, 403),
    ("UNLOCK", "/d/f.txt", None, {"Lock-Token": "<urn:uuid:none>"}, 409),
])
def test_bad_requests_change_nothing(dav, shared_dir, method, path, body, headers, status):
    (shared_dir / "d").mkdir()
    (shared_dir / "d" / "f.txt").write_text("content")
    before = sorted(str(p.relative_to(shared_dir)) for p in shared_dir.rglob("*"))
    if body is OVERSIZED:
        body = "<a>" + "x" * (1024 * 1024) + "</a>"
    answer = dav(method, path, body.encode() if isinstance(body, str) else body, **headers)
    assert answer.status_code == status, answer.text
    assert sorted(str(p.relative_to(shared_dir)) for p in shared_dir.rglob("*")) == before
    assert (shared_dir / "d" / "f.txt").read_text() == "content"


def test_big_folder_listing_is_streamed(dav, shared_dir):
    big = shared_dir / "big"
    big.mkdir()
    for i in range(3000):
        (big / f"n{i:05}").touch()
    answer = dav.propfind("/big/", "1")
    assert answer.status_code == 207
    assert answer.headers.get("Transfer-Encoding") == "chunked"
    assert answer.headers["Content-Type"].startswith("application/xml")
    assert len(tree.fromstring(answer.content).findall("{DAV:}response")) == 3001


def resident_kib(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))


def stalled_propfind(server, path):
    """A PROPFIND Depth 1 from a client that never reads its answer."""
    client = socket.socket()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connect: a small window
    client.connect(("127.0.0.1", server.port))
    client.sendall(f"PROPFIND /webdav{path} HTTP/1.1\r\nHost: x\r\nDepth: 1\r\n"
                   "Authorization: Basic dXNlcjpwYXNz\r\nContent-Length: 0\r\n\r\n".encode())
    return client


def test_clients_that_never_read_hold_little_of_a_multistatus(dav, dav_server, shared_dir):
    # 16 folders with a dead property of about 1 MB each (what one entry may hold); their
    # parent is listed by several clients that stop reading at once.
    value = "v" * 1_000_000
    for i in range(16):
        (shared_dir / f"heavy{i}").mkdir()
        body = ('<D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:x"><D:set><D:prop>'
                f'<Z:p{i}>{value}</Z:p{i}></D:prop></D:set></D:propertyupdate>')
        answer = dav("PROPPATCH", f"/heavy{i}/", body)
        assert answer.status_code == 207 and "200 OK" in answer.text
    sanitized = os.environ.get("NIMB_SANITIZED", "").upper() in ("1", "ON", "TRUE")
    pid = dav_server.process.pid
    before = resident_kib(pid)
    stalled = [stalled_propfind(dav_server, "/") for _ in range(6)]
    try:
        for client in stalled:  # every answer has begun
            client.settimeout(30)
            assert client.recv(1, socket.MSG_PEEK) == b"H"
        peak = before
        for _ in range(20):  # what each connection holds builds up within moments
            peak = max(peak, resident_kib(pid))
            threading.Event().wait(0.05)
        # Sanitizer allocators keep freed memory in quarantine: their RSS says little here.
        if not sanitized:
            assert peak - before < 48 * 1024, f"grew by {(peak - before) // 1024} MiB"
        # Others are still served, and the big values arrive whole.
        answer = dav.propfind("/", "1")
        assert answer.status_code == 207
        values = {e.tag: e.text for e in tree.fromstring(answer.content).iter()
                  if e.tag.startswith("{urn:x}")}
        assert values == {f"{{urn:x}}p{i}": value for i in range(16)}
    finally:
        for client in stalled:
            client.close()


def responses(answer):
    """Each response's href with its lock tokens, from a 207."""
    assert answer.status_code == 207, answer.text
    return {r.findtext("{DAV:}href"): [t.text for t in r.iter("{DAV:}locktoken")
                                       for t in t.iter("{DAV:}href")]
            for r in tree.fromstring(answer.content).findall("{DAV:}response")}


def test_depth_infinity_is_refused_on_folders_by_default(dav, shared_dir):
    (shared_dir / "d").mkdir()
    (shared_dir / "f.txt").write_text("x")
    for path, headers in (("/", {"Depth": "infinity"}), ("/d/", {"Depth": "Infinity"}),
                          ("/d", {})):  # no Depth means infinity
        refused = dav("PROPFIND", path, **headers)
        assert refused.status_code == 403, (path, headers)
        assert tree.fromstring(refused.content).find("{DAV:}propfind-finite-depth") is not None
    assert dav.propfind("/f.txt", "infinity").status_code == 207   # a file is only itself
    assert dav.hrefs("/", "1") == ["/webdav/", "/webdav/d/", "/webdav/f.txt"]


def test_the_lock_cap_is_a_setting(start_nimb, tmp_path):
    dav = Dav(start_nimb("--rule", ACCOUNTS, "--file", write_ini(tmp_path, "webdav.locks = 2")))
    tokens = [dav("LOCK", f"/l{i}.txt", LOCKINFO).headers.get("Lock-Token") for i in range(2)]
    assert all(tokens), tokens
    assert dav("LOCK", "/l2.txt", LOCKINFO).status_code == 503
    assert dav("UNLOCK", "/l0.txt", **{"Lock-Token": tokens[0]}).status_code == 204
    assert dav("LOCK", "/l2.txt", LOCKINFO).status_code == 201


def test_depth_infinity_walks_every_folder_and_shows_inherited_locks(start_nimb, shared_dir,
                                                                     tmp_path):
    dav = Dav(start_nimb("--rule", ACCOUNTS, "--file",
                         write_ini(tmp_path, "webdav.infinity = true")))
    # Folders of several batches each, nested, beside one that is all but unlisted entries
    # (named pipes), and a lock on the middle folder that reaches every member below it.
    expected = {"/webdav/", "/webdav/a/", "/webdav/a/b/", "/webdav/a/b/c/", "/webdav/pipes/",
                "/webdav/pipes/last.txt"}
    for folder, count in (("a", 300), ("a/b", 600), ("a/b/c", 5)):
        (shared_dir / folder).mkdir()
        for i in range(count):
            (shared_dir / folder / f"n{i:04}").touch()
            expected.add(f"/webdav/{folder}/n{i:04}")
    (shared_dir / "pipes").mkdir()
    for i in range(1500):
        os.mkfifo(shared_dir / "pipes" / f"p{i:04}")
    (shared_dir / "pipes" / "last.txt").write_text("x")
    locked = dav("LOCK", "/a/b/", LOCKINFO, Depth="infinity")
    assert locked.status_code == 200
    token = locked.headers["Lock-Token"].strip("<>")
    found = responses(dav.propfind("/", "infinity", LOCKDISCOVERY))
    assert set(found) == expected
    assert {href for href, tokens in found.items() if tokens == [token]} == {
        href for href in expected if href.startswith("/webdav/a/b/")}
    assert responses(dav.propfind("/pipes/", "1")).keys() == {"/webdav/pipes/",
                                                               "/webdav/pipes/last.txt"}


def test_dead_properties_follow_their_resource(dav):
    dav("PUT", "/p.txt", b"x")
    assert dav("PROPPATCH", "/p.txt", PROPSET).status_code == 207
    assert colour(dav, "/p.txt") == "blue"
    assert dav("COPY", "/p.txt", Destination="/webdav/q.txt").status_code == 201
    assert dav("MOVE", "/p.txt", Destination="/webdav/r.txt").status_code == 201
    assert (colour(dav, "/q.txt"), colour(dav, "/r.txt")) == ("blue", "blue")
    assert dav("DELETE", "/r.txt").status_code == 204
    dav("PUT", "/r.txt", b"again")
    assert colour(dav, "/r.txt") is None
    # Windows' own properties are kept like any other.
    win32 = ('<D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:schemas-microsoft-com:"><D:set><D:prop>'
             '<Z:Win32LastModifiedTime>Tue, 01 Jan 2030 00:00:00 GMT</Z:Win32LastModifiedTime>'
             '</D:prop></D:set></D:propertyupdate>')
    answer = dav("PROPPATCH", "/r.txt", win32)
    assert answer.status_code == 207 and "HTTP/1.1 200 OK" in answer.text


def test_two_clients_locking_one_file(dav_server, dav):
    from conftest import Dav
    dav("PUT", "/l.txt", b"x")
    clients = [Dav(dav_server), Dav(dav_server, auth=("other", "secret"))]
    statuses = []
    barrier = threading.Barrier(2)

    def take(client):
        barrier.wait()
        statuses.append(client("LOCK", "/l.txt", LOCKINFO, Depth="0").status_code)

    threads = [threading.Thread(target=take, args=(c,)) for c in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(statuses) == [200, 423]
    assert dav("PUT", "/l.txt", b"y").status_code == 423   # no token shown


def test_put_racing_move_of_its_folder_loses_nothing(dav_server, dav, shared_dir):
    from conftest import Dav
    dav("MKCOL", "/a")
    writer, mover = Dav(dav_server), Dav(dav_server)
    written = {}
    stop = threading.Event()

    def write():
        for i in range(200):
            for folder in ("/a", "/b"):
                body = f"file {i} ".encode() * 5000
                status = writer("PUT", f"{folder}/f{i}", body).status_code
                if status in (201, 204):
                    written[f"f{i}"] = body
                    break
        stop.set()

    def move():
        here, there = "/a", "/b"
        while not stop.is_set():
            if mover("MOVE", here, Destination=f"/webdav{there}").status_code == 201:
                here, there = there, here

    threads = [threading.Thread(target=write), threading.Thread(target=move)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    folders = [p for p in (shared_dir / "a", shared_dir / "b") if p.exists()]
    assert len(folders) == 1
    assert sorted(p.name for p in folders[0].iterdir()) == sorted(written)
    for name, body in written.items():
        assert (folders[0] / name).read_bytes() == body


def test_what_desktop_clients_expect(dav_server, dav, shared_dir):
    import requests
    root = requests.Session()
    root.trust_env = False
    # They ask the server's root first; the web page there keeps its own answers.
    options = root.options(dav_server.url + "/")
    assert options.status_code == 200 and options.headers["DAV"] == "1, 2"
    listing = root.request("PROPFIND", dav_server.url + "/", headers={"Depth": "1"})
    assert listing.status_code == 207
    assert sorted(e.text for e in tree.fromstring(listing.content).iter("{DAV:}href")) == [
        "/", "/webdav/"]
    # A collection asked for without its final '/' is answered, not redirected.
    (shared_dir / "docs").mkdir()
    assert dav.propfind("/docs", "0").status_code == 207
    assert dav.session.get(dav.url("/docs"), allow_redirects=False).status_code == 200
    # rclone's modification time.
    answer = dav("PUT", "/m.txt", b"x", **{"X-OC-Mtime": "1500000000"})
    assert answer.headers["X-OC-Mtime"] == "accepted"
    assert (shared_dir / "m.txt").stat().st_mtime == 1500000000
    # Names that would break listings and logs are not created.
    assert dav("PUT", "/a%0Ab.txt", b"x").status_code == 400
    assert dav("COPY", "/m.txt", Destination="/webdav/c%0D.txt").status_code == 400
    assert sorted(p.name for p in shared_dir.iterdir()) == ["docs", "m.txt"]
