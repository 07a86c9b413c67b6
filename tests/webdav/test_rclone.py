"""rclone as a client of the endpoint: a tree copied in keeps its modification times (rclone
sends them as X-OC-Mtime) and its checksums (rclone check compares them), lists, moves and
deletes, and comes back byte for byte."""

import hashlib
import json
import os
import shutil
import subprocess

import pytest


def digests(root):
    return {str(p.relative_to(root)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in root.rglob("*") if p.is_file()}


@pytest.fixture
def rclone(dav_server, tmp_path):
    binary = shutil.which("rclone")
    assert binary, "rclone is not installed (scripts/setup.sh installs it)"
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["HOME"] = str(tmp_path)
    env["RCLONE_CONFIG"] = str(tmp_path / "rclone.conf")
    obscured = subprocess.run([binary, "obscure", "pass"], env=env, capture_output=True,
                              text=True, check=True).stdout.strip()
    remote = (f":webdav,url='{dav_server.url}/webdav/',vendor=owncloud,user=user,"
              f"pass='{obscured}':")

    def run(*args, succeed=True, quiet=True):
        done = subprocess.run([binary, *(["-q"] if quiet else []),
                               *[a.replace("DAV:", remote) for a in args]],
                              env=env, capture_output=True, text=True, timeout=120)
        if not succeed:
            return done
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def test_rclone_round_trip(rclone, shared_dir, tmp_path):
    source = tmp_path / "source"
    (source / "sub" / "deeper").mkdir(parents=True)
    (source / "random.bin").write_bytes(os.urandom(3 * 1024 * 1024 + 17))
    (source / "sub" / "name with space & ü.txt").write_text("text\n")
    (source / "sub" / "deeper" / "empty").write_bytes(b"")
    os.utime(source / "random.bin", (1577934245, 1577934245))

    rclone("copy", str(source), "DAV:tree")
    listed = {e["Path"]: e for e in json.loads(rclone("lsjson", "-R", "DAV:tree"))}
    assert listed["random.bin"]["ModTime"].startswith("2020-01-02T03:04:05")
    assert listed["random.bin"]["Size"] == 3 * 1024 * 1024 + 17
    assert listed["sub"]["IsDir"]

    rclone("moveto", "DAV:tree/sub", "DAV:moved")
    assert sorted(p.name for p in shared_dir.iterdir()) == ["moved", "tree"]
    back = tmp_path / "back"
    rclone("copy", "DAV:moved", str(back / "sub"))
    rclone("copy", "DAV:tree", str(back))
    assert digests(back) == digests(source)

    rclone("purge", "DAV:moved")
    rclone("delete", "DAV:tree")
    assert sorted(p.name for p in shared_dir.iterdir()) == ["tree"]
    assert list((shared_dir / "tree").iterdir()) == []


def test_rclone_check_compares_checksums(rclone, tmp_path):
    source = tmp_path / "source"
    (source / "sub").mkdir(parents=True)
    for name, size in (("a.bin", 200_000), ("sub/b.bin", 5), ("sub/empty", 0)):
        (source / name).write_bytes(os.urandom(size))
    rclone("copy", str(source), "DAV:tree")
    # Every file is compared by hash; none is left unchecked.
    done = rclone("check", str(source), "DAV:tree", succeed=False, quiet=False)
    assert done.returncode == 0, done.stderr
    assert "3 matching files" in done.stderr and "could not be checked" not in done.stderr

    # Same size, same time, other content: only the checksums tell.
    changed = source / "a.bin"
    stat = changed.stat()
    changed.write_bytes(os.urandom(200_000))
    os.utime(changed, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    done = rclone("check", str(source), "DAV:tree", succeed=False, quiet=False)
    assert done.returncode != 0 and "1 differences found" in done.stderr, done.stderr
