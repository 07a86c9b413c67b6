#!/usr/bin/python3
"""WebDAV locks at any count: the LOCK rate as locks pile up, and a PUT elsewhere.

Per server and round, nimb starts afresh over an empty share and takes LOCKs on distinct
missing names (each LOCK creates an empty file, answer 201), 1,000 names per folder, over
one keep-alive connection, up to the last count of --counts. It records the LOCK rate of
every block of 5,000 (and the server's CPU time per LOCK in it), and at 0 and at each count the median time of --puts PUTs of a
1 KiB file in another folder (answer 204, the locks still held) and of as many PROPFINDs
with Depth 1 of the share's root (its folders, the locks all below them), and the
server's resident size (for the memory per lock).

The baseline (--baseline, a build of main) and this tree's build (--nimb) alternate within
each round. The baseline's table is scanned whole on every request, so its run stops at
--baseline-max locks (default 20,000: beyond, its LOCKs slow to a few per second).

Usage: bench/locks.py --baseline /path/to/main/nimb [--nimb build/nimb] [--rounds 1]
       [--counts 20000,100000] [--puts 50] [--baseline-max 20000] [--save runs.tsv]
Everything runs on 127.0.0.1 in a temporary folder; servers are stopped by their process.
"""

import argparse
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BLOCK = 5000
PER_FOLDER = 1000
LOCK_BODY = (b'<?xml version="1.0" encoding="utf-8"?>\n'
             b'<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
             b'<D:locktype><D:write/></D:locktype><D:owner>bench</D:owner></D:lockinfo>')
LOCK_HEADERS = {"Content-Type": "application/xml", "Depth": "0", "Timeout": "Second-7200"}
PUT_BODY = b"x" * 1024
TIMEOUT = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system time of the process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    """One nimb over a fresh share in `work`, stopped by its process on exit."""

    def __init__(self, binary, work):
        self.share = work / "share"
        (self.share / "other").mkdir(parents=True)
        home = work / "home"
        home.mkdir()
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   NIMB_VERSION_SERVER="http://127.0.0.1:9")
        self.process = subprocess.Popen([str(binary), "--path", str(self.share),
                                         "--port", str(self.port)],
                                        env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"{binary} did not start")
                time.sleep(0.05)
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)

    def ask(self, method, path, body, headers, expected):
        self.connection.request(method, path, body=body, headers=headers)
        answer = self.connection.getresponse()
        answer.read()
        if answer.status not in expected:
            raise RuntimeError(f"{method} {path}: {answer.status}, expected {expected}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.connection.close()
        self.stop()


def median_ms(server, count, *request):
    times = []
    for _ in range(count):
        began = time.perf_counter()
        server.ask(*request)
        times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times)


def measured(server, held, count):
    """The PUT elsewhere and the listing of the share's root with `held` locks."""
    # The files the LOCKs made are written back first, so that the disk's work on them
    # does not land on the PUTs.
    os.sync()
    yield "put_ms", held, median_ms(server, count, "PUT", "/webdav/other/small.txt", PUT_BODY,
                                    {}, (201, 204))
    yield "propfind_ms", held, median_ms(server, count, "PROPFIND", "/webdav/", b"",
                                         {"Depth": "1"}, (207,))


def run(binary, top, counts, puts, work):
    """Locks up to `top`; yields (measure, at, value) rows as it goes."""
    with Server(binary, work) as server:
        # One PUT first, so that every measured one replaces the file (204).
        server.ask("PUT", "/webdav/other/small.txt", PUT_BODY, {}, (201,))
        yield from measured(server, 0, puts)
        base_kib = resident_kib(server.process.pid)
        held = 0
        while held < top:
            began = time.perf_counter()
            cpu_before = cpu_seconds(server.process.pid)
            for n in range(held, held + BLOCK):
                folder = server.share / f"l{n // PER_FOLDER:04d}"
                if n % PER_FOLDER == 0:
                    folder.mkdir()
                server.ask("LOCK", f"/webdav/l{n // PER_FOLDER:04d}/f{n:06d}", LOCK_BODY,
                           LOCK_HEADERS, (201,))
            held += BLOCK
            yield "lock_per_s", held, BLOCK / (time.perf_counter() - began)
            # The server's own work, which other load on the machine does not change.
            yield "server_cpu_us_per_lock", held, \
                (cpu_seconds(server.process.pid) - cpu_before) * 1e6 / BLOCK
            if held in counts:
                # Read before the requests below, whose answers may leave memory behind.
                yield "rss_bytes_per_lock", held, \
                    (resident_kib(server.process.pid) - base_kib) * 1024 / held
                yield from measured(server, held, puts)


