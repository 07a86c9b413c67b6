# labels: front net
"""/healthz and /readyz: what they answer, to whom, and the drain before a stop."""

import signal
import time

import pytest
import requests

from api_client import login, wait_for_log


def get(server, path, method="GET"):
    return server.session.request(method, server.url_for(path), timeout=10)


def test_both_answer_ok_without_login_and_are_not_logged(start_nimb, tmp_path):
    logs = tmp_path / "logs"
    server = start_nimb("--rule", "::|alice:secret:rwd", "--log", logs)
    for path in ("/healthz", "/readyz"):
        answer = get(server, path)
        assert (answer.status_code, answer.text) == (200, "ok\n"), path
        assert answer.headers["Cache-Control"] == "no-store"
        head = get(server, path, "HEAD")
        assert (head.status_code, head.content) == (200, b"")
    # A marker record after them: had they been logged, they would come before it.
    login(server, "alice", "secret")
    wait_for_log(server, b"user(alice) login")
    assert b"healthz" not in server.stdout_bytes() and b"readyz" not in server.stdout_bytes()


def test_the_address_filter_holds_for_them(start_nimb):
    server = start_nimb("--allow", "10.0.0.1")
    assert get(server, "/healthz").status_code == 403
    assert get(server, "/readyz").status_code == 403


@pytest.mark.parametrize("breakage, reason", [
    ("reserve", "free space is below the upload reserve"),
    ("removed", "the shared folder is gone"),
])
def test_readiness_fails_with_its_reason(start_nimb, shared_dir, breakage, reason):
    env = {"NIMB_UPLOAD_RESERVE_BYTES": str(1 << 62)} if breakage == "reserve" else None
    server = start_nimb(env=env)
    if breakage == "removed":
        shared_dir.rmdir()
    answer = get(server, "/readyz")
    assert (answer.status_code, answer.text) == (503, f"not ready: {reason}\n")
    assert get(server, "/healthz").status_code == 200


def test_grace_drains_readiness_but_keeps_serving(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_text("a")
    ini = tmp_path / "nimb.ini"
    ini.write_text("shutdown.grace = 2\n")
    server = start_nimb("--file", ini)
    assert get(server, "/readyz").status_code == 200
    stopped_at = time.monotonic()
    server.process.send_signal(signal.SIGTERM)
    deadline = stopped_at + 1.5
    while get(server, "/readyz").status_code != 503:
        assert time.monotonic() < deadline, "readyz still ready after the stop signal"
        time.sleep(0.02)
    assert get(server, "/readyz").text == "not ready: shutting down\n"
    assert get(server, "/shared/a.txt").text == "a"
    assert server.process.wait(10) == 0
    assert time.monotonic() - stopped_at >= 2.0


def test_a_second_stop_signal_ends_the_grace(start_nimb, tmp_path):
    ini = tmp_path / "nimb.ini"
    ini.write_text("shutdown.grace = 60\n")
    server = start_nimb("--file", ini)
    server.process.send_signal(signal.SIGTERM)
    while get(server, "/readyz").status_code != 503:
        time.sleep(0.02)
    server.process.send_signal(signal.SIGTERM)
    assert server.process.wait(10) == 0
