# labels: startup front
"""SIGHUP reads the configuration file again; --check-config checks it without serving."""

import json
import signal
import socket
import time

import pytest
import requests

from api_client import wait_for_debug_log, wait_for_file
from conftest import LOOPBACK
from test_config import pem_pair  # noqa: F401 (a fixture)


def reload_and_wait(server, check, timeout=10.0):
    server.process.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + timeout
    while not check():
        assert server.process.poll() is None, server.describe()
        assert time.monotonic() < deadline, "the reload did not take effect"
        time.sleep(0.02)


def page_title(server):
    return server.session.get(server.url_for("/"), timeout=10).text


def test_reload_swaps_settings_and_keeps_transfers(start_nimb, shared_dir, tmp_path):
    big = b"z" * (32 << 20)  # more than the socket buffers hold: the server is mid-send
    (shared_dir / "big.bin").write_bytes(big)
    (shared_dir / "a.txt").write_text("a")
    logs = tmp_path / "logs"
    ini = tmp_path / "nimb.ini"
    ini.write_text(f"html.title = First title\nlog = {logs}\n")
    server = start_nimb("--file", ini)
    assert "First title" in page_title(server)
    assert requests.get(server.url_for("/metrics")).status_code == 404

    # A download under way on a kept-alive connection, not read until after the reload.
    pending = socket.create_connection((LOOPBACK, server.port), timeout=10)
    pending.sendall(b"GET /shared/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    received = pending.recv(65536)

    other_port = server.port + 1 if server.port < 65535 else server.port - 1
    ini.write_text(f"html.title = Second title\nlog = {logs}\nlog.format = json\n"
                   f"metrics = true\nrule = ::|alice:secret:rwd\nport = {other_port}\n")
    reload_and_wait(server, lambda: "Second title" in page_title(server))
    assert requests.get(server.url_for("/metrics")).status_code == 200
    assert requests.get(server.url_for("/shared/a.txt")).status_code == 403
    wait_for_debug_log(server, "reload: port changed; it takes effect at the next start")

    received = bytearray(received)
    while b"\r\n\r\n" not in received:
        received += pending.recv(65536)
    body_start = received.index(b"\r\n\r\n") + 4
    while len(received) - body_start < len(big):
        piece = pending.recv(1 << 20)
        assert piece, "the download was cut by the reload"
        received += piece
    assert received[body_start:] == big
    pending.close()

    requests.post(server.url_for("/session"), data={"user": "alice", "pwd": "secret"})
    ops = wait_for_file(logs / "ops.log", lambda d: b'"action":"login"' in d)
    assert json.loads(ops.splitlines()[-1])["user"] == "alice"


def test_an_unreadable_file_keeps_the_settings_and_a_removed_key_falls_back(start_nimb,
                                                                             tmp_path):
    ini = tmp_path / "nimb.ini"
    ini.write_text("html.title = Kept title\n")
    server = start_nimb("--file", ini, "--allow", "127.0.0.1")
    ini.write_text("html.title = Never shown\nthis line is not INI\n")
    server.process.send_signal(signal.SIGHUP)
    wait_for_debug_log(server, "reload: the running settings stay")
    assert "Kept title" in page_title(server)

    # Without its allow key, the file leaves the command line's list in force.
    ini.write_text("allow = 10.0.0.1\n")
    reload_and_wait(server, lambda: requests.get(server.url_for("/healthz")).status_code == 403)
    ini.write_text("")
    reload_and_wait(server, lambda: requests.get(server.url_for("/healthz")).status_code == 200)
    assert "Nimb File Explorer" in page_title(server)


CHECK_CASES = [
    pytest.param("html.title = T\nmetrics = true\nmetrics.allow = 10.0.0.1\n", (), 0,
                 "configuration is valid", id="valid"),
    pytest.param(None, (), 1, "ignored", id="missing file"),
    pytest.param("not ini at all\n", (), 1, "ignored: line 1", id="not INI"),
    pytest.param("timeout.header = 0\n", (), 1, "timeout.header", id="bad value"),
    pytest.param("log.format = xml\n", (), 1, "log.format", id="bad log format"),
    pytest.param("metrics.allow = not(10.0.0.1)\n", (), 1, "metrics.allow", id="bad metrics.allow"),
    pytest.param("", ("--rule", "alice"), 1, "--rule", id="bad command line"),
]


@pytest.mark.parametrize("text, extra, status, said", CHECK_CASES)
def test_check_config(run_nimb, shared_dir, tmp_path, text, extra, status, said):
    ini = tmp_path / "nimb.ini"
    if text is not None:
        ini.write_text(text)
    # The port is taken: a check never listens.
    with socket.socket() as taken:
        taken.bind((LOOPBACK, 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = run_nimb("--check-config", "--path", shared_dir, "--port", port, "--file", ini,
                        *extra)
    assert done.status == status, done
    assert said in done.stderr, done
    assert "Webdav addresses" not in done.stdout


def test_check_config_reads_the_tls_files(run_nimb, shared_dir, tmp_path, pem_pair):
    cert, key = pem_pair
    garbage = tmp_path / "garbage.pem"
    garbage.write_text("not a certificate\n")
    cases = [(cert, key, 0, "configuration is valid"),
             (garbage, key, 1, "holds no usable certificate chain"),
             (cert, garbage, 1, "holds no usable private key")]
    for cert_file, key_file, status, said in cases:
        ini = tmp_path / "tls.ini"
        ini.write_text(f"ssl.cert = {cert_file}\nssl.key = {key_file}\n")
        done = run_nimb("--check-config", "--path", shared_dir, "--file", ini)
        assert (done.status, said in done.stderr) == (status, True), done
