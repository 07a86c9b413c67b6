# labels: packaging
"""packaging/nimb.service: how systemd rates its hardening, and what it must keep."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

UNIT = Path(__file__).resolve().parents[2] / "packaging" / "nimb.service"


def unit_lines():
    return [line.strip() for line in UNIT.read_text().splitlines()
            if line.strip() and not line.startswith("#")]


def test_exposure_is_rated_at_most_2():
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed (Debian package systemd; scripts/setup.sh)")
    done = subprocess.run([analyze, "security", "--offline=true", str(UNIT)],
                          capture_output=True, text=True, timeout=60)
    found = re.search(r"Overall exposure level for nimb\.service: (\d+\.\d+)", done.stdout)
    assert found, done.stdout + done.stderr
    assert float(found.group(1)) <= 2.0, done.stdout


def test_readiness_reload_and_privileges():
    lines = unit_lines()
    for wanted in ("Type=notify", "User=nimb", "ProtectSystem=strict", "NoNewPrivileges=yes",
                   "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "PrivateTmp=yes",
                   "MemoryDenyWriteExecute=yes", "SystemCallFilter=@system-service",
                   "StateDirectory=nimb", "CacheDirectory=nimb", "LogsDirectory=nimb"):
        assert wanted in lines, wanted
    assert any(line.startswith("WatchdogSec=") for line in lines)
    # The file is checked before the running server is asked to read it.
    reloads = [line for line in lines if line.startswith("ExecReload=")]
    assert reloads == ["ExecReload=/usr/bin/nimb --check-config --file /etc/nimb/nimb.ini",
                       "ExecReload=/bin/kill -HUP $MAINPID"]
