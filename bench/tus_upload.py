#!/usr/bin/python3
"""A resumable upload against the plain one, on the same build.

  tus_upload.py [--nimb build/nimb] [--rounds 3] [--size-mib 1024] [--chunk-mib 8]

Uploads one random file of --size-mib into the share, alternating within each round:
  plain  POST /upload, a multipart form (folder=/up and the file)
  tus    POST /tus/, then PATCH after PATCH of --chunk-mib over one keep-alive connection
Both are sent by the same small client, file data through sendfile.
The order of the two alternates between rounds, and each starts after a sync, outside the
timing. Per upload: wall seconds, the server's CPU seconds (utime + stime from /proc/PID/stat,
before and after) per GiB, and the growth of its peak resident size (VmHWM reset through
/proc/PID/clear_refs just before). The file is removed after each upload and compared
by SHA-256 once per kind. Prints the medians and the ratios tus / plain.

--warm-mib N (default 2048; 0 for none) writes and removes a file of N MiB before each
upload, in aligned 1 MiB writes. On a virtual machine whose balloon reports free memory to the host, blocks of free
memory handed back cost a host fault per page at their next use, and the kernel takes them
first for large page-cache folios, which aligned writes (the resumable upload's PATCHes)
get and the plain upload's (shifted by the form's head) do not. The file's folios, freed
just before, are still backed when the upload takes them.
"""
import argparse
import hashlib
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time
from base64 import b64encode
from pathlib import Path

from processes import Peak, Running, clean_env, cpu_seconds, free_port

HERE = Path(__file__).resolve().parent
PIECE = 1024 * 1024


class Client:
    """One keep-alive connection; file data goes out with sendfile, so the client costs the
    same little for both kinds and turns a PATCH's answer into the next PATCH at once."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=120)
        # As browsers and curl do: otherwise a body's last short segment waits for the
        # server's delayed ACK, 40 ms per request.
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.answers = self.socket.makefile("rb")

    def close(self):
        self.answers.close()
        self.socket.close()

    def send(self, method, target, fields, source=None, offset=0, count=0, head=b"", tail=b""):
        """Sends a request whose body is head, `count` bytes of `source` from `offset`, tail;
        returns the status and the answer's fields."""
        lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1",
                 f"Content-Length: {len(head) + count + len(tail)}"]
        lines += [f"{name}: {value}" for name, value in fields.items()]
        self.socket.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + head)
        if count:
            self.socket.sendfile(source, offset, count)
        if tail:
            self.socket.sendall(tail)
        status = int(self.answers.readline().split()[1])
        answer = {}
        while (line := self.answers.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode("latin-1").partition(":")
            answer[name.strip().lower()] = value.strip()
        if length := int(answer.get("content-length", "0")):
            self.answers.read(length)
        return status, answer


def plain_upload(port, source, name):
    boundary = "nimbbench" + os.urandom(8).hex()
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n/up\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    client = Client(port)
    with open(source, "rb") as data:
        status, _ = client.send("POST", "/upload",
                                {"Content-Type": f"multipart/form-data; boundary={boundary}"},
                                data, 0, source.stat().st_size, head, tail)
    client.close()
    if status != 201:
        sys.exit(f"plain upload answered {status}")


def tus_upload(port, source, name, chunk):
    size = source.stat().st_size
    meta = f"filename {b64encode(name.encode()).decode()},folder {b64encode(b'/up').decode()}"
    client = Client(port)
    status, answer = client.send("POST", "/tus/", {"Tus-Resumable": "1.0.0", "Upload-Length": size,
                                                   "Upload-Metadata": meta})
    if status != 201:
        sys.exit(f"tus creation answered {status}")
    with open(source, "rb") as data:
        for offset in range(0, size, chunk):
            status, _ = client.send("PATCH", answer["location"],
                                    {"Tus-Resumable": "1.0.0", "Upload-Offset": offset,
                                     "Content-Type": "application/offset+octet-stream"},
                                    data, offset, min(chunk, size - offset))
            if status != 204:
                sys.exit(f"tus PATCH at {offset} answered {status}")
    client.close()


def warm_page_cache(folder, mib):
    """Writes `mib` MiB into a file in aligned 1 MiB writes and removes it."""
    if not mib:
        return
    scratch = folder / "warm.bin"
    block = b"\1" * PIECE
    with open(scratch, "wb", buffering=0) as out:
        for _ in range(mib):
            out.write(block)
    scratch.unlink()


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
    parser.add_argument("--warm-mib", type=int, default=2048)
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
        port = free_port()
        env = clean_env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_STATE_HOME=str(work / "state"), NIMB_VERSION_SERVER="http://127.0.0.1:9")
        server = Running([args.nimb, "--path", share, "--port", port, "--log", ""], port, env)
        gib = args.size_mib / 1024
        results = {"plain": [], "tus": []}
        checked = set()
        for round_number in range(args.rounds + 1):  # the first round is a warm-up
            # The order alternates, and each upload starts with nothing left to write back:
            # otherwise the second of a pair pays for the first's dirty pages.
            for kind in ("plain", "tus") if round_number % 2 else ("tus", "plain"):
                name = f"{kind}-{round_number}.bin"
                os.sync()
                warm_page_cache(work, args.warm_mib)
                peak = Peak([server.pid])
                cpu_before = cpu_seconds(server.pid)
                start = time.monotonic()
                if kind == "plain":
                    plain_upload(port, source, name)
                else:
                    tus_upload(port, source, name, args.chunk_mib * PIECE)
                wall = time.monotonic() - start
                cpu = cpu_seconds(server.pid) - cpu_before
                growth = peak.growth_mib()
                stored = share / "up" / name
                if kind not in checked:
                    if sha256(stored) != expected:
                        sys.exit(f"{kind}: the stored file differs from the one sent")
                    checked.add(kind)
                stored.unlink()
                if round_number:
                    results[kind].append((wall, cpu / gib, growth))
                print(f"round {round_number} {kind}: {wall:.2f} s, {cpu / gib:.2f} CPU s/GiB, "
                      f"peak +{growth:.1f} MiB", flush=True)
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
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
