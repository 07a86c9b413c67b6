#!/usr/bin/python3
"""Tries nimb as an attacker and an unlucky user would, and says per check what held.

Usage:
    bench/attack.py                        # full run of build/nimb (about 6 minutes)
    bench/attack.py --quick                # shorter waits and smaller files (about 2.5 minutes)
    bench/attack.py --bin PATH             # another binary
    bench/attack.py --asan-bin build-asan/nimb   # also the SIGTERM check on a sanitizer build
    bench/attack.py --only 1,6             # a subset of the checks, by number

Checks: 1 aborted downloads, 2 stalled clients and idle connections, 3 slow headers,
4 slow zip readers, 5 SIGTERM under load, 6 disk full (root: mounts a 20 MiB tmpfs),
7 kill -9 during an upload, 8 mixed load, 9 cross-origin writes, 10 WebDAV password
guessing, 11 lock ownership, 12 WebDAV through links (and long copies). Each prints one
line per verdict, HELD / FAILED / SKIPPED with what was measured, and all of them again
at the end.
Exit status 1 when any verdict is FAILED (or a check could not run: ERROR), else 0.

Every server runs on a free 127.0.0.1 port over a share in one temporary folder (removed
at the end), with NIMB_VERSION_SERVER at a closed loopback port and a private HOME and
XDG_CONFIG_HOME, and is stopped by its PID. Nothing is contacted outside 127.0.0.0/8.
Not part of the tests; see bench/README.md.
"""
import argparse
import base64
import collections
import concurrent.futures
import contextlib
import datetime
import itertools
import os
import random
import resource
import selectors
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from dataclasses import dataclass, field
from pathlib import Path

import requests

LOOPBACK = "127.0.0.1"
REPO = Path(__file__).resolve().parent.parent
BANNER_END_LABEL = b"- Webdav addresses:  \t"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                   "ALL_PROXY")
START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
PROMPT_SECONDS = 1.0  # a normal client must be answered within this
BOUNDARY = "nimbattackboundary"
MIB = 1024 * 1024
ALL_CHECKS = tuple(range(1, 13))


@dataclass
class Plan:
    """Sizes and durations of one run."""
    quick: bool
    big_file_mib: int
    zip_folder_mib: int
    stall_cap: float
    trickle_every: float
    idle_connections: int
    slowloris_seconds: float
    sigterm_rounds: int
    mixed_seconds: float
    mixed_clients: int

    @classmethod
    def make(cls, quick):
        return cls(quick=quick, big_file_mib=64, zip_folder_mib=96 if quick else 320,
                   stall_cap=40.0 if quick else 150.0, trickle_every=10.0,
                   idle_connections=300, slowloris_seconds=8.0 if quick else 20.0,
                   sigterm_rounds=5 if quick else 20, mixed_seconds=10.0 if quick else 60.0,
                   mixed_clients=200)


# ---------------------------------------------------------------------------- verdicts

class Verdicts:
    """Collects one line per verdict and prints it at once."""

    def __init__(self):
        self.lines = []

    def add(self, check, name, outcome, figure):
        line = f"[{check}] {name}: {outcome} - {figure}"
        self.lines.append((outcome, line))
        print(line, flush=True)

    def held(self, check, name, ok, figure):
        self.add(check, name, "HELD" if ok else "FAILED", figure)

    def any_bad(self):
        return any(outcome in ("FAILED", "ERROR") for outcome, _ in self.lines)


def note(text):
    print(f"    {text}", flush=True)


# ---------------------------------------------------------------------------- servers

def find_free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def status_text(code):
    if code is None:
        return "still running"
    if code < 0:
        try:
            return f"{code} ({signal.Signals(-code).name})"
        except ValueError:
            return str(code)
    return str(code)


class Server:
    """One nimb process over a share, with its output in files of its own folder."""

    def __init__(self, binary, share, run_dir, extra_args=()):
        self.binary = Path(binary)
        self.share = Path(share)
        self.run_dir = Path(run_dir)
        self.extra_args = list(extra_args)
        self.port = find_free_port()
        self.process = None

    @property
    def pid(self):
        return self.process.pid

    def url(self, path):
        return f"http://{LOOPBACK}:{self.port}{path}"

    def environment(self):
        home = self.run_dir / "home"
        home.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        env["HOME"] = str(home)
        env["XDG_CONFIG_HOME"] = str(home / ".config")
        env["NIMB_VERSION_SERVER"] = f"http://{LOOPBACK}:9"
        return env

    def start(self):
        self.run_dir.mkdir(parents=True, exist_ok=True)
        rule = () if "--rule" in self.extra_args else ("--rule", "::rwd")
        command = [str(self.binary), "--path", str(self.share), "--port", str(self.port),
                   *rule, *self.extra_args]
        with open(self.run_dir / "stdout", "wb") as out, open(self.run_dir / "stderr", "wb") as err:
            self.process = subprocess.Popen(command, env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        STARTED.append(self)
        self.wait_until_listening()
        return self

    def wait_until_listening(self):
        # The banner comes after the trial listen: a connection accepted from then on is
        # the real listener's.
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"nimb ended at start with status {self.process.returncode}: "
                                   f"{self.stderr()[-500:]}")
            if BANNER_END_LABEL in (self.run_dir / "stdout").read_bytes():
                try:
                    with socket.create_connection((LOOPBACK, self.port), timeout=0.5):
                        return
                except OSError:
                    pass
            time.sleep(0.02)
        raise RuntimeError(f"nimb did not listen on {self.port} within {START_TIMEOUT:.0f} s")

    def alive(self):
        return self.process.poll() is None

    def stderr(self):
        return (self.run_dir / "stderr").read_bytes().decode("utf-8", "replace")

    def sanitizer_report(self):
        return next((m for m in SANITIZER_MARKERS if m in self.stderr()), None)

    def terminate(self, timeout=STOP_TIMEOUT):
        """SIGTERM; answers the exit status, or None when it did not end in time (then it
        is killed)."""
        if self.process.poll() is not None:
            return self.process.returncode
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


STARTED = []  # every server of the run, so that none outlives it


