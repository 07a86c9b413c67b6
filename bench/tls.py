#!/usr/bin/python3
"""nimb against nginx over HTTPS, with the same certificate and TLS 1.3 on both.

  tls.py [--nimb build/nimb] [--baseline OTHER-NIMB] [--rounds 5] [--big-mib 1024]
         [--seconds 10] [--only k,l]

  (k) a 1 KiB file over keep-alive TLS: wrk, one thread, 64 connections, req/s
  (l) a big file over TLS: three curl downloads per round, the server's CPU seconds
      (utime + stime of every process of it) per GiB sent

nginx runs with two workers and `sendfile on`; where the kernel has TLS offload (the `tls`
upper-layer protocol can be set on a TCP socket here), nginx also gets
`ssl_conf_command Options KTLS`, its best configuration. The order of the servers
alternates between rounds; the first round is a warm-up. Prints each run, the medians and
the medians of the per-round ratios nimb / nginx (and nimb / baseline: another build of
nimb, its parent say, measured in the same rounds). Everything talks to 127.0.0.1 only.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from processes import Running, clean_env, cpu_seconds, free_port

HERE = Path(__file__).resolve().parent
TCP_ULP = 31  # from linux/tcp.h


def kernel_tls_available():
    """Whether a TCP socket here takes the `tls` upper-layer protocol (kernel TLS)."""
    with socket.socket() as server, socket.socket() as client:
        server.bind(("127.0.0.1", 0))
        server.listen()
        client.connect(server.getsockname())
        try:
            client.setsockopt(socket.IPPROTO_TCP, TCP_ULP, b"tls")
            return True
        except OSError:
            return False


def make_certificate(folder):
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", str(key),
                    "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def nginx_conf(work, port, www, cert, key, ktls):
    folder = work / "nginx"
    folder.mkdir()
    user = "user root;" if os.getuid() == 0 else ""
    ktls_line = "ssl_conf_command Options KTLS;" if ktls else ""
    temps = "".join(f"    {kind}_temp_path {folder}/{kind};\n"
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (folder / "nginx.conf").write_text(f"""{user}
worker_processes 2;
daemon off;
master_process on;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    default_type application/octet-stream;
    access_log {folder}/access.log;
    sendfile on;
    keepalive_requests 1000000;
{temps}    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.3;
        {ktls_line}
        root {www};
    }}
}}
""")
    return folder / "nginx.conf"


def wait_ready(url, process):
    for _ in range(100):
        if process.poll() is not None:
            sys.exit(f"{url}: the server exited at start")
        done = subprocess.run(["curl", "-sk", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}",
                               "--max-time", "1", url], capture_output=True, text=True)
        if done.stdout == "200":
            return
        time.sleep(0.1)
    sys.exit(f"{url}: no 200 within 10 s")


def run_wrk(url, seconds):
    done = subprocess.run(["wrk", "-t1", "-c64", f"-d{seconds}s", url], capture_output=True, text=True)
    found = re.search(r"Requests/sec:\s+([\d.]+)", done.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", done.stdout)
    if not found or errors:
        sys.exit(f"wrk on {url} failed: {done.stdout} {done.stderr}")
    return float(found.group(1))


def big_cpu_per_gib(url, pid, size):
    before = cpu_seconds(pid)
    for _ in range(3):
        done = subprocess.run(["curl", "-sk", "--noproxy", "*", "-o", "/dev/null", "-w",
                               "%{http_code} %{size_download}", url], capture_output=True, text=True)
        if done.stdout != f"200 {size}":
            sys.exit(f"GET {url} answered {done.stdout}")
    return (cpu_seconds(pid) - before) / (3 * size / 2**30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimb", default=str(HERE.parent / "build" / "nimb"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--baseline", help="another nimb binary measured in the same rounds")
    parser.add_argument("--only", default="k,l")
    args = parser.parse_args()
    items = set(args.only.split(","))

    work = Path(tempfile.mkdtemp(prefix="nimb-tls-bench-", dir="/var/tmp"))
    servers = {}
    try:
        www, home = work / "www", work / "home"
        share = www / "shared"
        share.mkdir(parents=True)
        home.mkdir()
        (share / "file1k.txt").write_bytes(b"x" * 1024)
        big = share / "big.bin"
        with open(big, "wb") as out:
            out.truncate(args.big_mib * 2**20)  # holes read as zeros: no disk in the way
        size = big.stat().st_size
        cert, key = make_certificate(work)
        ktls = kernel_tls_available()
        print(f"kernel TLS here: {'yes' if ktls else 'no (the tls module is missing)'}")

        builds = {"nimb": args.nimb, **({"baseline": args.baseline} if args.baseline else {})}
        ports = {name: free_port() for name in (*builds, "nginx")}
        conf = work / "nimb.ini"
        conf.write_text(f"timeout.idle = 600\nssl.cert = {cert}\nssl.key = {key}\n")
        env = clean_env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_STATE_HOME=str(work / "state"), NIMB_VERSION_SERVER="http://127.0.0.1:9")
        for name, binary in builds.items():
            servers[name] = Running(
                [binary, "--path", share, "--port", ports[name], "--file", conf, "--log", ""],
                ports[name], env)
        servers["nginx"] = Running(
            ["nginx", "-p", work / "nginx", "-c", nginx_conf(work, ports["nginx"], www, cert, key, ktls),
             "-e", work / "nginx-error.log"], ports["nginx"])
        url = {name: f"https://127.0.0.1:{port}/shared/" for name, port in ports.items()}
        for name in servers:
            wait_ready(url[name] + "file1k.txt", servers[name].process)

        results = {(item, name): [] for item in ("k", "l") for name in servers}
        for number in range(args.rounds + 1):
            order = list(servers) if number % 2 else list(reversed(servers))
            for name in order:
                if "k" in items:
                    rate = run_wrk(url[name] + "file1k.txt", args.seconds)
                    print(f"round {number} (k) {name}: {rate:.0f} req/s", flush=True)
                    if number:
                        results["k", name].append(rate)
                if "l" in items:
                    cpu = big_cpu_per_gib(url[name] + "big.bin", servers[name].pid, size)
                    print(f"round {number} (l) {name}: {cpu:.3f} CPU s/GiB", flush=True)
                    if number:
                        results["l", name].append(cpu)
        for item, unit in (("k", "req/s"), ("l", "CPU s/GiB")):
            if item not in items:
                continue
            mine = results[item, "nimb"]
            for peer in (name for name in servers if name != "nimb"):
                theirs = results[item, peer]
                ratios = [m / t for m, t in zip(mine, theirs)]
                print(f"({item}) medians: nimb {statistics.median(mine):.3f}, {peer} "
                      f"{statistics.median(theirs):.3f} {unit}; nimb / {peer} "
                      f"{statistics.median(ratios):.2f} (median of per-round ratios)")
    finally:
        for server in servers.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
