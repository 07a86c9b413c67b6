#!/usr/bin/python3
"""Holds many idle keep-alive connections to a loopback server and measures what they cost.

Each connection sends one complete GET, reads the whole answer and then stays open, idle.
Once all are idle: the server's RSS growth (VmRSS of --pid), whether a fresh client (curl)
is still served promptly, and how many idle connections the server closed meanwhile.
Exits 1 when not every connection was opened and held or the fresh request was not a
prompt 200.
"""
import argparse
import errno
import os
import resource
import selectors
import socket
import subprocess
import sys
import time

HOST = "127.0.0.1"
# Connections being opened or answered at once; more would overflow the accept backlog.
WINDOW = 256
FRESH_LIMIT_SECONDS = 1.0


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", required=True, help="URL path of a small file")
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--pid", type=int, required=True, help="server process to watch")
    parser.add_argument("--timeout", type=float, default=120, help="limit for opening all")
    parser.add_argument("--hold", type=float, default=2, help="idle seconds before measuring")
    parser.add_argument("--tsv", help="append result rows here (item c, round 1, server nimb)")
    return parser.parse_args()


def raise_fd_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))
        except (ValueError, OSError):
            sys.exit(f"idle_connections: need {needed} open files, hard limit is {hard}")
    elif soft != resource.RLIM_INFINITY and soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def rss_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for process {pid}")


class Connection:
    """One client connection: connect, send one request, read its answer, then idle."""

    def __init__(self, request):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.pending = request
        self.answer = bytearray()
        self.state = "connecting"
        self.error = ""

    def fail(self, reason):
        self.state = "failed"
        self.error = reason

    def on_writable(self):
        if self.state == "connecting":
            code = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code:
                return self.fail(f"connect: {os.strerror(code)}")
            self.state = "sending"
        try:
            sent = self.sock.send(self.pending)
        except BlockingIOError:
            return None
        except OSError as error:
            return self.fail(f"send: {error}")
        self.pending = self.pending[sent:]
        if not self.pending:
            self.state = "reading"

    def on_readable(self):
        try:
            data = self.sock.recv(65536)
        except ConnectionError as error:
            return self.fail(f"recv: {error}")
        if self.state == "idle":
            self.state = "closed"
            self.error = "server closed the idle connection" if not data else "unasked data"
            return None
        if not data:
            return self.fail("server closed before the answer was complete")
        self.answer += data
        self.check_answer()

    def check_answer(self):
        end = self.answer.find(b"\r\n\r\n")
        if end < 0:
            return
        head = self.answer[:end].decode("latin-1").split("\r\n")
        status = head[0].split()
        if len(status) < 2 or status[1] != "200":
            return self.fail(f"answer: {head[0]}")
        fields = dict(line.split(":", 1) for line in head[1:] if ":" in line)
        fields = {name.strip().lower(): value.strip() for name, value in fields.items()}
        if fields.get("connection", "").lower() == "close":
            return self.fail("server answered Connection: close")
        body = len(self.answer) - end - 4
        if "content-length" in fields:
            complete = body >= int(fields["content-length"])
        else:
            complete = self.answer.endswith(b"\r\n0\r\n\r\n")
        if complete:
            self.state = "idle"
            self.answer = bytearray()


