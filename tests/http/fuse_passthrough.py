"""A FUSE pass-through file system for tests that need a disk to misbehave on cue: calls of
one kind that wait at a gate the test opens, or writes that fail as on a full disk.
Needs /dev/fuse and the right to mount (callers skip otherwise)."""

import contextlib
import errno
import os
import subprocess
import threading

import pytest

fusepy = pytest.importorskip("fusepy")

GATE_TIMEOUT = 60  # a gate never holds the file system longer than this


class PassThrough(fusepy.Operations):
    """Serves `root`; calls of the gated kind wait until `gate` is opened, and writes fail
    with ENOSPC while `full` is set."""

    use_ns = True  # times in nanoseconds, as os.stat gives them

    def __init__(self, root, gated):
        self.root = root
        self.gated = gated
        self.gate = threading.Event()
        self.waiting = threading.Semaphore(0)  # released once per call that reached the gate
        self.full = threading.Event()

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
        if self.full.is_set():
            raise fusepy.FuseOSError(errno.ENOSPC)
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


@contextlib.contextmanager
def mounted(fs, mount):
    """`fs` mounted at `mount` while the block runs; skips the test where FUSE is missing."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("no /dev/fuse here")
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
        yield fs
    finally:
        fs.gate.set()
        # Lazily: a server that failed to stop may still hold files open there.
        subprocess.run(["umount", "-l", str(mount)], check=False)
        thread.join(10)
