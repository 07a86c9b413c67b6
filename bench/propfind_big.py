#!/usr/bin/python3
"""WebDAV PROPFIND with Depth 1 of a folder of 100,000 entries: nimb against nginx with the
dav-ext module.

One folder `www/shared/big` of --entries small files (made by listing_check.py make) is
shared by both: nimb at /webdav/big/ (`--path www/shared`), nginx at /shared/big/ (root
`www`, `dav_ext_methods PROPFIND OPTIONS` there, 2 workers). Per round each server is
started afresh, in turn (nimb, nginx), and answers --requests sequential PROPFINDs with no
body (all properties), each by a new curl to /dev/null; the first answer of each run is
checked by listing_check.py (a 207 holding the folder and exactly its entries, each file
with its size). Recorded per answer: curl's total and first-byte times and the bytes; per
run: the servers' peak memory growth while answering (each process's VmHWM is reset to
its resident size through /proc/PID/clear_refs before the first request, and the growth
of VmHWM over the resident size then is summed over the processes: nimb's one, nginx's
master and workers) and their CPU time per answer. One discarded warm-up round first.

Usage: bench/propfind_big.py [--nimb build/nimb] [--entries 100000] [--rounds 5]
       [--requests 5] [--save runs.tsv]
Everything runs on 127.0.0.1 in a temporary folder; servers are stopped by their process.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from processes import Peak, Running, clean_env, cpu_seconds, free_port

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
NGINX_DAV_EXT = Path("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so")
TIMEOUT = 120


def start_nimb(binary, work, www):
    home = work / "home"
    home.mkdir(exist_ok=True)
    port = free_port()
    env = clean_env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                    XDG_STATE_HOME=str(home / ".state"), NIMB_VERSION_SERVER="http://127.0.0.1:9")
    return Running([str(binary), "--path", str(www / "shared"), "--port", str(port)], port, env)


def start_nginx(work, www):
    port = free_port()
    folder = work / "nginx"
    folder.mkdir(exist_ok=True)
    user = "user root;" if os.geteuid() == 0 else ""
    temp_paths = "".join(f"    {kind}_temp_path {folder / kind};\n"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
                         if kind == "client_body" or f"--http-{kind}-temp-path" in nginx_build())
    (folder / "nginx.conf").write_text(f"""load_module {NGINX_DAV_EXT};
{user}
worker_processes 2;
daemon off;
master_process on;
pid {folder / 'nginx.pid'};
error_log {folder / 'error.log'} warn;
events {{ worker_connections 1024; }}
http {{
    default_type application/octet-stream;
    access_log off;
{temp_paths}    server {{
        listen 127.0.0.1:{port};
        root {www};
        location /shared/big/ {{ dav_ext_methods PROPFIND OPTIONS; }}
    }}
}}
""")
    return Running(["nginx", "-p", str(folder), "-c", str(folder / "nginx.conf"),
                    "-e", str(folder / "error.log")], port)


def nginx_build():
    return subprocess.run(["nginx", "-V"], capture_output=True, text=True).stderr


def propfind(port, target):
    """One PROPFIND Depth 1 by curl: (status, first byte s, total s, bytes)."""
    done = subprocess.run(
        ["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-X", "PROPFIND", "-H", "Depth: 1",
         "-w", "%{http_code} %{time_starttransfer} %{time_total} %{size_download}",
         f"http://127.0.0.1:{port}{target}"],
        capture_output=True, text=True, timeout=TIMEOUT, env=clean_env())
    code, first, total, size = done.stdout.split()
    return int(code), float(first), float(total), int(size)


def check_listing(port, target, folder):
    done = subprocess.run([sys.executable, str(HERE / "listing_check.py"), "check", "--port",
                           str(port), "--target", target, "--kind", "propfind", str(folder)],
                          capture_output=True, text=True, timeout=600, env=clean_env())
    if done.returncode != 0:
        raise RuntimeError(f"listing check failed for {target}: {done.stdout}{done.stderr}")


def measure_run(server, target, folder, requests):
    """Yields (measure, value) rows of one run of a fresh server."""
    check_listing(server.port, target, folder)
    pids = server.pids()
    peak = Peak(pids)
    cpu_before = cpu_seconds(server.pid)
    for _ in range(requests):
        code, first, total, size = propfind(server.port, target)
        if code != 207:
            raise RuntimeError(f"PROPFIND {target}: {code}")
        yield "total_ms", total * 1000
        yield "first_byte_ms", first * 1000
        yield "mb", size / 1e6
    yield "cpu_ms_per_answer", (cpu_seconds(server.pid) - cpu_before) * 1000 / requests
    yield "peak_growth_mib", peak.growth_mib()


def summarize(rows):
    """Medians over all answers (or runs) of the measured rounds; ratios are medians of the
    per-round ratios of the per-round medians."""
    rounds = sorted({r for r, *_ in rows if r > 0})
    per_round = {}
    for r, name, measure, value in rows:
        if r > 0:
            per_round.setdefault((r, name, measure), []).append(value)
    print(f"\nmedians over {len(rounds)} rounds")
    print(f"{'measure':20} {'nimb':>10} {'nginx':>10} {'nimb/nginx':>11}")
    for measure in ("total_ms", "first_byte_ms", "mb", "cpu_ms_per_answer", "peak_growth_mib"):
        medians = [statistics.median([v for (r, n, m), vs in per_round.items()
                                      for v in vs if (n, m) == (name, measure)])
                   for name in ("nimb", "nginx")]
        ratios = [statistics.median(per_round[(r, "nimb", measure)]) /
                  statistics.median(per_round[(r, "nginx", measure)])
                  for r in rounds if statistics.median(per_round[(r, "nginx", measure)])]
        ratio = f"{statistics.median(ratios):11.2f}" if ratios else f"{'-':>11}"
        print(f"{measure:20} {medians[0]:10.2f} {medians[1]:10.2f} {ratio}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nimb", default=REPO / "build" / "nimb", type=Path)
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--requests", type=int, default=5)
    parser.add_argument("--save", type=Path)
    args = parser.parse_args()
    if not os.access(args.nimb, os.X_OK):
        sys.exit(f"no server binary at {args.nimb}")
    if shutil.which("nginx") is None or not NGINX_DAV_EXT.exists():
        sys.exit("needs nginx and libnginx-mod-http-dav-ext")
    with open("/proc/loadavg") as load:
        print("load average:", " ".join(load.read().split()[:3]), flush=True)

    rows = []  # (round, server, measure, value); round 0 is the warm-up
    with tempfile.TemporaryDirectory(prefix="nimb-propfind-") as tmp:
        work = Path(tmp)
        work.chmod(0o755)  # nginx's workers may run as another user
        www = work / "www"
        folder = www / "shared" / "big"
        subprocess.run([sys.executable, str(HERE / "listing_check.py"), "make", str(folder),
                        str(args.entries)], check=True)
        starts = {"nimb": (lambda: start_nimb(args.nimb, work, www), "/webdav/big/"),
                  "nginx": (lambda: start_nginx(work, www), "/shared/big/")}
        for round_ in range(0, args.rounds + 1):
            for name, (start, target) in starts.items():
                with start() as server:
                    for measure, value in measure_run(server, target, folder, args.requests):
                        rows.append((round_, name, measure, value))
                        print(f"  round {round_} {name:5} {measure:18} {value:10.2f}", flush=True)
    with open("/proc/loadavg") as load:
        print("load average at the end:", " ".join(load.read().split()[:3]))
    if args.save:
        args.save.write_text("".join(f"{r}\t{n}\t{m}\t{v:.3f}\n" for r, n, m, v in rows))
    summarize(rows)


if __name__ == "__main__":
    main()
