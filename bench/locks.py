#!/usr/bin/python3
"""WebDAV locks at any count: the LOCK rate as locks pile up, and a PUT elsewhere.

Per server and round, nimb starts afresh over an empty share and takes LOCKs on distinct
missing names (each LOCK creates an empty file, answer 201; Apache's 200), 1,000 names per folder, over
one keep-alive connection, up to the last count of --counts. It records the LOCK rate of
every block of 5,000 (and the server's CPU time per LOCK in it), and at 0 and at each count the median time of --puts PUTs of a
1 KiB file in another folder (answer 204, the locks still held) and of as many PROPFINDs
with Depth 1 of the share's root (its folders, the locks all below them), and the
server's resident size (for the memory per lock).

The peers, each optional, and this tree's build (--nimb) alternate within each round:
--baseline, a build of main from before the lock index (its table is scanned whole on
every request, so its run stops at --baseline-max locks, default 20,000: beyond, its
LOCKs slow to a few per second), and --apache, Apache 2.4 with mod_dav_fs and its lock
database (event MPM, `Dav On` over the share at /webdav/), which takes about 110 LOCKs
per second at any count, so its run stops at --apache-max locks (default 20,000).

Usage: bench/locks.py [--baseline /path/to/main/nimb] [--apache] [--nimb build/nimb]
       [--rounds 1] [--counts 20000,100000] [--puts 50] [--baseline-max 20000]
       [--apache-max 20000] [--save runs.tsv]
Everything runs on 127.0.0.1 in a temporary folder; servers are stopped by their process.
"""

import argparse
import http.client
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

from processes import Running, clean_env, cpu_seconds, free_port, resident_kib

REPO = Path(__file__).resolve().parent.parent
BLOCK = 5000
PER_FOLDER = 1000
LOCK_BODY = (b'<?xml version="1.0" encoding="utf-8"?>\n'
             b'<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
             b'<D:locktype><D:write/></D:locktype><D:owner>bench</D:owner></D:lockinfo>')
LOCK_HEADERS = {"Content-Type": "application/xml", "Depth": "0", "Timeout": "Second-7200"}
PUT_BODY = b"x" * 1024
TIMEOUT = 60


class Server:
    """A server over a fresh share in `work` (the folder `other` made), stopped by its
    process on exit. The share is open to everyone: Apache's workers run as www-data."""

    def __init__(self, command_for, work):
        """command_for(port, share) answers the command line and the environment."""
        self.share = work / "share"
        (self.share / "other").mkdir(parents=True)
        for folder in (work, self.share, self.share / "other"):
            folder.chmod(0o777)
        self.port = free_port()
        command, env = command_for(self.port, self.share)
        self.running = Running(command, self.port, env)
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)

    def resident_kib(self):
        return resident_kib(self.running.pid)

    def cpu_seconds(self):
        return cpu_seconds(self.running.pid)

    def ask(self, method, path, body, headers, expected):
        self.connection.request(method, path, body=body, headers=headers)
        answer = self.connection.getresponse()
        answer.read()
        if answer.status not in expected:
            raise RuntimeError(f"{method} {path}: {answer.status}, expected {expected}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.connection.close()
        self.running.stop()


def nimb_command(binary, home):
    def command_for(port, share):
        home.mkdir(exist_ok=True)
        env = clean_env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_STATE_HOME=str(home / ".state"),
                        NIMB_VERSION_SERVER="http://127.0.0.1:9")
        return [binary, "--path", share, "--port", port], env
    return command_for


APACHE_MODULES = Path("/usr/lib/apache2/modules")


def apache_command(conf):
    """Apache with mod_dav_fs at /webdav/ over the share, its lock database in `conf`."""
    def command_for(port, share):
        (conf / "lock").mkdir(parents=True)
        (conf / "lock").chmod(0o777)
        modules = "".join(f"LoadModule {m}_module {APACHE_MODULES}/mod_{m}.so\n"
                          for m in ("mpm_event", "authz_core", "alias", "dav", "dav_fs"))
        user = "User www-data\nGroup www-data\n" if os.geteuid() == 0 else ""
        (conf / "apache2.conf").write_text(f"""{modules}{user}ServerRoot {conf}
DefaultRuntimeDir {conf}
PidFile {conf}/apache2.pid
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
ErrorLog {conf}/error.log
KeepAlive On
MaxKeepAliveRequests 0
DavLockDB {conf}/lock/DavLock
Alias /webdav {share}
<Directory {share}>
    Require all granted
    Dav On
</Directory>
""")
        return ["apache2", "-f", conf / "apache2.conf", "-DFOREGROUND"], clean_env()
    return command_for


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


