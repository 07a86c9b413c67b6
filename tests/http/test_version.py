# labels: version
"""The version check asks the local stand-in server, never anything outside loopback."""

import http.server
import threading
import time

import pytest


class VersionStub(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        VersionStub.seen.append((time.monotonic(), self.command, self.path,
                                 sorted(k.lower() for k in self.headers.keys())))
        body = b"1.9"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def stub():
    VersionStub.seen = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), VersionStub)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def test_first_check_three_seconds_after_start(start_nimb, stub):
    started = time.monotonic()
    start_nimb(env={"NIMB_VERSION_SERVER": f"http://127.0.0.1:{stub.server_port}"})
    deadline = started + 15
    while not VersionStub.seen and time.monotonic() < deadline:
        time.sleep(0.05)
    assert VersionStub.seen, "no version request within 15 s"
    when, method, path, headers = VersionStub.seen[0]
    assert (method, path) == ("GET", "/zelk/api/curver")
    assert headers == ["host"]
    assert when - started >= 2.9
