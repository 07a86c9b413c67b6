# labels: release
"""davfs2 as a real client: the share mounted through FUSE with locks on takes a copy-in of
52 files (one of 200 MB), a rename, a delete, a new folder and an append to a non-ASCII
name, and the share holds byte for byte what was written once the drive is unmounted.

Mounting needs root: the test runs the privileged steps itself as root, through `sudo -n`
otherwise, and is skipped with the reason when neither can mount."""

import contextlib
import hashlib
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as tree
from pathlib import Path

import pytest

from conftest import ACCOUNTS, Dav

BIG = 200 * 1024 * 1024
LOCKDISCOVERY = '<D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/></D:prop></D:propfind>'
# mount.davfs's words for a machine that cannot mount, as opposed to a server that fails it.
CANNOT_MOUNT = ("fuse", "permission denied", "operation not permitted", "not allowed")


def privileged(*command):
    """The command as root: itself when we are root, else through sudo without a password."""
    if os.geteuid() == 0:
        return list(command)
    if shutil.which("sudo") is None:
        pytest.skip("mounting davfs2 needs root, and sudo is not installed")
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode != 0:
        pytest.skip("mounting davfs2 needs root, and sudo asks for a password")
    return ["sudo", "-n", *command]


def run_privileged(*command, timeout=60):
    return subprocess.run(privileged(*command), capture_output=True, text=True, timeout=timeout,
                          env={k: v for k, v in os.environ.items() if "proxy" not in k.lower()})


@contextlib.contextmanager
def davfs_mount(url, user, password):
    """The share mounted at a fresh folder; unmounted and cleaned up on every way out.

    The daemon runs as the davfs2 user, so its cache lies in a folder outside pytest's
    private ones, and its configuration (locks on, uploads at once on close) is ours."""
    if shutil.which("mount.davfs") is None:
        pytest.fail("davfs2 is not installed (scripts/setup.sh installs it)")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("no /dev/fuse on this machine")
    work = Path(tempfile.mkdtemp(prefix="nimb-davfs-"))
    mounted = False
    try:
        work.chmod(0o755)
        mountpoint = work / "mnt"
        mountpoint.mkdir()
        cache = work / "cache"
        (work / "secrets").write_text(f"{url} {user} {password}\n")
        (work / "secrets").chmod(0o600)
        (work / "davfs2.conf").write_text(
            f"use_locks 1\ndelay_upload 0\ncache_dir {cache}\nsecrets {work / 'secrets'}\n")
        prepared = run_privileged("sh", "-c", f'install -d -o root -g davfs2 -m 775 "{cache}" && '
                                  f'chown root "{work}/secrets" "{work}/davfs2.conf"')
        assert prepared.returncode == 0, prepared.stderr
        options = f"conf={work / 'davfs2.conf'},uid={os.getuid()},gid={os.getgid()}"
        done = run_privileged("mount", "-t", "davfs", "-o", options, url, str(mountpoint))
        if done.returncode != 0:
            said = (done.stdout + done.stderr).lower()
            if any(word in said for word in CANNOT_MOUNT):
                pytest.skip(f"davfs2 cannot mount here: {done.stderr.strip()}")
            pytest.fail(f"mount.davfs failed: {done.stdout}{done.stderr}")
        mounted = True
        yield mountpoint
    finally:
        if mounted and os.path.ismount(work / "mnt"):
            # umount waits until the daemon has sent what is in its cache; a lazy unmount is
            # the last resort so that no mount outlives the test.
            if run_privileged("umount", str(work / "mnt"), timeout=300).returncode != 0:
                run_privileged("umount", "-l", str(work / "mnt"))
        run_privileged("rm", "-rf", str(work))


@pytest.fixture
def drive(dav_server):
    """The share mounted for the account "user"; unmounted at the end whatever happened."""
    with davfs_mount(f"{dav_server.url}/webdav/", "user", "pass") as mountpoint:
        yield mountpoint


def unmount(mountpoint):
    """Unmounts now, so that what davfs2 holds reaches the server (the fixture then finds
    nothing left to unmount)."""
    done = run_privileged("umount", str(mountpoint), timeout=300)
    assert done.returncode == 0, done.stderr


def digests(root):
    return {p.relative_to(root).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in root.rglob("*") if p.is_file()}


def active_locks(dav, folder):
    answer = dav.propfind(folder, "1", LOCKDISCOVERY)
    assert answer.status_code == 207, answer.text
    return tree.fromstring(answer.content).findall(".//{DAV:}activelock")


def test_davfs2_mount_keeps_every_byte(dav_server, drive, shared_dir, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    (source / "big.bin").write_bytes(os.urandom(BIG))
    for i in range(51):
        (source / f"f{i:03}.bin").write_bytes(os.urandom(i * 997))  # f000 is empty
    dav = Dav(dav_server)
    odd = "données ü 日本.txt"

    (drive / "in").mkdir()
    for item in sorted(source.iterdir()):
        shutil.copyfile(item, drive / "in" / item.name)
    os.rename(drive / "in" / "f001.bin", drive / "in" / "renamed.bin")
    os.remove(drive / "in" / "f002.bin")
    (drive / "new folder").mkdir()
    (drive / "new folder" / "note.txt").write_text("in a new folder\n")
    (drive / odd).write_text("first line\n")
    with open(drive / odd, "a", encoding="utf-8") as appending:
        # Locks on: a file open for writing is locked on the server meanwhile.
        assert active_locks(dav, "/"), "davfs2 took no lock"
        appending.write("appended ü\n")
    unmount(drive)

    expected = {f"in/{name}": digest for name, digest in digests(source).items()}
    expected["in/renamed.bin"] = expected.pop("in/f001.bin")
    del expected["in/f002.bin"]
    expected["new folder/note.txt"] = hashlib.sha256(b"in a new folder\n").hexdigest()
    expected[odd] = hashlib.sha256("first line\nappended ü\n".encode()).hexdigest()
    assert digests(shared_dir) == expected
    assert (shared_dir / "in" / "big.bin").stat().st_size == BIG
    # Unmounting gave every lock back.
    assert [active_locks(dav, folder) for folder in ("/", "/in/", "/new folder/")] == [[], [], []]