@contextlib.contextmanager
def running(ctx, label, share, binary=None, extra_args=()):
    """A started server that is stopped by its PID when the block ends; an unexpected
    stop status is noted."""
    ctx.server_count += 1
    server = Server(binary or ctx.binary, share, ctx.root / "runs" / f"{ctx.server_count}-{label}",
                    extra_args)
    server.start()
    try:
        yield server
    finally:
        was_running = server.alive()
        code = server.terminate()
        if was_running and code != 0:
            ending = status_text(code) if code is not None else "none: it hung and was killed"
            note(f"(server stopped with status {ending})")


# ---------------------------------------------------------------------------- clients

def new_session():
    session = requests.Session()
    session.trust_env = False  # never a proxy between us and loopback
    return session


def timed_get(url, timeout=10.0):
    """(status or None, seconds, error text) of one GET by a new client."""
    started = time.monotonic()
    try:
        with new_session() as session:
            response = session.get(url, timeout=timeout)
            _ = response.content
        return response.status_code, time.monotonic() - started, ""
    except requests.RequestException as error:
        return None, time.monotonic() - started, type(error).__name__


def describe_probe(status, seconds, error):
    if status is None:
        return f"no answer ({error}) after {seconds:.1f} s"
    return f"{status} in {seconds * 1000:.0f} ms"


def probe_ok(status, seconds):
    return status == 200 and seconds <= PROMPT_SECONDS