def median_or_none(values):
    return statistics.median(values) if values else None


def cell(value):
    return f"{value:10.2f}" if value is not None else f"{'-':>10}"


def summarize(rows, names):
    """Medians over the rounds; ratios are medians of the per-round ratios."""
    value = {(r, n, m, a): v for r, n, m, a, v in rows}
    rounds = sorted({r for r, *_ in rows})

    def ratios(pairs):
        return median_or_none([value[x] / value[y] for x, y in pairs
                               if x in value and y in value and value[y]])

    print("\nmedians over rounds")
    print(f"{'measure':22} {'locks held':>10} {'main':>10} {'nimb':>10} {'nimb/main':>10}")
    for measure, at in sorted({(m, a) for _, _, m, a, _ in rows}):
        medians = [median_or_none([v for r, n, m, a, v in rows if (n, m, a) == (name, measure, at)])
                   for name in names]
        ratio = ratios([((r, "nimb", measure, at), (r, "main", measure, at)) for r in rounds])
        print(f"{measure:22} {at:10,} {cell(medians[0])} {cell(medians[1])} {cell(ratio)}")
    print("\nPUT with N locks held over PUT with none (the same server and round), median")
    for at in sorted({a for _, _, m, a, _ in rows if m == "put_ms" and a}):
        growth = [ratios([((r, name, "put_ms", at), (r, name, "put_ms", 0)) for r in rounds])
                  for name in names]
        print(f"{'put_ms / put_ms at 0':22} {at:10,} {cell(growth[0])} {cell(growth[1])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--baseline", required=True, type=Path, help="nimb built from main")
    parser.add_argument("--nimb", default=REPO / "build" / "nimb", type=Path)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--counts", default="20000,100000")
    parser.add_argument("--puts", type=int, default=50)
    parser.add_argument("--baseline-max", type=int, default=20000)
    parser.add_argument("--save", type=Path)
    args = parser.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    if any(c % BLOCK for c in counts):
        sys.exit(f"counts must be multiples of {BLOCK}")
    for binary in (args.baseline, args.nimb):
        if not os.access(binary, os.X_OK):
            sys.exit(f"no server binary at {binary}")
    with open("/proc/loadavg") as load:
        print("load average:", " ".join(load.read().split()[:3]))

    contenders = {"main": (args.baseline, min(counts[-1], args.baseline_max)),
                  "nimb": (args.nimb, counts[-1])}
    rows = []  # (round, server, measure, at, value)
    with tempfile.TemporaryDirectory(prefix="nimb-locks-") as tmp:
        for round_ in range(1, args.rounds + 1):
            for name, (binary, top) in contenders.items():
                work = Path(tmp) / f"{name}-{round_}"
                work.mkdir()
                for measure, at, value in run(binary, top, set(counts), args.puts, work):
                    print(f"  round {round_} {name:5} {measure:22} at {at:7,}: {value:10.2f}",
                          flush=True)
                    rows.append((round_, name, measure, at, value))
                shutil.rmtree(work)

    if args.save:
        args.save.write_text("".join(f"{r}\t{n}\t{m}\t{a}\t{v:.3f}\n" for r, n, m, a, v in rows))
    summarize(rows, list(contenders))

if __name__ == "__main__":
    main()
