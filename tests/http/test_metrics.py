# labels: front net metrics
"""GET /metrics: off by default; when on, what it counts, in a format promtool accepts."""

import re
import shutil
import socket
import subprocess
import time

import pytest
import requests

from conftest import LOOPBACK


def metrics_server(start_nimb, tmp_path, extra="", env=None, *args):
    ini = tmp_path / "nimb.ini"
    ini.write_text("metrics = true\n" + extra)
    return start_nimb("--file", ini, *args, env=env)


def scrape(server):
    answer = server.session.get(server.url_for("/metrics"), timeout=10)
    assert answer.status_code == 200, answer.text
    assert answer.headers["Content-Type"].startswith("text/plain; version=0.0.4")
    return answer.text


def value(text, series):
    """The sample of `series` (name with its labels, as written), or None."""
    match = re.search("^" + re.escape(series) + r" (\S+)$", text, re.MULTILINE)
    return float(match.group(1)) if match else None


def wait_for_value(server, series, expected, timeout=5.0):
    """Scrapes until `series` is `expected` (or a test of its value holds); answers the text."""
    holds = expected if callable(expected) else (lambda found: found == expected)
    deadline = time.monotonic() + timeout
    while True:
        text = scrape(server)
        if holds(value(text, series)) or time.monotonic() > deadline:
            return text
        time.sleep(0.02)


def test_off_by_default(nimb):
    assert requests.get(nimb.url_for("/metrics")).status_code == 404


def test_counts_requests_and_passes_promtool(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_bytes(b"x" * 1000)
    server = metrics_server(start_nimb, tmp_path)
    for _ in range(3):
        assert requests.get(server.url_for("/shared/a.txt")).status_code == 200
    assert requests.get(server.url_for("/shared/missing")).status_code == 404
    assert requests.request("PROPFIND", server.url_for("/webdav/"),
                            headers={"Depth": "0"}).status_code == 207

    text = scrape(server)
    shared = 'route="shared",method="GET"'
    assert value(text, f'nimb_http_requests_total{{{shared},status="200"}}') == 3
    assert value(text, f'nimb_http_requests_total{{{shared},status="404"}}') == 1
    assert value(text, 'nimb_http_requests_total{route="webdav",method="PROPFIND",'
                       'status="207"}') == 1
    assert value(text, 'nimb_http_request_duration_seconds_count{route="shared"}') == 4
    assert value(text, 'nimb_http_request_duration_seconds_bucket{route="shared",le="+Inf"}') == 4
    assert value(text, "nimb_http_sent_body_bytes_total") >= 3000
    assert value(text, "nimb_connections_open") >= 1
    assert value(text, 'nimb_build_info{version="1.6",compiler="gcc ' +
                 text.split('compiler="gcc ')[1].split('"')[0] + '"}') == 1
    for name in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                 "process_open_fds", "process_start_time_seconds", "nimb_webdav_locks_held",
                 'nimb_pool_queue_length{pool="blocking"}', "nimb_preview_cache_files",
                 'nimb_work_in_progress{work="upload"}', "nimb_failed_logins_total"):
        assert value(text, name) is not None, name
    assert abs(value(text, "process_start_time_seconds") - time.time()) < 120

    promtool = shutil.which("promtool")
    if promtool is None:
        pytest.skip("promtool is not installed (Debian package prometheus; scripts/setup.sh)")
    checked = subprocess.run([promtool, "check", "metrics"], input=text.encode(),
                             capture_output=True, timeout=60)
    assert checked.returncode == 0 and checked.stdout + checked.stderr == b"", checked


def test_work_in_progress_and_time_outs(start_nimb, tmp_path):
    server = metrics_server(start_nimb, tmp_path, "timeout.header = 1\ntimeout.body = 60\n",
                            {"NIMB_TIMEOUT_SECOND_MS": "100"})
    boundary = "b0undary"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"a.txt\"\r\n\r\nhello")
    tail = f"\r\n--{boundary}--\r\n"
    with socket.create_connection((LOOPBACK, server.port), timeout=10) as upload:
        upload.sendall((f"POST /upload?filepath=%2F HTTP/1.1\r\nHost: x\r\n"
                        f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                        f"Content-Length: {len(head) + len(tail)}\r\n\r\n{head}").encode())
        wait_for_value(server, 'nimb_work_in_progress{work="upload"}', 1)
        upload.sendall(tail.encode())
        assert upload.recv(100).startswith(b"HTTP/1.1 201")
    assert value(wait_for_value(server, 'nimb_work_in_progress{work="upload"}', 0),
                 'nimb_work_in_progress{work="upload"}') == 0

    with socket.create_connection((LOOPBACK, server.port), timeout=10) as silent:
        assert silent.recv(1) == b""  # closed for want of a request head
    # A busy machine may cut a scrape's own connection too: at least ours is counted.
    series = 'nimb_connections_timed_out_total{wait="head"}'
    text = wait_for_value(server, series, lambda found: found is not None and found >= 1)
    assert value(text, series) >= 1


def test_failed_logins_are_counted(start_nimb, tmp_path):
    server = metrics_server(start_nimb, tmp_path, "rule = ::|alice:secret:rwd|bob:pw:r\n")
    requests.post(server.url_for("/session"), data={"user": "alice", "pwd": "wrong"})
    requests.request("PROPFIND", server.url_for("/webdav/"), auth=("alice", "wrong"))
    assert value(scrape(server), "nimb_failed_logins_total") == 2
