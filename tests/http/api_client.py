"""Small helpers for the JSON API suites: forms, logins, tokens and log lines."""

import base64
import contextlib
import hashlib
import hmac
import http.client
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import LOOPBACK

LOG_WAIT = 10.0


def multipart(**fields):
    """requests' files= form for plain multipart/form-data value fields."""
    return {name: (None, value) for name, value in fields.items()}


def login(server, user, password):
    """Logs in on the server's session; answers the response."""
    return server.session.post(server.url_for("/session"), data={"user": user, "pwd": password})


def signing_key(server):
    """The token key the server made in its private configuration folder."""
    return (server.home / ".config" / "nimb" / "token.key").read_text().strip()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(key, payload, alg="HS256", header=None):
    """A compact JWT signed with key (alg "none" gets an empty signature)."""
    head = b64url(json.dumps(header or {"alg": alg, "typ": "JWT"}).encode())
    body = b64url(json.dumps(payload).encode())
    signing_input = f"{head}.{body}".encode()
    digests = {"HS256": hashlib.sha256, "HS384": hashlib.sha384, "HS512": hashlib.sha512}
    if alg not in digests:
        return f"{head}.{body}."
    signature = hmac.new(key.encode(), signing_input, digests[alg]).digest()
    return f"{head}.{body}.{b64url(signature)}"


def in_a_day():
    return int(time.time()) + 86400


def wait_for_log(server, *lines):
    """Waits until every line (bytes, without the time stamp) is in the server's output."""
    wanted = [line if isinstance(line, bytes) else line.encode() for line in lines]
    output = server.wait_for_stdout(lambda out: all(w in out for w in wanted), timeout=LOG_WAIT)
    missing = [w for w in wanted if w not in output]
    assert not missing, f"log lines missing: {missing}\n{output.decode(errors='replace')}"
    return output


def outside_snapshot(folder: Path):
    """Every path below folder with its content, to tell that nothing changed there."""
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


@contextlib.contextmanager
def unremovable_file(folder: Path, name="stuck.txt"):
    """A file in folder that nobody can remove until the block ends: a read-only folder
    for an ordinary user, a read-only tmpfs mounted there for root (who ignores modes)."""
    folder.mkdir(parents=True, exist_ok=True)
    if os.geteuid() != 0:
        (folder / name).write_text("stuck")
        folder.chmod(0o555)
        try:
            yield folder / name
        finally:
            folder.chmod(0o755)
        return
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(folder)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        (folder / name).write_text("stuck")
        subprocess.run(["mount", "-o", "remount,ro", str(folder)], check=True)
        yield folder / name
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True)


def wait_for_file(path, predicate, timeout=LOG_WAIT):
    """The file's bytes once predicate(bytes) holds, or as they are when the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and predicate(path.read_bytes()):
            break
        time.sleep(0.05)
    return path.read_bytes() if path.exists() else b""


def wait_for_debug_log(server, text):
    """Waits until the server's debug log (warnings and errors) holds text."""
    wanted = text if isinstance(text, bytes) else text.encode()
    debug = wait_for_file(server.home / ".zelk" / "debug.log", lambda data: wanted in data)
    assert wanted in debug, f"{wanted!r} not in the debug log: {debug!r}"
    return debug


def raw_request(port, path, method="GET", headers=None):
    """A request whose path goes out exactly as written (no client-side normalisation)."""
    connection = http.client.HTTPConnection(LOOPBACK, port, timeout=10)
    try:
        connection.putrequest(method, path, skip_host=False, skip_accept_encoding=True)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()
