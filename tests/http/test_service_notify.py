# labels: startup
"""Readiness, reloads, watchdog pings and the stop, as a service manager hears them."""

import signal
import socket
import time

import pytest


@pytest.fixture
def notify_socket(tmp_path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    path = tmp_path / "notify"
    listener.bind(str(path))
    listener.settimeout(10)
    yield listener, path
    listener.close()


def next_message(listener, wanted):
    """Reads messages until one holds `wanted`; answers it."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        message = listener.recv(4096).decode()
        if wanted in message:
            return message
    pytest.fail(f"no {wanted!r} from the server")


def test_ready_watchdog_reload_and_stop(start_nimb, notify_socket, tmp_path):
    listener, path = notify_socket
    ini = tmp_path / "nimb.ini"
    ini.write_text("html.title = T\n")
    server = start_nimb("--file", ini, env={"NOTIFY_SOCKET": str(path),
                                            "WATCHDOG_USEC": "400000"})
    assert "READY=1" in next_message(listener, "READY=1")
    next_message(listener, "WATCHDOG=1")
    next_message(listener, "WATCHDOG=1")

    server.process.send_signal(signal.SIGHUP)
    next_message(listener, "RELOADING=1")
    next_message(listener, "READY=1")

    server.process.send_signal(signal.SIGTERM)
    next_message(listener, "STOPPING=1")
    assert server.process.wait(10) == 0