class Crowd:
    """All connections, driven by one selector."""

    def __init__(self, port, path):
        self.address = (HOST, port)
        self.request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()
        self.selector = selectors.DefaultSelector()
        self.connections = []
        self.busy = 0  # connecting, sending or reading

    def count(self, state):
        return sum(1 for c in self.connections if c.state == state)

    def open_one(self):
        conn = Connection(self.request)
        code = conn.sock.connect_ex(self.address)
        if code == errno.EMFILE:
            conn.sock.close()
            sys.exit("idle_connections: out of file descriptors")
        if code not in (0, errno.EINPROGRESS):
            conn.fail(f"connect: {os.strerror(code)}")
        else:
            self.selector.register(conn.sock, selectors.EVENT_WRITE, conn)
            self.busy += 1
        self.connections.append(conn)

    def pump(self, seconds):
        for key, mask in self.selector.select(timeout=seconds):
            conn = key.data
            before = conn.state
            if mask & selectors.EVENT_READ:
                conn.on_readable()
            elif mask & selectors.EVENT_WRITE:
                conn.on_writable()
            self.follow(conn, before)

    def follow(self, conn, before):
        """Keeps the selector's interest in line with the connection's new state."""
        if conn.state == before:
            return
        if before in ("connecting", "sending", "reading"):
            if conn.state not in ("sending", "reading"):
                self.busy -= 1
        if conn.state in ("failed", "closed"):
            self.selector.unregister(conn.sock)
            conn.sock.close()
        elif conn.state in ("reading", "idle") and before in ("connecting", "sending"):
            self.selector.modify(conn.sock, selectors.EVENT_READ, conn)

    def open_all(self, total, deadline):
        while time.monotonic() < deadline:
            while self.busy < WINDOW and len(self.connections) < total:
                self.open_one()
            if len(self.connections) == total and self.busy == 0:
                return True
            self.pump(0.2)
        return False

    def idle_for(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.pump(min(left, 0.2))

    def close_all(self):
        for conn in self.connections:
            if conn.state not in ("failed", "closed"):
                self.selector.unregister(conn.sock)
                conn.sock.close()
        self.selector.close()

    def first_errors(self, limit=3):
        errors = sorted({c.error for c in self.connections if c.error})
        return "; ".join(errors[:limit])


def fresh_request(port, path):
    """Status and seconds of one GET by a new client."""
    out = subprocess.run(
        ["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "--max-time", "5",
         "-w", "%{http_code} %{time_total}", f"http://{HOST}:{port}{path}"],
        capture_output=True, text=True, check=False,
    ).stdout.split()
    return (int(out[0]), float(out[1])) if len(out) == 2 else (0, 5.0)


def main():
    args = parse_args()
    raise_fd_limit(args.count + 256)
    crowd = Crowd(args.port, args.path)

    rss_before = rss_mib(args.pid)
    started = time.monotonic()
    all_done = crowd.open_all(args.count, started + args.timeout)
    open_seconds = time.monotonic() - started
    idle = crowd.count("idle")
    print(f"  opened {idle} of {args.count} idle connections in {open_seconds:.1f} s"
          + ("" if all_done else f" (gave up after {args.timeout:.0f} s)"))

    crowd.idle_for(args.hold)
    rss_after = rss_mib(args.pid)
    status, seconds = fresh_request(args.port, args.path)
    crowd.idle_for(0.2)
    held = crowd.count("idle")
    crowd.close_all()
    time.sleep(1)
    rss_closed = rss_mib(args.pid)

    print(f"  server RSS {rss_before:.1f} MiB before, {rss_after:.1f} MiB with them open "
          f"(+{rss_after - rss_before:.1f} MiB), {rss_closed:.1f} MiB after closing")
    print(f"  fresh GET {args.path}: status {status} in {seconds * 1000:.1f} ms; "
          f"{held} connections still held after it")
    if crowd.first_errors():
        print(f"  connection errors: {crowd.first_errors()}")

    if args.tsv:
        rows = {
            "count": args.count, "held": held, "rss_before_mib": rss_before,
            "rss_after_mib": rss_after, "rss_growth_mib": rss_after - rss_before,
            "rss_after_close_mib": rss_closed, "fresh_status": status,
            "fresh_ms": seconds * 1000,
        }
        with open(args.tsv, "a", encoding="utf-8") as out:
            for metric, value in rows.items():
                out.write(f"c\t1\tnimb\t{metric}\t{value:.3f}\n")

    ok = held == args.count and status == 200 and seconds <= FRESH_LIMIT_SECONDS
    if not ok:
        print(f"  FAIL: expected {args.count} held and a 200 within {FRESH_LIMIT_SECONDS} s",
              file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
