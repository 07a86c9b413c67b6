#!/usr/bin/python3
"""Bytes on the wire of the page at / : a first visit, then a repeat visit.

  wire_bytes.py [--bin build/nimb]

Starts the server on a free loopback port over a small temporary share (a folder and two
files), then fetches what a browser fetches for the page, as one that sends
"Accept-Encoding: gzip, deflate, br" would: the page, every asset its markup names
outside comments (the Internet Explorer extras sit in conditional comments), the jQuery
that js/jquery-pick.js writes in, the Glyphicons font the style sheet names (the page
uses its icons; a current browser takes the woff2), the listing of the root and the icons
it names. The repeat visit asks for the same, each with the If-None-Match and
If-Modified-Since its first answer allows. Prints one row per request and the totals:
the bytes received (status line, header fields and body as sent, chunk framing
included).
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LOOPBACK = "127.0.0.1"
ACCEPT = "gzip, deflate, br"
FONT = "asset/bootstrap/fonts/glyphicons-halflings-regular.woff2"
JQUERY = "asset/js/jquery.min.js"


class Connection:
    """One keep-alive HTTP/1.1 connection that counts what it receives."""

    def __init__(self, port):
        self.sock = socket.create_connection((LOOPBACK, port), timeout=10)
        self.pending = b""

    def _more(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("the server closed the connection")
        self.pending += data

    def _take(self, count):
        while len(self.pending) < count:
            self._more()
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def _line(self):
        while b"\r\n" not in self.pending:
            self._more()
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line + b"\r\n"

    def get(self, target, headers):
        fields = "".join(f"{name}: {value}\r\n" for name, value in headers.items())
        self.sock.sendall(f"GET {target} HTTP/1.1\r\nHost: {LOOPBACK}\r\n{fields}\r\n".encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self._line()
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        answer = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                answer[name.strip().lower()] = value.strip()
        received, body = len(head), b""
        if status == 304 or status < 200:
            pass
        elif answer.get("transfer-encoding", "").lower() == "chunked":
            while True:
                size_line = self._line()
                received += len(size_line)
                size = int(size_line.split(b";")[0], 16)
                chunk = self._take(size + 2)
                received += len(chunk)
                body += chunk[:size]
                if size == 0:
                    break
        else:
            body = self._take(int(answer.get("content-length", "0")))
            received += len(body)
        return status, answer, body, received


def decoded(answer, body):
    coding = answer.get("content-encoding", "identity")
    if coding == "gzip":
        import gzip
        return gzip.decompress(body)
    if coding == "br":
        import brotli
        return brotli.decompress(body)
    return body


def page_assets(page):
    markup = re.sub(r"<!--.*?-->", "", page, flags=re.S)
    names = re.findall(r'(?:src|href)="(asset/[^"]+)"', markup)
    return list(dict.fromkeys(names))


def start_server(binary, share, home):
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        port = probe.getsockname()[1]
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               NIMB_VERSION_SERVER=f"http://{LOOPBACK}:9")
    process = subprocess.Popen([str(binary), "--path", str(share), "--port", str(port)],
                               cwd=home, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection((LOOPBACK, port), timeout=1).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    sys.exit("the server did not start")


def visit(port, targets, previous):
    """Fetches the targets in turn; `previous` maps a target to its first answer's fields."""
    connection = Connection(port)
    rows = []
    for target in targets:
        headers = {"Accept-Encoding": ACCEPT}
        earlier = previous.get(target, {})
        if "etag" in earlier:
            headers["If-None-Match"] = earlier["etag"]
        if "last-modified" in earlier:
            headers["If-Modified-Since"] = earlier["last-modified"]
        status, answer, body, received = connection.get(target, headers)
        rows.append((target, status, answer, decoded(answer, body), received))
    return rows


def report(title, rows):
    print(f"{title}:")
    for target, status, answer, _, received in rows:
        coding = answer.get("content-encoding", "")
        print(f"  {received:8d}  {status}  {coding:4s}  {target}")
    total = sum(row[4] for row in rows)
    print(f"  {total:8d}  total ({total / 1000:.1f} kB)")
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--bin", default=str(ROOT / "build" / "nimb"))
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="nimb-wire-"))
    process = None
    try:
        share, home = work / "share", work / "home"
        (share / "docs").mkdir(parents=True)
        home.mkdir()
        (share / "notes.txt").write_text("notes\n")
        (share / "manual.pdf").write_bytes(b"%PDF-1.4\n")
        process, port = start_server(Path(args.bin).resolve(), share, home)

        first = visit(port, ["/"], {})
        page = first[0][3].decode("utf-8")
        assets = page_assets(page)
        targets = ["/" + name for name in assets + [JQUERY, FONT]]
        targets.append("/files?filepath=%2F")
        first += visit(port, targets, {})
        listing = json.loads(first[-1][3])
        icons = [f["icon"] for f in listing["files"] if f["icon"].startswith("asset/")]
        targets += ["/" + icon for icon in dict.fromkeys(icons)]
        first += visit(port, targets[len(first) - 1:], {})
        every = ["/"] + targets
        fields = {row[0]: row[2] for row in first}
        repeat = visit(port, every, fields)
        first_total = report("first visit", first)
        repeat_total = report("repeat visit", repeat)
        print(f"first visit {first_total} bytes, repeat visit {repeat_total} bytes")
    finally:
        if process is not None:
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
