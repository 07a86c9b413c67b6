# labels: files fs net
"""A slow disk holds up only the requests that use it: writes and folder reads that hang
must not take the threads that serve everyone else.

The share is a FUSE pass-through whose writes (or folder reads) wait at a gate the test
opens, so "slow" is exact rather than timed. Needs /dev/fuse and the right to mount.
"""

import os
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from api_client import multipart
from fuse_passthrough import GATE_TIMEOUT, PassThrough, mounted


@pytest.fixture
def slow_share(tmp_path, request):
    """A share on a gated FUSE mount; request.param names the gated kind of call."""
    backing, mount = tmp_path / "backing", tmp_path / "mount"
    (backing / "docs").mkdir(parents=True)
    for index in range(32):
        (backing / f"folder{index}").mkdir()
    (backing / "small.txt").write_bytes(b"small")
    mount.mkdir()
    with mounted(PassThrough(str(backing), request.param), mount) as fs:
        yield fs, mount, backing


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
