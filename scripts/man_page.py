#!/usr/bin/env python3
"""Writes the man page nimb(1) in roff from the program's own --help (read on stdin)."""

import re
import sys

SECTIONS = """.SH FILES
.TP
.I /etc/nimb/nimb.ini
the configuration file the service reads (\\fB\\-\\-file\\fR); every key is described there
.TP
.I /var/lib/nimb, /var/cache/nimb, /var/log/nimb
the session key and resumable uploads, previews, and logs of the service
.SH SIGNALS
SIGHUP reads the configuration file again; SIGTERM stops the server after
\\fBshutdown.grace\\fR seconds.
.SH SEE ALSO
/usr/share/doc/nimb/README.md
"""


def roff_text(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def main():
    version = sys.argv[1]
    lines = sys.stdin.read().splitlines()
    out = [f'.TH NIMB 1 "" "nimb {version}" "User Commands"',
           ".SH NAME", "nimb \\- a file server for the local network",
           ".SH SYNOPSIS", "\\fBnimb\\fR [\\fIOPTIONS\\fR]",
           ".SH DESCRIPTION",
           "Shares one folder over HTTP: as files, through a JSON API, as web pages and as a",
           "WebDAV drive under /webdav, with accounts, per-folder masks and an address list.",
           ".SH OPTIONS"]
    option = re.compile(r"^  (--\S+(?: \S+)?)\s{2,}(.*)$")
    for line in lines:
        found = option.match(line)
        if found:
            out += [".TP", "\\fB" + roff_text(found.group(1)) + "\\fR", roff_text(found.group(2))]
        elif line.startswith("   ") and line.strip():
            out += [".br", roff_text(line.strip())]
    sys.stdout.write("\n".join(out) + "\n" + SECTIONS)


if __name__ == "__main__":
    main()
