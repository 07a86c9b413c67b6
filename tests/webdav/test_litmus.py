"""The litmus WebDAV suite against a server with two accounts. litmus exits 0 whatever
the outcome, so the numbers come from its "summary for" lines."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import ACCOUNTS

GROUPS = {"basic": 16, "copymove": 13, "props": 30, "locks": 41, "http": 4}
SUMMARY = re.compile(r"<- summary for `(\w+)': of (\d+) tests run: (\d+) passed, (\d+) failed")


def test_litmus_passes_every_group_without_warnings(start_nimb, tmp_path):
    litmus = shutil.which("litmus")
    assert litmus, "litmus is not installed (scripts/setup.sh installs it)"
    server = start_nimb("--rule", ACCOUNTS)
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["TESTS"] = " ".join(GROUPS)
    done = subprocess.run([litmus, f"{server.url}/webdav/", "user", "pass"], cwd=tmp_path,
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)
    output = done.stdout + done.stderr
    found = {m[1]: (int(m[2]), int(m[3]), int(m[4])) for m in SUMMARY.finditer(output)}
    expected = {group: (count, count, 0) for group, count in GROUPS.items()}
    assert found == expected, output
    warnings = [line for line in output.splitlines() if "WARNING" in line]
    assert warnings == [], output
