# labels: net release
"""The server process as a whole: requests however they arrive on a connection, clean
shutdown, and running out of descriptors."""

import json
import os
import resource
import signal
import socket
import struct
import time

import pytest

from api_client import wait_for_debug_log
from conftest import LOOPBACK, sanitizer_report


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0  # utime + stime, in clock ticks


def fetch_raw(port, path):
    with socket.create_connection((LOOPBACK, port), timeout=2) as client:
        client.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := client.recv(4096):
            answer += chunk
        return answer


def read_answers(client, count, heads=False):
    """`count` answers with a Content-Length body each, as (status line, body), or with
    `heads` as (whole head, body)."""
    data, answers = b"", []
    while len(answers) < count:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")))
            if len(rest) >= length:
                answers.append((head if heads else head.split(b"\r\n")[0], rest[:length]))
                data = rest[length:]
                continue
        chunk = client.recv(65536)
        assert chunk, f"connection ended after {len(answers)} answers"
        data += chunk
    return answers


@pytest.mark.parametrize("pieces", [
    # two requests in one packet, then a third after the connection went idle
    [b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /shared/b.txt HTTP/1.1\r\nHost: x\r\n\r\n",
     b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"],
    # one head a byte at first, then the rest; a request cut inside its request line
    [b"G", b"ET /shared/a.txt HTTP/1.1\r\nHo", b"st: x\r\n\r\nGET /shared/b", b".txt HTTP/1.1\r\nHost: x\r\n\r\n",
     b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"],
], ids=["pipelined", "trickled"])
def test_requests_are_answered_in_order_however_they_arrive(nimb, shared_dir, pieces):
    (shared_dir / "a.txt").write_text("first")
    (shared_dir / "b.txt").write_text("second" * 2000)  # beyond one read buffer
    expected = {b"/shared/a.txt": b"first", b"/shared/b.txt": b"second" * 2000}
    sent = b"".join(pieces)
    paths = [line.split()[1] for line in sent.split(b"\r\n") if line.startswith(b"GET ")]
    with socket.create_connection((LOOPBACK, nimb.port), timeout=5) as client:
        for piece in pieces:
            client.sendall(piece)
            time.sleep(0.05)  # each piece arrives on its own, some on an idle connection
        answers = read_answers(client, len(paths))
    assert answers == [(b"HTTP/1.1 200 OK", expected[path]) for path in paths]


def test_an_answer_on_a_kept_connection_carries_none_of_the_last_ones_headers(nimb, shared_dir):
    (shared_dir / "a.txt").write_text("first")
    (shared_dir / "page.html").write_text("<p>markup</p>")
    (shared_dir / "folder").mkdir()
    # 301, 404, 200 with a sandbox policy, 200
    asks = [b"/shared/folder", b"/shared/missing", b"/shared/page.html", b"/shared/a.txt"]
    with socket.create_connection((LOOPBACK, nimb.port), timeout=5) as client:
        client.sendall(b"".join(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n"
                                for path in asks))
        answers = read_answers(client, len(asks), heads=True)
    heads = [head.lower() for head, _ in answers]
    assert heads[0].startswith(b"http/1.1 301") and b"\r\nlocation:" in heads[0]
    assert heads[1].startswith(b"http/1.1 404") and b"nosniff" in heads[1]
    assert heads[2].startswith(b"http/1.1 200") and b"\r\ncontent-security-policy:" in heads[2]
    last = heads[3]
    assert last.startswith(b"http/1.1 200") and answers[3][1] == b"first"
    for name in (b"location", b"content-security-policy"):
        assert b"\r\n" + name + b":" not in last
    for name in (b"content-type", b"content-length", b"x-content-type-options"):
        assert last.count(b"\r\n" + name + b":") == 1


def test_sigterm_stops_cleanly_and_writes_out_queued_log_lines(start_nimb, shared_dir):
    (shared_dir / "f.txt").write_text("x")
    server = start_nimb()
    assert server.session.get(server.url_for("/shared/f.txt")).status_code == 200
    server.process.send_signal(signal.SIGTERM)
    assert server.process.wait(10) == 0
    assert b"download '/f.txt'\r\n" in server.stdout_bytes()


@pytest.mark.skipif(os.environ.get("NIMB_SANITIZED") in ("1", "ON", "TRUE"),
                    reason="out of descriptors, the sanitizer runtime cannot check memory "
                           "(it probes through a pipe) and aborts on its own")
def test_out_of_descriptors_slows_accepting_without_spinning_or_dying(start_nimb, shared_dir):
    (shared_dir / "f.txt").write_text("still here")
    limit = 48

    def low_descriptor_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    server = start_nimb(preexec_fn=low_descriptor_limit)
    clients = []
    try:
        # Twice as many connections as descriptors: the rest wait in the backlog.
        for _ in range(2 * limit):
            clients.append(socket.create_connection((LOOPBACK, server.port), timeout=5))
        time.sleep(0.3)
        before = cpu_seconds(server.process.pid)
        time.sleep(1.0)
        assert cpu_seconds(server.process.pid) - before < 0.3, "accept loop spins"
        assert server.process.poll() is None, "server died when out of descriptors"
    finally:
        for client in clients:
            client.close()
    # Once descriptors are free again, a new client is served.
    deadline = time.monotonic() + 10
    while True:
        try:
            answer = fetch_raw(server.port, "/shared/f.txt")
            if answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"still here"):
                break
        except OSError:
            pass
        assert time.monotonic() < deadline, "server did not recover"
        time.sleep(0.1)


def ask(client, path):
    """One request on an open keep-alive connection: (status, body)."""
    client.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        piece = client.recv(4096)
        assert piece, "connection closed"
        data += piece
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    while len(body) < length:
        body += client.recv(4096)
    return int(head.split()[1]), body


@pytest.mark.skipif(os.environ.get("NIMB_SANITIZED") in ("1", "ON", "TRUE"),
                    reason="out of descriptors, the sanitizer runtime aborts on its own")
def test_out_of_descriptors_a_listing_answers_503_and_recovers(start_nimb, shared_dir):
    limit = 64
    server = start_nimb(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                             (limit, limit)))
    with socket.create_connection((LOOPBACK, server.port), timeout=5) as kept:
        assert ask(kept, "/files")[0] == 200
        crowd = []
        try:
            for _ in range(2 * limit):  # every descriptor taken; the rest wait in the backlog
                crowd.append(socket.create_connection((LOOPBACK, server.port), timeout=5))
            time.sleep(0.5)
            status, body = ask(kept, "/files")
            assert (status, json.loads(body)) == (503, {"error": "too many open files"})
        finally:
            for client in crowd:
                client.close()
        wait_for_debug_log(server, "Too many open files")
        deadline = time.monotonic() + 10
        while (status := ask(kept, "/files")[0]) != 200 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert status == 200, "no recovery once descriptors were free"