def connect(port, timeout=10.0, receive_buffer=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(timeout)
    sock.connect((LOOPBACK, port))
    return sock


def close_with_reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def get_head(path, port):
    return f"GET {path} HTTP/1.1\r\nHost: {LOOPBACK}:{port}\r\n\r\n".encode()


def multipart_upload(port, folder, filename, size):
    """The bytes before and after the file's content of a POST /upload of size bytes."""
    form_head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n"
                 f"{folder}\r\n--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
                 f"filename=\"{filename}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                 ).encode()
    form_tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    length = len(form_head) + size + len(form_tail)
    request_head = (f"POST /upload HTTP/1.1\r\nHost: {LOOPBACK}:{port}\r\n"
                    f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                    f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode()
    return request_head + form_head, form_tail


class RawUpload:
    """A POST /upload over a plain socket: a thread sends, the caller reads the answer, so
    that an answer that comes before the body is done is seen, not lost in a reset."""

    def __init__(self, port, folder, filename, size, block, send_limit=None):
        self.sock = connect(port, timeout=60)
        self.prefix, self.suffix = multipart_upload(port, folder, filename, size)
        self.size = size
        self.block = block
        self.send_limit = size if send_limit is None else send_limit
        self.sent = 0  # file bytes
        self.send_error = ""
        self.sender = threading.Thread(target=self.send_all, daemon=True)
        self.sender.start()

    def send_all(self):
        try:
            self.sock.sendall(self.prefix)
            while self.sent < self.send_limit:
                piece = self.block[:min(len(self.block), self.send_limit - self.sent)]
                self.sock.sendall(piece)
                self.sent += len(piece)
            if self.sent == self.size:
                self.sock.sendall(self.suffix)
        except OSError as error:
            self.send_error = type(error).__name__

    def answer(self, timeout):
        """The status of the answer (None if none came) and an error text."""
        self.sock.settimeout(timeout)
        data = b""
        try:
            while b"\r\n" not in data:
                piece = self.sock.recv(4096)
                if not piece:
                    break
                data += piece
        except OSError as error:
            return None, type(error).__name__
        if not data.startswith(b"HTTP/1.1 "):
            return None, "closed without an answer"
        return int(data.split()[1]), ""

    def close(self):
        with contextlib.suppress(OSError):
            self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.sender.join(10)


def raise_open_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def visible_entries(folder):
    """Every name in folder, hidden ones included, with its size."""
    return {p.name: p.stat().st_size for p in Path(folder).iterdir()}


def describe_entries(entries):
    if not entries:
        return "none"
    return ", ".join(f"{name} ({size / MIB:.1f} MiB)" for name, size in sorted(entries.items()))


# ---------------------------------------------------------------------------- fixture

@dataclass
class Context:
    binary: Path
    asan_binary: Path | None
    plan: Plan
    root: Path
    verdicts: Verdicts
    fixture: Path | None = None  # the share of the checks that change nothing
    server_count: int = 0
    random_block: bytes = field(default_factory=lambda: os.urandom(MIB))


def write_random_file(path, size):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = os.urandom(min(left, 4 * MIB))
            out.write(piece)
            left -= len(piece)


def make_fixture(ctx):
    """The read-only share: a big file, a folder of 10,000 small files and a folder of
    random data to zip."""
    share = ctx.root / "fixture"
    share.mkdir()
    (share / "small.txt").write_text("small\n")
    with open(share / "big.bin", "wb") as out:
        for _ in range(ctx.plan.big_file_mib):
            out.write(ctx.random_block)
    many = share / "many"
    many.mkdir()
    for i in range(1, 10_001):
        (many / f"file-{i:05d}.txt").write_text(f"entry {i}\n")
    zipped = share / "zipme"
    zipped.mkdir()
    part = 8 * MIB
    for i in range(ctx.plan.zip_folder_mib * MIB // part):
        write_random_file(zipped / f"part-{i:03d}.bin", part)
    ctx.fixture = share


def fresh_share(ctx, name):
    share = ctx.root / "shares" / name
    share.mkdir(parents=True)
    return share


# ---------------------------------------------------------------------------- 1

def aborted_download(port, reset):
    """Starts a download of the big file and cuts it off after the first bytes; answers
    whether it had begun with a 200."""
    try:
        sock = connect(port)
    except OSError:
        return False
    try:
        sock.sendall(get_head("/shared/big.bin", port))
        first = sock.recv(65536)
        if reset:
            close_with_reset(sock)
        return first.startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        sock.close()


def check_aborted_downloads(ctx):
    count = 50
    with running(ctx, "aborted", ctx.fixture) as server:
        with concurrent.futures.ThreadPoolExecutor(10) as pool:
            outcomes = list(pool.map(lambda i: aborted_download(server.port, reset=i % 2 == 1),
                                     range(count)))
        time.sleep(1)  # the server's next writes meet the closed sockets
        status, seconds, error = timed_get(server.url("/files?filepath=/"), timeout=5)
        code = server.process.poll()
        answered = sum(outcomes)
        started = f"{answered} of {count} downloads began with a 200 (half closed, half reset)"
        if code is not None:
            ctx.verdicts.held(1, "aborted downloads", False,
                              f"{started}; the server died, exit status {status_text(code)}")
            return
        ctx.verdicts.held(1, "aborted downloads", status == 200,
                          f"{started}; server alive; GET /files "
                          f"{describe_probe(status, seconds, error)}")


# ---------------------------------------------------------------------------- 2

@dataclass
class StalledClient:
    name: str
    sock: socket.socket
    trickle: bytes = b""  # sent one byte at a time
    closed_after: float | None = None
    answer: str = ""


def watch_until_closed(clients, cap, trickle_every):
    """Waits until the server has closed every client or cap seconds have passed; sends
    trickle bytes on schedule; notes when each was closed and what it was answered."""
    selector = selectors.DefaultSelector()
    for client in clients:
        client.sock.setblocking(False)
        selector.register(client.sock, selectors.EVENT_READ, client)
    started = time.monotonic()
    next_trickle = started

    def closed(client):
        client.closed_after = time.monotonic() - started
        selector.unregister(client.sock)
        client.sock.close()

    while any(c.closed_after is None for c in clients):
        now = time.monotonic()
        if now - started >= cap:
            break
        if now >= next_trickle:
            for client in clients:
                if client.trickle and client.closed_after is None:
                    try:
                        client.sock.send(client.trickle[:1])
                        client.trickle = client.trickle[1:]
                    except OSError:
                        closed(client)
            next_trickle += trickle_every
        wait = max(0.01, min(next_trickle, started + cap) - time.monotonic())
        for key, _ in selector.select(timeout=min(wait, 0.5)):
            client = key.data
            try:
                data = client.sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                closed(client)
                continue
            if not data:
                closed(client)
            elif not client.answer:
                client.answer = data.split(b"\r\n", 1)[0].decode("latin-1")
    elapsed = time.monotonic() - started
    for client in clients:
        if client.closed_after is None:
            selector.unregister(client.sock)
            client.sock.close()
    selector.close()
    return elapsed


def check_idle_crowd(ctx, server):
    crowd = []
    try:
        for _ in range(ctx.plan.idle_connections):
            crowd.append(connect(server.port, timeout=5))
        time.sleep(0.5)
        status, seconds, error = timed_get(server.url("/files?filepath=/"), timeout=10)
    finally:
        for sock in crowd:
            sock.close()
    ctx.verdicts.held(2, f"{ctx.plan.idle_connections} idle connections",
                      probe_ok(status, seconds),
                      f"{len(crowd)} open and silent; a new client's GET /files "
                      f"{describe_probe(status, seconds, error)}")


def check_stalled_clients(ctx):
    plan = ctx.plan
    with running(ctx, "stalled", ctx.fixture) as server:
        check_idle_crowd(ctx, server)
        port = server.port
        upload_prefix = (f"POST /upload HTTP/1.1\r\nHost: {LOOPBACK}:{port}\r\n"
                         f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                         "Content-Length: 1000\r\n\r\n").encode()
        slow_head = b"GET /files?filepath=/ HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 64
        clients = [
            StalledClient("sends nothing", connect(port)),
            StalledClient("half a request head", connect(port)),
            StalledClient("stalled upload body (Content-Length 1000, 10 bytes sent)",
                          connect(port)),
            StalledClient(f"one head byte every {plan.trickle_every:.0f} s", connect(port),
                          trickle=slow_head),
        ]
        clients[1].sock.sendall(b"GET /files?filepath=/ HTTP/1.1\r\nHost: x\r\n")
        clients[2].sock.sendall(upload_prefix + f"--{BOUNDARY}\r\n".encode()[:10])
        waited = watch_until_closed(clients, plan.stall_cap, plan.trickle_every)
        for client in clients:
            if client.closed_after is None:
                ctx.verdicts.held(2, f"stalled client, {client.name}", False,
                                  f"still open after {waited:.0f} s")
            else:
                answered = f", answered '{client.answer}'" if client.answer else ", no answer"
                ctx.verdicts.held(2, f"stalled client, {client.name}", True,
                                  f"closed by the server after {client.closed_after:.1f} s"
                                  f"{answered}")
        if not server.alive():
            ctx.verdicts.held(2, "stalled clients", False,
                              f"the server died, exit status {status_text(server.process.poll())}")


# ---------------------------------------------------------------------------- 3

def check_slow_headers(ctx):
    count = 200
    seconds = ctx.plan.slowloris_seconds
    with running(ctx, "slowloris", ctx.fixture) as server:
        port = server.port
        dribblers = []
        for _ in range(count):
            sock = connect(port, timeout=5)
            sock.sendall(b"GET /files?filepath=/ HTTP/1.1\r\nHost: x\r\n")
            sock.setblocking(False)
            dribblers.append(sock)
        closed = set()
        probes = []
        started = time.monotonic()
        next_probe = started
        next_byte = started
        header_bytes = (b"X-Dribble-%d: " % i for i in itertools.count())
        pending = b""
        while time.monotonic() - started < seconds:
            now = time.monotonic()
            if now >= next_byte:
                if not pending:
                    pending = next(header_bytes) + b"x\r\n"
                byte, pending = pending[:1], pending[1:]
                for index, sock in enumerate(dribblers):
                    if index in closed:
                        continue
                    try:
                        sock.send(byte)
                    except BlockingIOError:
                        pass
                    except OSError:
                        closed.add(index)
                next_byte += 1.0
            if now >= next_probe:
                probes.append(timed_get(server.url("/files?filepath=/"), timeout=5))
                next_probe += 0.5
            time.sleep(0.05)
        for index, sock in enumerate(dribblers):
            with contextlib.suppress(OSError):
                if index not in closed and sock.recv(1) == b"":
                    closed.add(index)
            sock.close()
        slow = [p for p in probes if not probe_ok(p[0], p[1])]
        times = [p[1] * 1000 for p in probes]
        ctx.verdicts.held(3, f"slow headers ({count} connections, {seconds:.0f} s)",
                          not slow and server.alive(),
                          f"{len(probes) - len(slow)} of {len(probes)} GET /files answered 200 "
                          f"within 1 s (median {statistics.median(times):.0f} ms, max "
                          f"{max(times):.0f} ms); the server closed {len(closed)} of the "
                          f"{count} slow connections")


# ---------------------------------------------------------------------------- 4

def probe_together(server, paths, timeout=5.0):
    """One GET by a new client of each path, all at once: path -> (status, seconds, error)."""
    with concurrent.futures.ThreadPoolExecutor(len(paths)) as pool:
        results = pool.map(lambda p: timed_get(server.url(p), timeout=timeout), paths)
        return dict(zip(paths, results))


def check_slow_zip_readers(ctx):
    cores = len(os.sched_getaffinity(0))
    readers_count = 2 * cores + 2
    listings = ["/files?filepath=/", "/files?filepath=/many"]
    # Not judged: a file served without the blocking pool, to tell where a stall is.
    control = "/shared/small.txt"
    rounds = 3
    with running(ctx, "zipreaders", ctx.fixture) as server:
        readers = []
        try:
            for _ in range(readers_count):
                sock = connect(server.port, receive_buffer=16 * 1024)
                sock.sendall(get_head("/downloaddir/zipme.zip", server.port))
                readers.append(sock)
            time.sleep(3)  # the archives fill the socket buffers and their queues
            window = 3.0
            cpu_start = server.cpu_seconds()
            time.sleep(window)
            idle_cpu = server.cpu_seconds() - cpu_start
            probes = {path: [] for path in listings + [control]}
            for _ in range(rounds):
                for path, result in probe_together(server, listings + [control]).items():
                    probes[path].append(result)
                time.sleep(0.5)
        finally:
            for sock in readers:
                sock.close()
        figures = []
        ok = server.alive()
        for path, results in probes.items():
            answered = [p for p in results if probe_ok(p[0], p[1])]
            if path in listings:
                ok = ok and len(answered) == len(results)
            worst = max(results, key=lambda p: p[1])
            figures.append(f"GET {path}{' (not judged)' if path == control else ''}: "
                           f"{len(answered)} of {len(results)} within 1 s (slowest "
                           f"{describe_probe(*worst)})")
        ctx.verdicts.held(4, f"slow zip readers ({readers_count} on {cores} cores)", ok,
                          "; ".join(figures) + f"; server CPU {idle_cpu:.2f} s over "
                          f"{window:.0f} s while they read nothing")


# ---------------------------------------------------------------------------- 5

def slow_reader(port, path, stop, receive_buffer=32 * 1024):
    """Fetches path and reads 4 KiB every 50 ms until the server ends or stop is set."""
    try:
        sock = connect(port, timeout=2, receive_buffer=receive_buffer)
    except OSError:
        return
    with sock:
        try:
            sock.sendall(get_head(path, port))
            while not stop.is_set():
                try:
                    if not sock.recv(4096):
                        return
                except socket.timeout:
                    continue
                time.sleep(0.05)
        except OSError:
            return


def sigterm_round(ctx, binary, label):
    """One server under load, then SIGTERM: its exit status (None if it hung) and a
    sanitizer report if any."""
    stop = threading.Event()
    with running(ctx, label, ctx.fixture, binary=binary) as server:
        paths = ["/files?filepath=/many"] * 40 + ["/downloaddir/zipme.zip"] * 3
        readers = [threading.Thread(target=slow_reader, args=(server.port, p, stop), daemon=True)
                   for p in paths]
        for reader in readers:
            reader.start()
        time.sleep(1.5)  # every request is in flight, the listings half sent
        code = server.terminate()
        stop.set()
        for reader in readers:
            reader.join(10)
        return code, server.sanitizer_report()


def check_sigterm(ctx, binary, name, sanitizer):
    rounds = ctx.plan.sigterm_rounds
    codes = []
    reports = []
    for index in range(rounds):
        code, report = sigterm_round(ctx, binary, f"sigterm-{index}")
        codes.append(code)
        if report:
            reports.append(report)
    clean = codes.count(0)
    others = collections.Counter(
        f"hung, killed after {STOP_TIMEOUT:.0f} s" if c is None else status_text(c)
        for c in codes if c != 0)
    figure = f"{clean} of {rounds} exited 0"
    if others:
        figure += "; others: " + ", ".join(f"{what} x{count}" for what, count in others.items())
    if sanitizer:
        figure += (f"; sanitizer reports in {len(reports)} runs ({', '.join(sorted(set(reports)))})"
                   if reports else "; no sanitizer report")
    ctx.verdicts.held(5, name, clean == rounds and not reports, figure)


def check_sigterm_all(ctx):
    check_sigterm(ctx, ctx.binary, "SIGTERM under load", sanitizer=False)
    if ctx.asan_binary:
        check_sigterm(ctx, ctx.asan_binary, "SIGTERM under load, sanitizer build",
                      sanitizer=True)


# ---------------------------------------------------------------------------- 6

MOUNTS = []  # mounted by this run, so that none outlives it


@contextlib.contextmanager
def small_tmpfs(folder, size="20m"):
    """A tmpfs of the given size mounted on folder; yields the mount's error text instead
    when it cannot be mounted."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        yield done.stderr.strip() or f"mount exited {done.returncode}"
        return
    MOUNTS.append(folder)
    try:
        yield None
    finally:
        subprocess.run(["umount", str(folder)], capture_output=True)
        if subprocess.run(["mountpoint", "-q", str(folder)]).returncode == 0:
            subprocess.run(["umount", "-l", str(folder)], capture_output=True)
        MOUNTS.remove(folder)


def upload_and_answer(ctx, server, name, size):
    upload = RawUpload(server.port, "/", name, size, ctx.random_block)
    try:
        status, error = upload.answer(timeout=60)
    finally:
        upload.close()
    return status, error


def free_mib(folder):
    stat = os.statvfs(folder)
    return stat.f_bavail * stat.f_frsize / MIB


def check_disk_full(ctx):
    share = fresh_share(ctx, "tiny")
    with small_tmpfs(share) as mount_error:
        if mount_error:
            ctx.verdicts.add(6, "disk full", "SKIPPED",
                             f"cannot mount a 20 MiB tmpfs: {mount_error}")
            return
        with running(ctx, "diskfull", share) as server:
            steps = []
            ok = True
            empty_mib = free_mib(share)
            for name, size, fits in (("too-big.bin", 30 * MIB, False),
                                     ("fits.bin", 8 * MIB, True),
                                     ("no-room-left.bin", 16 * MIB, False)):
                status, error = upload_and_answer(ctx, server, name, size)
                refused = status is not None and status >= 400
                ok = ok and (status == 201 if fits else refused)
                shown = str(status) if status is not None else f"no answer ({error})"
                steps.append(f"{size // MIB} MiB -> {shown}")
            time.sleep(0.5)
            entries = visible_entries(share)
            fits_intact = (share / "fits.bin").exists() and (
                (share / "fits.bin").read_bytes() == (ctx.random_block * 8)[:8 * MIB])
            leftovers = {n: s for n, s in entries.items() if n != "fits.bin"}
            # An unnamed temporary the server still holds would use space nobody sees.
            space_back = free_mib(share) >= empty_mib - 8 - 0.5
            status, seconds, error = timed_get(server.url("/files?filepath=/"), timeout=5)
            ok = (ok and fits_intact and not leftovers and space_back and status == 200
                  and server.alive())
            ctx.verdicts.held(6, "disk full (20 MiB tmpfs)", ok,
                              f"uploads {', '.join(steps)}; fits.bin "
                              f"{'intact' if fits_intact else 'missing or wrong'}; leftover "
                              f"entries: {describe_entries(leftovers)}; free "
                              f"{free_mib(share):.1f} of {empty_mib:.1f} MiB after; GET /files "
                              f"{describe_probe(status, seconds, error)}")


# ---------------------------------------------------------------------------- 7

def upload_temporaries(pid, share):
    """The files the server holds open in share (its upload temporaries) with their sizes."""
    found = {}
    fd_dir = Path(f"/proc/{pid}/fd")
    for fd in fd_dir.iterdir():
        with contextlib.suppress(OSError):
            target = os.readlink(fd)
            if target.startswith(str(share) + "/"):
                found[target[len(str(share)) + 1:]] = os.stat(fd).st_size
    return found


def check_kill_during_upload(ctx):
    share = fresh_share(ctx, "killed")
    declared = 256 * MIB
    sent_before_kill = 64 * MIB
    with running(ctx, "kill9", share) as server:
        upload = RawUpload(server.port, "/", "victim.bin", declared, ctx.random_block,
                           send_limit=sent_before_kill)
        try:
            deadline = time.monotonic() + 30
            held = {}
            while time.monotonic() < deadline:
                held = upload_temporaries(server.pid, share)
                if upload.sent >= sent_before_kill and sum(held.values()) >= sent_before_kill:
                    break
                time.sleep(0.05)
            server.kill()
            code = server.process.returncode
        finally:
            upload.close()
    entries = visible_entries(share)
    final = "victim.bin" in entries
    held_text = ", ".join(f"{t} ({s / MIB:.0f} MiB)" for t, s in held.items()) or "none seen"
    ctx.verdicts.held(7, "kill -9 during an upload", not final,
                      f"killed (status {status_text(code)}) after {upload.sent // MIB} of "
                      f"{declared // MIB} MiB sent; the server held {held_text}; final name "
                      f"{'PRESENT' if final else 'absent'}; leftover entries: "
                      f"{describe_entries(entries)}")


# ---------------------------------------------------------------------------- 8

@dataclass
class MixedTally:
    lock: threading.Lock = field(default_factory=threading.Lock)
    done: dict = field(default_factory=dict)        # op -> count
    unexpected: dict = field(default_factory=dict)  # (op, what) -> count

    def record(self, op, problem):
        with self.lock:
            self.done[op] = self.done.get(op, 0) + 1
            if problem:
                key = (op, problem)
                self.unexpected[key] = self.unexpected.get(key, 0) + 1


def make_mixed_share(ctx):
    share = fresh_share(ctx, "mixed")
    mix = share / "mix"
    (mix / "zipme").mkdir(parents=True)
    for i in range(20):
        (mix / f"f-{i:02d}.bin").write_bytes(ctx.random_block[: 256 * 1024])
    for i in range(100):
        (mix / f"note-{i:03d}.txt").write_text(f"note {i}\n" * 50)
    for i in range(10):
        (mix / "zipme" / f"text-{i}.txt").write_text(f"line {i}\n" * 20000)
        (mix / "zipme" / f"data-{i}.bin").write_bytes(ctx.random_block[: 64 * 1024])
    (share / "up").mkdir()
    (share / "dirs").mkdir()
    return share


class MixedClient:
    """One user doing a random mix of everything, expecting what a healthy server answers."""

    OPS = (("listing", 25), ("download", 18), ("ranged download", 12), ("upload", 12),
           ("new folder", 8), ("rename", 8), ("delete", 8), ("zip", 5),
           ("zip of a changing folder", 4))

    def __init__(self, server, number, tally, block):
        self.server = server
        self.number = number
        self.tally = tally
        self.block = block  # the content of uploads and, in part, of the shared files
        self.session = new_session()
        self.random = random.Random(number)
        self.serial = 0
        self.files = []  # this client's uploads under /up
        self.folders = []

    def next_name(self):
        self.serial += 1
        return f"c{self.number:03d}-{self.serial}"

    def pick(self):
        op = self.random.choices([op for op, _ in self.OPS], [w for _, w in self.OPS])[0]
        if op == "rename" and not self.files or op == "delete" and not (self.files
                                                                         or self.folders):
            return "upload"  # nothing of our own to change yet
        return op

    def run(self, deadline):
        with self.session:
            while time.monotonic() < deadline:
                op = self.pick()
                try:
                    problem = getattr(self, "do_" + op.replace(" ", "_"))()
                except requests.Timeout:
                    problem = "timeout"
                except requests.RequestException as error:
                    problem = f"connection error ({type(error).__name__})"
                self.tally.record(op, problem)

    @staticmethod
    def status_problem(response, wanted):
        if response.status_code == wanted:
            return None
        if response.status_code >= 500:
            return f"5xx ({response.status_code})"
        return f"status {response.status_code}"

    def get(self, path, **kwargs):
        return self.session.get(self.server.url(path), timeout=30, **kwargs)

    def form(self, method, path, **fields):
        files = {name: (None, value) for name, value in fields.items()}
        return self.session.request(method, self.server.url(path), files=files, timeout=30)

    def do_listing(self):
        folder = self.random.choice(("/mix", "/up", "/dirs"))
        return self.status_problem(self.get(f"/files?filepath={folder}"), 200)

    def do_download(self):
        response = self.get(f"/shared/mix/f-{self.random.randrange(20):02d}.bin")
        problem = self.status_problem(response, 200)
        if not problem and len(response.content) != 256 * 1024:
            problem = "short body"
        return problem

    def do_ranged_download(self):
        start = self.random.randrange(200 * 1024)
        response = self.get(f"/shared/mix/f-{self.random.randrange(20):02d}.bin",
                            headers={"Range": f"bytes={start}-{start + 4999}"})
        problem = self.status_problem(response, 206)
        if not problem and response.content != self.block[start:start + 5000]:
            problem = "wrong range body"
        return problem

    def do_upload(self):
        name = self.next_name() + ".bin"
        files = [("folder", (None, "/up")), ("file", (name, self.block[:64 * 1024]))]
        response = self.session.post(self.server.url("/upload"), files=files, timeout=30)
        problem = self.status_problem(response, 201)
        if not problem:
            self.files.append(name)
        return problem

    def do_new_folder(self):
        path = f"/dirs/{self.next_name()}/sub"
        problem = self.status_problem(self.form("POST", "/newdir", filepath=path), 201)
        if not problem:
            self.folders.append(path.rsplit("/", 1)[0])
        return problem

    def do_rename(self):
        old = self.files.pop(self.random.randrange(len(self.files)))
        new = self.next_name() + ".renamed"
        problem = self.status_problem(self.form("POST", "/rename", old=f"/up/{old}", new=new),
                                      201)
        self.files.append(old if problem else new)
        return problem

    def do_delete(self):
        if self.folders and (not self.files or self.random.random() < 0.3):
            path = self.folders.pop()
        else:
            path = "/up/" + self.files.pop(self.random.randrange(len(self.files)))
        return self.status_problem(self.form("DELETE", "/rmfiles", filepath=path), 204)

    def fetch_zip(self, folder):
        response = self.get(f"/downloaddir/{folder}.zip")
        problem = self.status_problem(response, 200)
        if not problem and b"PK\x05\x06" not in response.content[-65536:]:
            problem = "archive without its end record"
        return problem

    def do_zip(self):
        return self.fetch_zip("mix/zipme")

    def do_zip_of_a_changing_folder(self):
        return self.fetch_zip("up")


def check_mixed_load(ctx):
    plan = ctx.plan
    share = make_mixed_share(ctx)
    tally = MixedTally()
    with running(ctx, "mixed", share) as server:
        deadline = time.monotonic() + plan.mixed_seconds
        clients = [MixedClient(server, n, tally, ctx.random_block)
                   for n in range(plan.mixed_clients)]
        threads = [threading.Thread(target=c.run, args=(deadline,), daemon=True) for c in clients]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(max(1.0, deadline + 90 - time.monotonic()))
        stuck = sum(t.is_alive() for t in threads)
        status, seconds, error = timed_get(server.url("/files?filepath=/"), timeout=10)
        alive = server.alive()
    total = sum(tally.done.values())
    bad = sum(tally.unexpected.values())
    per_op = ", ".join(f"{op} {tally.done.get(op, 0)}" for op, _ in MixedClient.OPS)
    figure = (f"{total} requests by {plan.mixed_clients} clients in {plan.mixed_seconds:.0f} s "
              f"({per_op}); {bad} unexpected")
    if bad:
        figure += ": " + ", ".join(f"{op}: {what} x{count}" for (op, what), count
                                   in sorted(tally.unexpected.items(), key=lambda i: -i[1]))
    if stuck:
        figure += f"; {stuck} clients still waiting 90 s after the end"
    figure += f"; afterwards GET /files {describe_probe(status, seconds, error)}"
    if not alive:
        figure += "; the server died"
    ctx.verdicts.held(8, "mixed load", bad == 0 and not stuck and alive and status == 200,
                      figure)



# ---------------------------------------------------------------------------- accounts

ACCOUNT_RULES = ("--rule", "::r|alice:a:rw|bob:b:rw")  # the guest may only read
LOCK_BODY = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
             '</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>')


def check_cross_origin_writes(ctx):
    """A browser page on another port of this host posts with the user's cookie."""
    share = fresh_share(ctx, "origin")
    with running(ctx, "origin", share, extra_args=ACCOUNT_RULES) as server:
        session = new_session()
        own = {"Origin": server.url("")}
        login = session.post(server.url("/session"), headers=own,
                             data={"user": "alice", "pwd": "a"}, timeout=10)
        other = f"http://{LOOPBACK}:{server.port + 1}"
        tries = {"Origin of another port": {"Origin": other},
                 "Sec-Fetch-Site cross-site": {"Sec-Fetch-Site": "cross-site"},
                 "Origin null": {"Origin": "null"}}
        refused = []
        for label, headers in tries.items():
            answer = session.post(server.url("/newdir"), headers=headers,
                                  files={"filepath": (None, f"/{label}")}, timeout=10)
            refused.append(answer.status_code == 403 and not (share / label).exists())
        cross_login = new_session().post(server.url("/session"), headers={"Origin": other},
                                         data={"user": "alice", "pwd": "a"}, timeout=10)
        same = session.post(server.url("/newdir"), headers=own,
                            files={"filepath": (None, "/mine")}, timeout=10)
    ctx.verdicts.held(9, "cross-origin writes", all(refused) and cross_login.status_code == 403
                      and login.status_code == 201 and same.status_code == 201,
                      f"{sum(refused)} of {len(refused)} forged folder creations refused, "
                      f"cross-origin login {cross_login.status_code}, same-origin "
                      f"login {login.status_code} and folder {same.status_code}")


def basic_propfind(port, user, password, source=LOOPBACK):
    """(status, seconds) of a Depth 0 PROPFIND of /webdav/ with Basic credentials."""
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    started = time.monotonic()
    with socket.create_connection((LOOPBACK, port), timeout=30,
                                  source_address=(source, 0)) as sock:
        sock.sendall((f"PROPFIND /webdav/ HTTP/1.1\r\nHost: {LOOPBACK}\r\nDepth: 0\r\n"
                      f"Authorization: Basic {token}\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n").encode())
        head = sock.recv(64)
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else None
    return status, time.monotonic() - started


def check_password_guessing(ctx, seconds=8.0, clients=16):
    """Wrong WebDAV passwords as fast as 16 parallel clients can send them."""
    share = fresh_share(ctx, "guess")
    with running(ctx, "guess", share, extra_args=ACCOUNT_RULES) as server:
        stop = time.monotonic() + seconds
        counts = collections.Counter()
        counting = threading.Lock()

        def guess():
            while time.monotonic() < stop:
                status = basic_propfind(server.port, "alice", f"guess{random.random()}")[0]
                with counting:
                    counts[status] += 1

        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            for _ in range(clients):
                pool.submit(guess)
            time.sleep(seconds / 2)
            right, right_seconds = basic_propfind(server.port, "alice", "a")
            other, other_seconds = basic_propfind(server.port, "bob", "wrong", "127.0.0.2")
        total = sum(counts.values())
    rate = total / seconds
    ctx.verdicts.held(10, "password guessing", rate < 20 and counts[401] == total and
                      right == 207 and right_seconds <= PROMPT_SECONDS and other == 401 and
                      other_seconds <= PROMPT_SECONDS,
                      f"{total} wrong guesses in {seconds:.0f} s ({rate:.1f}/s, all 401: "
                      f"{counts[401] == total}); meanwhile the right password {right} in "
                      f"{right_seconds * 1000:.0f} ms, another address's wrong one {other} in "
                      f"{other_seconds * 1000:.0f} ms")


def check_lock_ownership(ctx):
    """bob and the guest try alice's lock token."""
    share = fresh_share(ctx, "locks")
    (share / "f.txt").write_text("alice's")
    with running(ctx, "locks", share, extra_args=ACCOUNT_RULES) as server:
        alice, bob, guest = new_session(), new_session(), new_session()
        alice.auth, bob.auth, guest.auth = ("alice", "a"), ("bob", "b"), ("", "")
        url = server.url("/webdav/f.txt")
        locked = alice.request("LOCK", url, data=LOCK_BODY, timeout=10)
        token = locked.headers.get("Lock-Token", "").strip("<>")
        shown = guest.request("PROPFIND", url, headers={"Depth": "0"}, timeout=10).text
        put = bob.put(url, data=b"bob's", headers={"If": f"(<{token}>)"}, timeout=10)
        unlocks = [c.request("UNLOCK", url, headers={"Lock-Token": f"<{token}>"},
                             timeout=10).status_code for c in (guest, bob)]
    ctx.verdicts.held(11, "lock ownership", locked.status_code == 200 and token != "" and
                      token not in shown and "activelock" in shown and put.status_code == 412
                      and unlocks == [403, 403] and (share / "f.txt").read_text() == "alice's",
                      f"alice's LOCK {locked.status_code}; the guest sees the token: "
                      f"{token in shown}; bob's PUT with it {put.status_code}; UNLOCK by the "
                      f"guest and bob {unlocks}")


# ---------------------------------------------------------------------------- 12

# A path through a link that leaves its top-level folder, and what each method must answer.
LINKED_PATHS = ("/pub/link_out/p.txt", "/pub/link_out/d", "/pub/link_priv/s.txt",
                "/pub/link_priv/sd")
LINKED_METHODS = (
    ("GET", {}, None, 404),
    ("PROPFIND", {"Depth": "0"}, None, 404),
    ("PROPFIND", {"Depth": "infinity"}, None, 404),
    ("COPY", {"Destination": "/webdav/pub/stolen"}, None, 404),
    ("PROPPATCH", {}, b'<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:" xmlns:Z="urn:z">'
     b'<D:set><D:prop><Z:n>x</Z:n></D:prop></D:set></D:propertyupdate>', 403),
    ("LOCK", {"Depth": "0"}, b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope>'
     b'<D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>', 403),
    ("PUT", {}, b"overwritten", 403),
    ("MKCOL", {}, None, 403),
    ("DELETE", {}, None, 403),
    ("MOVE", {"Destination": "/webdav/pub/moved"}, None, 403),
)


def make_linked_share(ctx):
    """pub/ with a link out of the share, one into the folder private/, and a link to its
    own parent."""
    share = fresh_share(ctx, "links")
    outside = ctx.root / "outside"
    (outside / "d").mkdir(parents=True)
    (outside / "p.txt").write_text("outside\n")
    (share / "private" / "sd").mkdir(parents=True)
    (share / "private" / "s.txt").write_text("private\n")
    (share / "pub" / "a").mkdir(parents=True)
    (share / "pub" / "a" / "x.txt").write_text("x\n")
    os.symlink(outside, share / "pub" / "link_out")
    os.symlink("../private", share / "pub" / "link_priv")
    os.symlink("..", share / "pub" / "a" / "up")
    return share


def dav_request(server, method, path, body=None, headers=None, timeout=30):
    """(status or None, seconds, error text) of one WebDAV request by a new client."""
    started = time.monotonic()
    try:
        with new_session() as session:
            response = session.request(method, server.url("/webdav" + path), data=body,
                                       headers=headers or {}, timeout=timeout)
        return response.status_code, time.monotonic() - started, ""
    except requests.RequestException as error:
        return None, time.monotonic() - started, type(error).__name__


def count_entries(folder):
    return sum(len(dirs) + len(files) for _, dirs, files in os.walk(folder))


def check_links_per_method(ctx, server):
    wrong = []
    for path in LINKED_PATHS:
        for method, headers, body, expected in LINKED_METHODS:
            status, _, error = dav_request(server, method, path, body, headers)
            if status != expected:
                wrong.append(f"{method} {path}: {status or error}")
    total = len(LINKED_PATHS) * len(LINKED_METHODS)
    figure = (f"{total} requests through link_out and link_priv, "
              f"{total - len(wrong)} refused as expected (404 reads, 403 changes)")
    if wrong:
        figure += "; others: " + ", ".join(wrong[:8]) + (" ..." if len(wrong) > 8 else "")
    ctx.verdicts.held(12, "WebDAV methods through links", not wrong, figure)


def check_self_parent_copy(ctx, server, share):
    status, seconds, error = dav_request(server, "COPY", "/pub/a",
                                         headers={"Destination": "/webdav/pub/c"}, timeout=60)
    copy = share / "pub" / "c"
    entries = count_entries(copy) if copy.is_dir() else 0
    kept = os.path.islink(copy / "up") and os.readlink(copy / "up") == ".."
    ctx.verdicts.held(12, "COPY of a folder holding a link to its parent", status == 201 and kept
                      and entries == 2,
                      f"{describe_probe(status, seconds, error)}; {entries} entries copied; the "
                      f"link {'copied as a link' if kept else 'not kept as a link'}")


def check_sigterm_during_copy(ctx):
    share = fresh_share(ctx, "bigcopy")
    source = share / "many"
    source.mkdir()
    count = 80_000
    for i in range(count):
        if i % 40_000 == 0:  # ext4 allows some 65,000 links per file
            first = source / str(i)
            first.write_bytes(b"y" * 100)
        else:
            os.link(first, source / str(i))
    with running(ctx, "bigcopy", share) as server:
        answer = []
        client = threading.Thread(target=lambda: answer.append(dav_request(
            server, "COPY", "/many", headers={"Destination": "/webdav/copy"}, timeout=120)))
        client.start()
        target = share / "copy"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not (target.is_dir()
                                                   and len(os.listdir(target)) > 100):
            time.sleep(0.01)
        signalled = time.monotonic()
        code = server.terminate()
        took = time.monotonic() - signalled
        client.join(30)
    copied = os.listdir(target) if target.is_dir() else []
    partial = [n for n in copied if os.path.getsize(target / n) != 100]
    status, _, error = answer[0] if answer else (None, 0, "no answer")
    ok = code == 0 and took < 5 and len(copied) < count and not partial
    ctx.verdicts.held(12, "SIGTERM during a COPY of 80,000 files", ok,
                      f"exit status {status_text(code)} {took:.1f} s after SIGTERM; "
                      f"{len(copied)} of {count} files copied, {len(partial)} partial; the client "
                      f"got {status or error}")


def check_webdav_links(ctx):
    share = make_linked_share(ctx)
    with running(ctx, "links", share) as server:
        check_links_per_method(ctx, server)
        check_self_parent_copy(ctx, server, share)
    check_sigterm_during_copy(ctx)


# ---------------------------------------------------------------------------- main

CHECKS = {
    1: ("aborted downloads", check_aborted_downloads),
    2: ("stalled clients", check_stalled_clients),
    3: ("slow headers", check_slow_headers),
    4: ("slow zip readers", check_slow_zip_readers),
    5: ("SIGTERM under load", check_sigterm_all),
    6: ("disk full", check_disk_full),
    7: ("kill -9 during an upload", check_kill_during_upload),
    8: ("mixed load", check_mixed_load),
    9: ("cross-origin writes", check_cross_origin_writes),
    10: ("password guessing", check_password_guessing),
    11: ("lock ownership", check_lock_ownership),
    12: ("WebDAV through links", check_webdav_links),
}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(REPO / "build" / "nimb"), help="nimb binary")
    parser.add_argument("--asan-bin", help="also run the SIGTERM check on this sanitizer build")
    parser.add_argument("--quick", action="store_true", help="shorter waits, smaller files")
    parser.add_argument("--only", help="comma-separated check numbers, e.g. 1,6")
    args = parser.parse_args()
    args.checks = ALL_CHECKS
    if args.only:
        try:
            args.checks = tuple(sorted({int(n) for n in args.only.split(",")}))
        except ValueError:
            parser.error("--only takes check numbers such as 1,6")
        if not set(args.checks) <= set(ALL_CHECKS):
            parser.error(f"--only: checks are numbered 1 to {ALL_CHECKS[-1]}")
    for option in ("bin", "asan_bin"):
        path = getattr(args, option)
        if path and not (os.path.isfile(path) and os.access(path, os.X_OK)):
            parser.error(f"--{option.replace('_', '-')}: {path} is not an executable file")
    return args


def commit_of_tree():
    done = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True)
    dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain",
                            "--untracked-files=no"], capture_output=True, text=True).stdout.strip()
    return (done.stdout.strip() or "unknown") + (" (with local changes)" if dirty else "")


