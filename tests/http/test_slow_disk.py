# labels: files fs net
"""A slow disk holds up only the requests that use it: writes and folder reads that hang
must not take the threads that serve everyone else.

The share is a FUSE pass-through whose writes (or folder reads) wait at a gate the test
opens, so "slow" is exact rather than timed. Needs /dev/fuse and the right to mount.
"""

import errno
import os
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
import requests

from api_client import multipart

fusepy = pytest.importorskip("fusepy")

GATE_TIMEOUT = 60  # a gate never holds the file system longer than this


class GatedPassThrough(fusepy.Operations):
    """Serves `root`; calls of the gated kind wait until `gate` is opened."""

    use_ns = True  # times in nanoseconds, as os.stat gives them

    def __init__(self, root, gated):
        self.root = root
        self.gated = gated
        self.gate = threading.Event()
        self.waiting = threading.Semaphore(0)  # released once per call that reached the gate

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _wait_at_gate(self, kind):
        if kind == self.gated:
            self.waiting.release()
            self.gate.wait(GATE_TIMEOUT)

    def _call(self, fn, *args):
        try:
            return fn(*args)
        except OSError as error:
            raise fusepy.FuseOSError(error.errno or errno.EIO)

    def getattr(self, path, fh=None):
        st = self._call(os.lstat, self._path(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size")
        times = {key: getattr(st, key + "_ns") for key in ("st_atime", "st_mtime", "st_ctime")}
        return {key: getattr(st, key) for key in keys} | times

    def readdir(self, path, fh):
        self._wait_at_gate("readdir")
        return [".", "..", *self._call(os.listdir, self._path(path))]

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        return self._call(os.open, self._path(path), flags)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return self._call(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait_at_gate("write")
        return self._call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._call(os.truncate, self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return 0

    def release(self, path, fh):
        self._call(os.close, fh)

    def chmod(self, path, mode):
        self._call(os.chmod, self._path(path), mode)

    def utimens(self, path, times=None):
        if times:
            self._call(lambda: os.utime(self._path(path), ns=times))
        else:
            self._call(os.utime, self._path(path))

    def mkdir(self, path, mode):
        self._call(os.mkdir, self._path(path), mode)

    def rmdir(self, path):
        self._call(os.rmdir, self._path(path))

    def unlink(self, path):
        self._call(os.unlink, self._path(path))

    def link(self, target, source):
        self._call(os.link, self._path(source), self._path(target))

    def rename(self, old, new):
        self._call(os.rename, self._path(old), self._path(new))

    def readlink(self, path):
        return self._call(os.readlink, self._path(path))


@pytest.fixture
def slow_share(tmp_path, request):
    """A share on a gated FUSE mount; request.param names the gated kind of call."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("no /dev/fuse here")
    backing, mount = tmp_path / "backing", tmp_path / "mount"
    (backing / "docs").mkdir(parents=True)
    for index in range(32):
        (backing / f"folder{index}").mkdir()
    (backing / "small.txt").write_bytes(b"small")
    mount.mkdir()
    fs = GatedPassThrough(str(backing), request.param)
    thread = threading.Thread(
        target=fusepy.FUSE, args=(fs, str(mount)),
        kwargs={"foreground": True, "nothreads": False}, daemon=True)
    thread.start()
    for _ in range(100):
        if os.path.ismount(mount):
            break
        if not thread.is_alive():
            pytest.skip("this machine does not let the test mount a FUSE file system")
        thread.join(0.05)
    else:
        pytest.skip("the FUSE mount did not appear")
    try:
        yield fs, mount, backing
    finally:
        fs.gate.set()
        # Lazily: a server that failed to stop may still hold files open there.
        subprocess.run(["umount", "-l", str(mount)], check=False)
        thread.join(10)


def post_new_text(server, index):
    return requests.post(server.url_for("/newtext"), timeout=GATE_TIMEOUT,
                         files=multipart(filepath="/docs", title=f"t{index}", text="x" * 1000))


def post_upload(server, index):
    return requests.post(server.url_for("/upload"), timeout=GATE_TIMEOUT,
                         files=[("folder", (None, "/docs")),
                                ("file", (f"u{index}.bin", b"y" * 300_000))])


def get_folder_index(server, index):
    # A folder each: requests for one folder may share its open descriptor, and the
    # kernel reads one descriptor's entries one call at a time.
    return requests.get(server.url_for(f"/shared/folder{index}/"), timeout=GATE_TIMEOUT)


@pytest.mark.parametrize("slow_share, hung_request, status", [
    ("write", post_new_text, 201),
    ("write", post_upload, 201),
    ("readdir", get_folder_index, 200),
], indirect=["slow_share"], ids=["new text", "upload", "folder index"])
def test_hung_disk_work_leaves_other_requests_served(slow_share, start_nimb, hung_request,
                                                     status):
    fs, mount, backing = slow_share
    server = start_nimb("--rule", "::r:docs:rw", share=mount)
    # More hung requests than the server has threads of any kind for them.
    hung = 2 * max(2, len(os.sched_getaffinity(0)))
    with ThreadPoolExecutor(hung) as clients:
        answers = [clients.submit(hung_request, server, i) for i in range(hung)]
        assert fs.waiting.acquire(timeout=30), "no request reached the gated disk"
        assert fs.waiting.acquire(timeout=30), "a second request never reached the disk"
        try:
            # Served from the page cache through the same mount, without a gated call.
            small = requests.get(server.url_for("/shared/small.txt"), timeout=10)
            assert (small.status_code, small.content) == (200, b"small")
        finally:
            fs.gate.set()
        assert [answer.result().status_code for answer in answers] == [status] * hung
    if hung_request is post_new_text:
        assert sorted(p.name for p in (backing / "docs").iterdir()) == sorted(
            f"t{i}" for i in range(hung))