def test_downloads_cut_short_leave_the_server_serving(start_nimb, shared_dir):
    with open(shared_dir / "big.bin", "wb") as sparse:
        sparse.truncate(64 << 20)  # far beyond the socket buffers: sending is under way
    (shared_dir / "f.txt").write_text("still here")
    server = start_nimb()
    for i in range(50):
        with socket.create_connection((LOOPBACK, server.port), timeout=5) as client:
            client.sendall(b"GET /shared/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            started = client.recv(65536).startswith(b"HTTP/1.1 200")
            if i % 2:  # a reset instead of an orderly close
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        time.sleep(0.02)  # the server meets the closed connection
        assert server.process.poll() is None, f"server died: status {server.process.returncode}"
        assert started
    answer = fetch_raw(server.port, "/shared/f.txt")
    assert answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"still here")


@pytest.fixture(scope="module")
def busy_share(tmp_path_factory):
    """A folder of 10,000 files to list and a few large ones to zip."""
    share = tmp_path_factory.mktemp("busy") / "share"
    (share / "big").mkdir(parents=True)
    for i in range(10_000):
        (share / "big" / f"file-{i:05}.txt").write_bytes(b"x")
    (share / "zipme").mkdir()
    for i in range(4):
        with open(share / "zipme" / f"{i}.jpg", "wb") as sparse:
            sparse.truncate(16 << 20)  # stored as it is: the archive outgrows socket buffers
    return share


def open_slow_readers(port, paths):
    """One connection per path that asks for it and then reads nothing."""
    clients = []
    for path in paths:
        client = socket.create_connection((LOOPBACK, port), timeout=5)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        clients.append(client)
    return clients


def test_sigterm_with_requests_in_flight_exits_cleanly(start_nimb, busy_share):
    sanitized = os.environ.get("NIMB_SANITIZED") in ("1", "ON", "TRUE")
    rounds = 10 if sanitized else 20  # the sanitizer build starts and lists far slower
    for round_ in range(rounds):
        server = start_nimb(share=busy_share)
        paths = ["/files?filepath=/big"] * 40 + ["/downloaddir/zipme.zip"] * 4
        clients = open_slow_readers(server.port, paths)
        try:
            clients[0].settimeout(30)
            clients[0].recv(1)  # answers have begun; most listings are still on the pool
            server.process.send_signal(signal.SIGTERM)
            status = server.process.wait(20)
        finally:
            for client in clients:
                client.close()
        report = sanitizer_report(server.stderr())
        assert (status, report) == (0, None), f"round {round_}\n{server.describe()}"
