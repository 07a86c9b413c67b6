"""Fixtures shared by the black-box suites: they run the real nimb binary.

- ``nimb_bin``: the binary (env NIMB_BIN, else build/nimb at the top of the tree).
- ``shared_dir``: an empty temporary directory to share.
- ``free_port``: a TCP port that was free on loopback a moment ago.
- ``run_nimb(*args)``: runs nimb to its end (start-up failures, --help, --version).
- ``start_nimb(*args)``: starts a server and waits until it accepts connections;
  ``nimb`` is a server with the defaults on ``shared_dir``.

Every process gets NIMB_VERSION_SERVER pointing at a closed loopback port and a private
HOME (and configuration folder), so nothing leaves the machine and nothing lands in the real home directory. Servers
are stopped by PID on teardown; a sanitizer report in their standard error fails the test.
"""

import os
import signal
import socket
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest
import requests

HERE = Path(__file__).resolve().parent
LOOPBACK = "127.0.0.1"
# A page depends on the codings accepted and on the language asked for (header or cookie).
PAGE_VARY = "Accept-Encoding, Accept-Language, Cookie"
# Generous: a sanitizer build starts several times slower than a release build.
START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
RUN_TIMEOUT = 30.0
POLL_INTERVAL = 0.02
BANNER_END_LABEL = b"- Webdav addresses:  \t"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                   "ALL_PROXY")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "engine: needs the HTTP engine to serve requests, not only start-up")


def nimb_env(home, extra=None):
    """Environment for a nimb process: no proxies, private HOME, local version server."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env["HOME"] = str(home)
    env["XDG_CONFIG_HOME"] = str(home / ".config")
    env["XDG_STATE_HOME"] = str(home / ".local" / "state")
    env["NIMB_VERSION_SERVER"] = f"http://{LOOPBACK}:9"
    env.update(extra or {})
    return env


def find_free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def has_option(args, name):
    return any(a == name or a.startswith(name + "=") for a in args)


def sanitizer_report(text):
    return next((m for m in SANITIZER_MARKERS if m in text), None)


@pytest.fixture(scope="session")
def nimb_bin():
    path = Path(os.environ.get("NIMB_BIN", HERE / ".." / ".." / "build" / "nimb")).resolve()
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"nimb binary not found at {path}: build it or set NIMB_BIN")
    return path


@pytest.fixture
def shared_dir(tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    return share


@pytest.fixture
def free_port():
    return find_free_port()


@pytest.fixture
def nimb_home(tmp_path):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    return home


@dataclass
class RunResult:
    status: int
    stdout: str
    stderr: str


@pytest.fixture
def run_nimb(nimb_bin, nimb_home):
    """Runs nimb with the given arguments until it ends; for runs that must end by themselves."""

    def run(*args, cwd=None, env=None, executable=None, timeout=RUN_TIMEOUT):
        command = [str(executable or nimb_bin), *map(str, args)]
        try:
            done = subprocess.run(command, cwd=cwd, env=nimb_env(nimb_home, env),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            pytest.fail(f"{command} did not end within {timeout}s; stdout: {expired.stdout!r}, "
                        f"stderr: {expired.stderr!r}")
        return RunResult(done.returncode, done.stdout.decode("utf-8", "surrogateescape"),
                         done.stderr.decode("utf-8", "surrogateescape"))

    return run


@dataclass
class NimbServer:
    """A running nimb. Output goes to files, so a chatty server never blocks on a pipe."""

    process: subprocess.Popen
    port: int
    share: Path
    home: Path
    stdout_path: Path
    stderr_path: Path
    session: requests.Session = field(default_factory=requests.Session)

    def __post_init__(self):
        self.session.trust_env = False  # no proxy between the tests and loopback

    @property
    def url(self):
        return f"http://{LOOPBACK}:{self.port}"

    def url_for(self, path):
        return self.url + path

    def stdout_bytes(self):
        return self.stdout_path.read_bytes()

    def stdout(self):
        return self.stdout_bytes().decode("utf-8", "surrogateescape")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "surrogateescape")

    def describe(self):
        return (f"nimb pid {self.process.pid}, status {self.process.poll()}\n"
                f"--- stdout ---\n{self.stdout()}\n--- stderr ---\n{self.stderr()}")

    def wait_for_stdout(self, done, timeout=START_TIMEOUT):
        """Waits until done(stdout bytes) holds, the process ends or the time is up;
        answers the stdout read last."""
        deadline = time.monotonic() + timeout
        while True:
            ended = self.process.poll() is not None
            output = self.stdout_bytes()  # read after the poll: complete once it has ended
            if ended or done(output) or time.monotonic() > deadline:
                return output
            time.sleep(POLL_INTERVAL)

    def wait_until_listening(self, timeout=START_TIMEOUT):
        # The banner comes after the trial listen, so a connection accepted from then on
        # is the real listener's.
        deadline = time.monotonic() + timeout
        self.wait_for_stdout(lambda out: BANNER_END_LABEL in out, timeout)
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                pytest.fail("nimb ended before it listened\n" + self.describe())
            try:
                with socket.create_connection((LOOPBACK, self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(POLL_INTERVAL)
        pytest.fail(f"nimb did not listen on {self.port} within {timeout}s\n" + self.describe())

    def stop(self):
        """Ends the process (SIGTERM, then SIGKILL) and answers its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.session.close()
        return self.process.returncode


@pytest.fixture
def start_nimb(nimb_bin, shared_dir, tmp_path):
    """Starts nimb with ``--path`` and ``--port`` (unless given in args) plus args.

    port= chooses the port (default: a free one); when args carry their own --port, pass the
    same number as port= so that the server's url is right. wait=True waits until the port
    accepts connections; wait=False returns at once (to read the banner, or to watch a
    start-up fail). prefix runs nimb through a command that execs it, e.g.
    ("ip", "netns", "exec", name), so that the PID stays nimb's. preexec_fn runs in the child
    before nimb starts (to lower a resource limit, say).
    """
    servers = []

    def start(*args, share=None, port=None, cwd=None, env=None, wait=True, prefix=(),
              preexec_fn=None):
        args = [str(a) for a in args]
        share = Path(share or shared_dir)
        port = port or find_free_port()
        options = []
        if not has_option(args, "--path"):
            options += ["--path", str(share)]
        if not has_option(args, "--port"):
            options += ["--port", str(port)]
        run_dir = tmp_path / f"nimb-{len(servers)}"
        run_dir.mkdir()
        home = run_dir / "home"
        home.mkdir()
        stdout_path, stderr_path = run_dir / "stdout", run_dir / "stderr"
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            process = subprocess.Popen([*prefix, str(nimb_bin), *options, *args], cwd=cwd,
                                       env=nimb_env(home, env), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, preexec_fn=preexec_fn)
        server = NimbServer(process, port, share, home, stdout_path, stderr_path)
        servers.append(server)
        if wait:
            server.wait_until_listening()
        return server

    yield start

    reports = []
    for server in reversed(servers):
        server.stop()
        found = sanitizer_report(server.stderr())
        if found:
            reports.append(f"{found} in nimb pid {server.process.pid}:\n{server.stderr()}")
    if reports:
        pytest.fail("\n\n".join(reports))


@pytest.fixture
def nimb(start_nimb):
    """A server with the default settings, sharing ``shared_dir``."""
    return start_nimb()
