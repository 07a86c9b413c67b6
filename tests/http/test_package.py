# labels: packaging release
"""scripts/package.sh: the Debian package's contents, and what lintian says of it."""

import gzip
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]

# A package is made of a release build; the test command packs that one.
pytestmark = pytest.mark.skipif(
    os.environ.get("NIMB_SANITIZED", "").upper() in ("1", "ON", "TRUE"),
    reason="packages hold release builds")


def tool(name, package):
    found = shutil.which(name)
    if found is None:
        pytest.skip(f"{name} is not installed (Debian package {package}; scripts/setup.sh)")
    return found


@pytest.fixture(scope="module")
def package(nimb_bin, tmp_path_factory):
    tool("dpkg-deb", "dpkg")
    out = tmp_path_factory.mktemp("package")
    done = subprocess.run([str(TOP / "scripts" / "package.sh"), str(out), str(nimb_bin)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    debs = list(out.glob("nimb_*_*.deb"))
    assert len(debs) == 1 and str(debs[0]) == done.stdout.strip(), (debs, done.stdout)
    return debs[0]


def deb(*args):
    return subprocess.run(["dpkg-deb", *map(str, args)], capture_output=True, check=True,
                          timeout=60).stdout


def test_contents_and_control(package, tmp_path):
    listed = deb("-c", package).decode()
    paths = {line.split()[-1] for line in listed.splitlines()}
    for wanted in ("./usr/bin/nimb", "./lib/systemd/system/nimb.service", "./etc/nimb/nimb.ini",
                   "./usr/share/man/man1/nimb.1.gz", "./usr/share/doc/nimb/README.md",
                   "./usr/share/doc/nimb/copyright", "./usr/share/doc/nimb/changelog.gz"):
        assert wanted in paths, wanted
    assert re.search(r"^-rwxr-xr-x root/root .* \./usr/bin/nimb$", listed, re.MULTILINE)

    assert re.search(r"^Package: nimb$", deb("-f", package).decode(), re.MULTILINE)
    assert deb("-f", package, "Version").decode().strip() == "1.6"
    assert b"adduser" in deb("-f", package, "Depends")
    control = tmp_path / "control"
    deb("-e", package, control)
    assert (control / "conffiles").read_text() == "/etc/nimb/nimb.ini\n"
    assert "adduser --system" in (control / "postinst").read_text()

    files = tmp_path / "files"
    deb("-x", package, files)
    man = gzip.decompress((files / "usr/share/man/man1/nimb.1.gz").read_bytes()).decode()
    assert man.startswith(".TH NIMB 1") and "\\-\\-check\\-config" in man
    # The unpacked server is the one packed: it reads the packed configuration file.
    check = subprocess.run([files / "usr/bin/nimb", "--check-config", "--path", tmp_path,
                            "--file", files / "etc/nimb/nimb.ini"],
                           capture_output=True, text=True, timeout=60)
    assert check.returncode == 0, check.stderr


def test_the_conffile_names_every_key(package, tmp_path):
    deb("-x", package, tmp_path)
    conffile = (tmp_path / "etc/nimb/nimb.ini").read_text()
    read = set(re.findall(r'keys\.(?:first|all)\("([a-z.]+)"\)',
                          (TOP / "src/startup/cfg.cpp").read_text()))
    assert len(read) > 20
    missing = {key for key in read if not re.search(rf"^;{re.escape(key)} =", conffile, re.M)}
    assert not missing


def test_lintian_finds_no_error(package):
    lintian = tool("lintian", "lintian")
    done = subprocess.run([lintian, "--fail-on", "error", str(package)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert not re.search(r"^E: ", done.stdout, re.MULTILINE), done.stdout
