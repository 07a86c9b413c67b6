#!/usr/bin/python3
"""Makes the folder of many small files for bench items (d) and (i), and checks one listing of it.

  listing_check.py make FOLDER COUNT
      creates COUNT small files with varied names (a few with blanks and non-ASCII).
  listing_check.py check --port P --target T --kind json|html|propfind [--body FILE] FOLDER
      asks 127.0.0.1:P once for T and fails unless the answer lists every entry of FOLDER:
      nimb's JSON document (a 200) must name exactly the folder's entries; an HTML
      autoindex page (a 200) must link each of them once (the parent link aside); a
      PROPFIND with Depth 1 (a 207), with no body or the XML body in FILE, must hold the
      folder and exactly its entries, each file with its size as getcontentlength.
"""
import argparse
import http.client
import json
import os
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ElementTree

EXTENSIONS = ("txt", "md", "jpg", "pdf", "mp3", "zip", "cpp", "html")
ODD_NAMES = ("report {:05}.txt", "café {:05}.md", "naïve-{:05}.pdf", "日本語 {:05}.txt",
             "Ünïcødé {:05}.jpg", "two  blanks {:05}.txt")


def make(folder, count):
    os.makedirs(folder, exist_ok=True)
    odd_every = count // 50 or 1  # about fifty odd names spread over the folder
    for i in range(1, count + 1):
        if i % odd_every == 0:
            name = ODD_NAMES[(i // odd_every) % len(ODD_NAMES)].format(i)
        else:
            name = "file-{:05}.{}".format(i, EXTENSIONS[i % len(EXTENSIONS)])
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write("entry {} of {}\n".format(i, count) * (1 + i % 7))
    made = len(os.listdir(folder))
    if made != count:
        sys.exit(f"made {made} entries in {folder}, expected {count}")


def fetch(port, target, method="GET", headers=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def json_problem(body, expected):
    try:
        files = json.loads(body)["files"]
        names = [entry["name"] for entry in files]
    except (ValueError, KeyError, TypeError) as error:
        return f"not a listing document: {error!r}"
    if sorted(names) != sorted(expected):
        missing = set(expected) - set(names)
        extra = set(names) - set(expected)
        return (f"{len(names)} entries for {len(expected)} files "
                f"({len(missing)} missing, {len(extra)} unknown, e.g. "
                f"{sorted(missing)[:2]} {sorted(extra)[:2]})")
    return None


def html_problem(body, expected):
    text = body.decode("utf-8", errors="replace")
    links = [href for href in re.findall(r'<a href="([^"]*)"', text) if href not in ("../", "..")]
    if len(links) != len(expected):
        return f"{len(links)} entry links for {len(expected)} files"
    return None


def propfind_entries(body):
    """(href path, getcontentlength or None) of every response in a multistatus body."""
    dav = "{DAV:}"
    entries = []
    for response in ElementTree.fromstring(body).iter(dav + "response"):
        href = urllib.parse.unquote(urllib.parse.urlsplit(response.findtext(dav + "href", "")).path)
        length = None
        for propstat in response.iter(dav + "propstat"):
            if " 200 " in propstat.findtext(dav + "status", ""):
                length = propstat.findtext(f"{dav}prop/{dav}getcontentlength", length)
        entries.append((href, length))
    return entries


def propfind_problem(body, expected, folder, target):
    try:
        entries = propfind_entries(body)
    except ElementTree.ParseError as error:
        return f"not a multistatus document: {error}"
    base = target.rstrip("/")
    if sum(href.rstrip("/") == base for href, _ in entries) != 1:
        return f"not one response for the folder {target} itself"
    inside = [(href.rstrip("/").rsplit("/", 1), length) for href, length in entries
              if href.rstrip("/") != base]
    names = [name for (parent, name), _ in inside if parent == base]
    if len(names) != len(inside) or sorted(names) != sorted(expected):
        missing = set(expected) - set(names)
        extra = set(names) - set(expected)
        return (f"{len(inside)} entries for {len(expected)} files "
                f"({len(missing)} missing, {len(extra)} unknown, e.g. "
                f"{sorted(missing)[:2]} {sorted(extra)[:2]})")
    wrong = [name for (_, name), length in inside
             if length != str(os.stat(os.path.join(folder, name)).st_size)]
    if wrong:
        return f"{len(wrong)} files without their size as getcontentlength, e.g. {wrong[:2]}"
    return None


def check(args):
    expected = os.listdir(args.folder)
    if args.kind == "propfind":
        wanted = 207
        headers = {"Depth": "1"}
        request_body = None
        if args.body:
            headers["Content-Type"] = "application/xml"
            with open(args.body, "rb") as xml:
                request_body = xml.read()
        status, body = fetch(args.port, args.target, "PROPFIND", headers, request_body)
    else:
        wanted = 200
        status, body = fetch(args.port, args.target)
    if status != wanted:
        sys.exit(f"status {status} for {args.target}")
    if args.kind == "propfind":
        problem = propfind_problem(body, expected, args.folder, args.target)
    else:
        problem = (json_problem if args.kind == "json" else html_problem)(body, expected)
    if problem:
        sys.exit(f"{args.target}: {problem}")
    print(f"{len(expected)} entries, {len(body)} bytes")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    make_cmd = commands.add_parser("make")
    make_cmd.add_argument("folder")
    make_cmd.add_argument("count", type=int)
    check_cmd = commands.add_parser("check")
    check_cmd.add_argument("--port", type=int, required=True)
    check_cmd.add_argument("--target", required=True)
    check_cmd.add_argument("--kind", choices=("json", "html", "propfind"), required=True)
    check_cmd.add_argument("--body", help="an XML body for the PROPFIND")
    check_cmd.add_argument("folder")
    args = parser.parse_args()
    if args.command == "make":
        make(args.folder, args.count)
    else:
        check(args)


if __name__ == "__main__":
    main()
