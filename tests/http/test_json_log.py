# labels: startup base
"""log.format = json: the operations log as one JSON object per line."""

import json
import os
import re

import requests

from api_client import login, multipart, wait_for_file

RFC3339_MS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d"


def records(data):
    lines = data.decode("utf-8").splitlines()  # raises on bytes that are not UTF-8
    return [json.loads(line) for line in lines if line]


def test_operations_are_json_lines_with_their_fields(start_nimb, shared_dir, tmp_path):
    odd = os.fsencode("odd\xff\n\"name.txt".encode("latin-1").decode("utf-8", "surrogateescape"))
    (shared_dir / os.fsdecode(odd)).write_bytes(b"12345")
    (shared_dir / "docs").mkdir()
    logs = tmp_path / "logs"
    ini = tmp_path / "nimb.ini"
    ini.write_text(f"log = {logs}\nlog.format = JSON\nrule = ::rwd|alice:secret:rwd\n")
    server = start_nimb("--file", ini)

    assert login(server, "alice", "secret").status_code == 201
    assert server.session.get(server.url_for("/shared/odd%FF%0A%22name.txt")).content == b"12345"
    assert requests.post(server.url_for("/newdir"),
                         files=multipart(filepath="/docs/new")).status_code == 201
    assert requests.post(server.url_for("/rename"),
                         data={"old": "/docs/new", "new": "renamed"}).status_code == 201

    data = wait_for_file(logs / "ops.log", lambda d: d.count(b"\n") >= 4)
    # Each record is written once its answer has gone: two may pass each other.
    got = sorted(records(data), key=lambda r: r["action"])
    for record in got:
        assert re.fullmatch(RFC3339_MS, record.pop("time")), record
    assert got == [
        {"address": "127.0.0.1", "user": "alice", "action": "download",
         "path": "/odd\ufffd\n\"name.txt", "status": 200, "bytes": 5},
        {"address": "127.0.0.1", "user": "alice", "action": "login", "status": 201},
        {"address": "127.0.0.1", "user": "", "action": "mkdir", "path": "/docs/new",
         "status": 201},
        {"address": "127.0.0.1", "user": "", "action": "rename", "path": "/docs/new",
         "to": "renamed", "status": 201},
    ]
    # The console carries the same records, and other records as level and message.
    console = records(server.stdout_bytes().split(b"Webdav addresses:", 1)[1].split(b"\n", 1)[1])
    assert sorted(r["action"] for r in console if "action" in r) == ["download", "login",
                                                                     "mkdir", "rename"]
    assert all(set(r) == {"time", "level", "message"} for r in console if "action" not in r)


def test_text_stays_the_default(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_text("a")
    logs = tmp_path / "logs"
    server = start_nimb("--log", logs)
    requests.get(server.url_for("/shared/a.txt"))
    data = wait_for_file(logs / "ops.log", lambda d: b"\r\n" in d)
    assert data.endswith(b" - 127.0.0.1 - user() download '/a.txt'\r\n")
