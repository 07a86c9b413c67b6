# labels: net
"""Deadlines for what a client sends: a connection that stalls is closed, one that reads
slowly is not."""

import socket
import ssl
import time

import pytest

from conftest import LOOPBACK
from test_config import pem_pair, write_ini  # noqa: F401 (pem_pair is a fixture)

# The server's seconds last SECOND (NIMB_TIMEOUT_SECOND_MS); the keys stay whole seconds.
SECOND = 0.25
HEAD_KEY, BODY_KEY, IDLE_KEY = 4, 2, 2
HEAD, BODY, IDLE = HEAD_KEY * SECOND, BODY_KEY * SECOND, IDLE_KEY * SECOND
SLACK = 2.0  # timers fire late on a loaded machine and in the sanitizer build
TEST_SECOND = {"NIMB_TIMEOUT_SECOND_MS": str(int(SECOND * 1000))}


@pytest.fixture
def quick_ini(tmp_path):
    return write_ini(tmp_path, f"timeout.header = {HEAD_KEY}\ntimeout.body = {BODY_KEY}\n"
                               f"timeout.idle = {IDLE_KEY}\n")


@pytest.fixture
def server(start_nimb, quick_ini, shared_dir):
    (shared_dir / "f.txt").write_text("x")
    return start_nimb("--file", quick_ini, env=TEST_SECOND)


def read_answer(client):
    """Reads one answer with a Content-Length body; bytes left over are lost."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = client.recv(4096)
        assert piece, f"closed before an answer: {data!r}"
        data += piece
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    while len(body) < length:
        body += client.recv(4096)
    return head


def seconds_until_closed(client, limit, dribble=None):
    """Seconds until the server ends the connection, or None if it is still open after
    limit; dribble, when given, is sent one byte every fifth of a server second meanwhile."""
    start = time.monotonic()
    client.settimeout(SECOND / 5)
    while time.monotonic() - start < limit:
        try:
            if dribble:
                client.sendall(dribble[:1])
                dribble = dribble[1:]
            if client.recv(4096) == b"":
                return time.monotonic() - start
        except socket.timeout:
            continue
        except (ConnectionResetError, BrokenPipeError):
            return time.monotonic() - start
    return None


def send_nothing(client):
    return HEAD, None


def send_half_a_header(client):
    client.sendall(b"GET /shared/f.txt HTTP/1.1\r\nHost: x\r\n")
    return HEAD, None


def dribble_a_header(client):
    return HEAD, b"GET /shared/f.txt HTTP/1.1\r\nHost: x\r\nX-Long: " + b"y" * 40


def stall_the_body(client):
    client.sendall(b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n"
                   b"Content-Type: multipart/form-data; boundary=b\r\n\r\n--b\r\n")
    return BODY, None


def idle_after_an_answer(client):
    client.sendall(b"GET /shared/f.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_answer(client).startswith(b"HTTP/1.1 200")
    return IDLE, None


@pytest.mark.parametrize("act", [send_nothing, send_half_a_header, dribble_a_header,
                                 stall_the_body, idle_after_an_answer])
def test_a_stalled_client_is_closed_at_its_deadline(server, act):
    with socket.create_connection((LOOPBACK, server.port)) as client:
        deadline, dribble = act(client)
        elapsed = seconds_until_closed(client, deadline + SLACK, dribble)
    assert elapsed is not None, f"still open {deadline + SLACK}s later"
    assert elapsed >= deadline - 0.3, f"closed after {elapsed:.2f}s, before the deadline"
    assert server.process.poll() is None


def test_a_silent_tls_client_is_closed_at_the_head_deadline(start_nimb, tmp_path, pem_pair):
    cert, key = pem_pair
    ini = write_ini(tmp_path, f"timeout.header = {HEAD_KEY}\nssl.cert = {cert}\nssl.key = {key}\n",
                    name="tls.ini")
    server = start_nimb("--file", ini, env=TEST_SECOND)
    with socket.create_connection((LOOPBACK, server.port)) as client:
        elapsed = seconds_until_closed(client, HEAD + SLACK)
    assert elapsed is not None and elapsed >= HEAD - 0.3, elapsed
    # The deadline ends only the handshake that stalls.
    context = ssl.create_default_context(cafile=str(cert))
    with socket.create_connection((LOOPBACK, server.port)) as raw, \
            context.wrap_socket(raw, server_hostname=LOOPBACK) as client:
        client.sendall(b"GET /files HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_answer(client).startswith(b"HTTP/1.1 200")


def test_a_download_read_slowly_is_not_cut(server, shared_dir):
    size = 32 << 20  # far beyond what socket buffers hold: the server waits to send
    with open(shared_dir / "big.bin", "wb") as sparse:
        sparse.truncate(size)
    with socket.create_connection((LOOPBACK, server.port)) as client:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        client.sendall(b"GET /shared/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += client.recv(4096)
        received = len(data.split(b"\r\n\r\n", 1)[1])
        time.sleep(HEAD + BODY + IDLE)  # longer than any deadline on the client's bytes
        client.settimeout(30)
        while received < size:
            piece = client.recv(min(1 << 20, size - received))
            assert piece, f"cut after {received} bytes"
            received += len(piece)
        # The connection is still good for another request.
        client.sendall(b"GET /shared/f.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_answer(client).startswith(b"HTTP/1.1 200")
