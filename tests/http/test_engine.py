"""The server process as a whole: clean shutdown, and running out of descriptors."""

import os
import resource
import signal
import socket
import struct
import time

import pytest

LOOPBACK = "127.0.0.1"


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