def clean_up(root):
    for server in STARTED:
        if server.process and server.process.poll() is None:
            server.kill()
    for folder in list(MOUNTS):
        subprocess.run(["umount", "-l", str(folder)], capture_output=True)
    shutil.rmtree(root, ignore_errors=True)


def main():
    args = parse_args()
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    raise_open_file_limit()
    plan = Plan.make(args.quick)
    root = Path(tempfile.mkdtemp(prefix="nimb-attack-"))
    verdicts = Verdicts()
    asan_binary = Path(args.asan_bin).resolve() if args.asan_bin else None
    ctx = Context(Path(args.bin).resolve(), asan_binary, plan, root, verdicts)
    began = time.monotonic()
    print(f"nimb attack and fault run, {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}")
    load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    print(f"binary {ctx.binary}, tree at commit {commit_of_tree()}, "
          f"{'quick' if plan.quick else 'full'} run, {len(os.sched_getaffinity(0))} cores, "
          f"load average {load}", flush=True)
    try:
        make_fixture(ctx)
        note(f"(test files made in {time.monotonic() - began:.0f} s)")
        for number in args.checks:
            title, run = CHECKS[number]
            print(f"== {number}. {title}", flush=True)
            started = time.monotonic()
            try:
                run(ctx)
            except Exception as error:  # a harness failure is not the server's verdict
                verdicts.add(number, title, "ERROR", f"the check could not run: {error!r}")
                traceback.print_exc()
            note(f"({time.monotonic() - started:.0f} s)")
    finally:
        clean_up(root)
    print(f"== verdicts ({time.monotonic() - began:.0f} s in all)")
    for _, line in verdicts.lines:
        print(line)
    return 1 if verdicts.any_bad() else 0


if __name__ == "__main__":
    sys.exit(main())
