#!/usr/bin/python3
"""A resumable upload against the plain one, on the same build.

  tus_upload.py [--nimb build/nimb] [--rounds 3] [--size-mib 1024] [--chunk-mib 8]

Uploads one random file of --size-mib into the share, alternating within each round:
  plain  POST /upload with curl's multipart form (-F folder=/up -F file=@...)
  tus    POST /tus/, then PATCH after PATCH of --chunk-mib over one keep-alive connection,
         sent by one curl (the file cut into chunk files beforehand, outside the timing)
The order of the two alternates between rounds, and each starts after a sync, outside the
timing. Per upload: wall seconds, the server's CPU seconds (utime + stime from /proc/PID/stat,
before and after) per GiB, and the growth of its peak resident size (VmHWM reset through
/proc/PID/clear_refs just before). The file is removed after each upload and compared
by SHA-256 once per kind. Prints the medians and the ratios tus / plain.
"""
import argparse
import hashlib
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from base64 import b64encode
from pathlib import Path

HERE = Path(__file__).resolve().parent
TICKS = os.sysconf("SC_CLK_TCK")
PIECE = 1024 * 1024


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    Path(f"/proc/{pid}/clear_refs").write_text("5")


def plain_upload(port, source, name):
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                           "-F", "folder=/up", "-F", f"file=@{source};filename={name}",
                           f"http://127.0.0.1:{port}/upload"], capture_output=True, text=True)
    if done.stdout != "201":
        sys.exit(f"plain upload answered {done.stdout}")


def split_into_chunks(source, folder, chunk):
    """The file cut into chunk files, made once, so that curl sends each as one PATCH."""
    folder.mkdir()
    chunks = []
    with open(source, "rb") as data:
        while piece := data.read(chunk):
            chunks.append(folder / f"{len(chunks):05}")
            chunks[-1].write_bytes(piece)
    return chunks


def tus_upload(port, size, chunks, name):
    meta = f"filename {b64encode(name.encode()).decode()},folder {b64encode(b'/up').decode()}"
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    connection.request("POST", "/tus/", headers={"Tus-Resumable": "1.0.0", "Upload-Length": str(size),
                                                 "Upload-Metadata": meta, "Content-Length": "0"})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    if answer.status != 201:
        sys.exit(f"tus creation answered {answer.status}")
    url = f"http://127.0.0.1:{port}{answer.getheader('Location')}"
    # One curl for every PATCH, over one keep-alive connection, as the plain upload's curl.
    command = ["curl", "-s"]
    offset = 0
    for number, chunk in enumerate(chunks):
        if number:
            command.append("--next")
        command += ["-o", "/dev/null", "-w", "%{http_code}\\n", "-X", "PATCH", "-T", str(chunk),
                    "-H", "Tus-Resumable: 1.0.0", "-H", f"Upload-Offset: {offset}",
                    "-H", "Content-Type: application/offset+octet-stream", "-H", "Expect:", url]
        offset += chunk.stat().st_size
    done = subprocess.run(command, capture_output=True, text=True)
    if set(done.stdout.split()) != {"204"}:
        sys.exit(f"tus PATCHes answered {done.stdout.split()}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for piece in iter(lambda: data.read(PIECE), b""):
            digest.update(piece)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimb", default=str(HERE.parent / "build" / "nimb"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--chunk-mib", type=int, default=8)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="nimb-tus-bench-", dir="/var/tmp"))
    server = None
    try:
        share, home = work / "share", work / "home"
        (share / "up").mkdir(parents=True)
        home.mkdir()
        source = work / "source.bin"
        with open(source, "wb") as out:
            for _ in range(args.size_mib):
                out.write(os.urandom(PIECE))
        expected = sha256(source)
        chunks = split_into_chunks(source, work / "chunks", args.chunk_mib * PIECE)
        port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_STATE_HOME=str(work / "state"), NIMB_VERSION_SERVER="http://127.0.0.1:9")
        server = subprocess.Popen([args.nimb, "--path", str(share), "--port", str(port), "--log", ""],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        gib = args.size_mib / 1024
        results = {"plain": [], "tus": []}
        checked = set()
        for round_number in range(args.rounds + 1):  # the first round is a warm-up
            # The order alternates, and each upload starts with nothing left to write back:
            # otherwise the second of a pair pays for the first's dirty pages.
            for kind in ("plain", "tus") if round_number % 2 else ("tus", "plain"):
                name = f"{kind}-{round_number}.bin"
                os.sync()
                reset_peak(server.pid)
                rss_before = peak_kib(server.pid)
                cpu_before = cpu_seconds(server.pid)
                start = time.monotonic()
                if kind == "plain":
                    plain_upload(port, source, name)
                else:
                    tus_upload(port, source.stat().st_size, chunks, name)
                wall = time.monotonic() - start
                cpu = cpu_seconds(server.pid) - cpu_before
                growth = peak_kib(server.pid) - rss_before
                stored = share / "up" / name
                if kind not in checked:
                    if sha256(stored) != expected:
                        sys.exit(f"{kind}: the stored file differs from the one sent")
                    checked.add(kind)
                stored.unlink()
                if round_number:
                    results[kind].append((wall, cpu / gib, growth / 1024))
                print(f"round {round_number} {kind}: {wall:.2f} s, {cpu / gib:.2f} CPU s/GiB, "
                      f"peak +{growth / 1024:.1f} MiB", flush=True)
        medians = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in results.items()}
        for kind, (wall, cpu, growth) in medians.items():
            print(f"{kind:>6}: {args.size_mib / 1024 / wall:.2f} GiB/s, {cpu:.2f} CPU s/GiB, "
                  f"peak +{growth:.1f} MiB (medians)")
        ratios = [t / p for t, p in zip((r[0] for r in results["tus"]), (r[0] for r in results["plain"]))]
        cpu_ratios = [t / p for t, p in zip((r[1] for r in results["tus"]), (r[1] for r in results["plain"]))]
        print(f"tus / plain: rate {1 / statistics.median(ratios):.2f}, "
              f"CPU per GiB {statistics.median(cpu_ratios):.2f} (medians of per-round ratios)")
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