def run(command_for, top, counts, puts, work):
    """Locks up to `top`; yields (measure, at, value) rows as it goes."""
    with Server(command_for, work) as server:
        # One PUT first, so that every measured one replaces the file (204).
        server.ask("PUT", "/webdav/other/small.txt", PUT_BODY, {}, (201,))
        yield from measured(server, 0, puts)
        base_kib = server.resident_kib()
        held = 0
        while held < top:
            began = time.perf_counter()
            cpu_before = server.cpu_seconds()
            for n in range(held, held + BLOCK):
                folder = server.share / f"l{n // PER_FOLDER:04d}"
                if n % PER_FOLDER == 0:
                    folder.mkdir()
                    folder.chmod(0o777)
                server.ask("LOCK", f"/webdav/l{n // PER_FOLDER:04d}/f{n:06d}", LOCK_BODY,
                           LOCK_HEADERS, (200, 201))  # Apache answers 200
            held += BLOCK
            yield "lock_per_s", held, BLOCK / (time.perf_counter() - began)
            # The server's own work, which other load on the machine does not change.
            yield "server_cpu_us_per_lock", held, \
                (server.cpu_seconds() - cpu_before) * 1e6 / BLOCK
            if held in counts:
                # Read before the requests below, whose answers may leave memory behind.
                yield "rss_bytes_per_lock", held, \
                    (server.resident_kib() - base_kib) * 1024 / held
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

    peers = [name for name in names if name != "nimb"]
    print("\nmedians over rounds")
    print(f"{'measure':22} {'locks held':>10} " + " ".join(f"{n:>10}" for n in names) + " " +
          " ".join(f"{'nimb/' + p:>12}" for p in peers))
    for measure, at in sorted({(m, a) for _, _, m, a, _ in rows}):
        medians = [median_or_none([v for r, n, m, a, v in rows if (n, m, a) == (name, measure, at)])
                   for name in names]
        peer_ratios = [ratios([((r, "nimb", measure, at), (r, peer, measure, at)) for r in rounds])
                       for peer in peers]
        print(f"{measure:22} {at:10,} " + " ".join(cell(m) for m in medians) + " " +
              " ".join(f"  {cell(r)}" for r in peer_ratios))
    print("\nPUT with N locks held over PUT with none (the same server and round), median")
    for at in sorted({a for _, _, m, a, _ in rows if m == "put_ms" and a}):
        growth = [ratios([((r, name, "put_ms", at), (r, name, "put_ms", 0)) for r in rounds])
                  for name in names]
        print(f"{'put_ms / put_ms at 0':22} {at:10,} " + " ".join(cell(g) for g in growth))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--baseline", type=Path, help="nimb built from main before the index")
    parser.add_argument("--apache", action="store_true", help="Apache's mod_dav_fs as a peer")
    parser.add_argument("--nimb", default=REPO / "build" / "nimb", type=Path)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--counts", default="20000,100000")
    parser.add_argument("--puts", type=int, default=50)
    parser.add_argument("--baseline-max", type=int, default=20000)
    parser.add_argument("--apache-max", type=int, default=20000)
    parser.add_argument("--save", type=Path)
    args = parser.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    if any(c % BLOCK for c in counts):
        sys.exit(f"counts must be multiples of {BLOCK}")
    for binary in (args.baseline, args.nimb):
        if binary is not None and not os.access(binary, os.X_OK):
            sys.exit(f"no server binary at {binary}")
    if args.apache and not (shutil.which("apache2") and (APACHE_MODULES / "mod_dav_fs.so").exists()):
        sys.exit("--apache needs apache2-bin")
    with open("/proc/loadavg") as load:
        print("load average:", " ".join(load.read().split()[:3]))

    contenders = {}  # name: (command_for(work), top)
    if args.baseline:
        contenders["main"] = (lambda work: nimb_command(args.baseline, work / "home"),
                              min(counts[-1], args.baseline_max))
    if args.apache:
        contenders["apache"] = (lambda work: apache_command(work / "apache"),
                                min(counts[-1], args.apache_max))
    contenders["nimb"] = (lambda work: nimb_command(args.nimb, work / "home"), counts[-1])
    rows = []  # (round, server, measure, at, value)
    with tempfile.TemporaryDirectory(prefix="nimb-locks-") as tmp:
        Path(tmp).chmod(0o755)  # Apache's workers reach the share through it
        for round_ in range(1, args.rounds + 1):
            for name, (command_for, top) in contenders.items():
                work = Path(tmp) / f"{name}-{round_}"
                work.mkdir()
                for measure, at, value in run(command_for(work), top, set(counts), args.puts,
                                              work):
                    print(f"  round {round_} {name:6} {measure:22} at {at:7,}: {value:10.2f}",
                          flush=True)
                    rows.append((round_, name, measure, at, value))
                shutil.rmtree(work)

    if args.save:
        args.save.write_text("".join(f"{r}\t{n}\t{m}\t{a}\t{v:.3f}\n" for r, n, m, a, v in rows))
    summarize(rows, list(contenders))

if __name__ == "__main__":
    main()
