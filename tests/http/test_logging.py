# labels: startup base
"""Where log records go: console, operations log, debug log; their formats and rolling."""

import re

import requests

from api_client import multipart, wait_for_file, wait_for_log

STAMP = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"


def download_line(name):
    return f"127.0.0.1 - user() download '/{name}'\r\n".encode()


def fail_a_folder_creation(server):
    # A file stands where a parent folder should be: an error record.
    (server.share / "file").write_text("x")
    response = requests.post(server.url_for("/newdir"), files=multipart(filepath="/file/x"))
    assert response.status_code == 500


def test_levels_go_to_their_outputs_in_their_formats(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_text("a")
    logs = tmp_path / "logs" / "new"  # made with the first record
    server = start_nimb("--log", logs)
    requests.get(server.url_for("/shared/a.txt"))
    fail_a_folder_creation(server)

    console = wait_for_log(server, download_line("a.txt"))
    assert re.search(STAMP + rb" - 127\.0\.0\.1 - user\(\) download '/a\.txt'\r\n", console)
    ops = wait_for_file(logs / "ops.log", lambda data: download_line("a.txt") in data)
    assert re.fullmatch(STAMP + rb" - 127\.0\.0\.1 - user\(\) download '/a\.txt'\r\n", ops)

    debug = wait_for_file(server.home / ".zelk" / "debug.log", lambda data: b"\r\n" in data)
    assert re.fullmatch(STAMP + rb"\[manage\.cpp:createDir:\d+\] - create directory '.*/file/x'"
                        rb" with its parents fail: Not a directory\r\n", debug), debug
    # Failures stay out of the console and the operations log.
    assert b"create directory" not in server.stdout_bytes()
    assert b"create directory" not in (logs / "ops.log").read_bytes()


def test_a_quiet_run_leaves_no_log_files(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_text("a")
    work = tmp_path / "work"
    work.mkdir()
    server = start_nimb(cwd=work)
    requests.get(server.url_for("/shared/a.txt"))
    wait_for_log(server, download_line("a.txt"))
    server.stop()
    assert not (server.home / ".zelk").exists()
    assert list(work.iterdir()) == []


def test_operations_log_rolls_by_size(start_nimb, shared_dir, tmp_path):
    (shared_dir / "a.txt").write_text("a")
    logs = tmp_path / "logs"
    server = start_nimb("--log", logs, env={"NIMB_TEST_LOG_ROLL_BYTES": "200"})
    for _ in range(12):
        requests.get(server.url_for("/shared/a.txt"))
    wait_for_log(server, download_line("a.txt"))
    server.stop()
    rolled = sorted(p.name for p in logs.iterdir())
    assert "1.ops.log" in rolled and "2.ops.log" in rolled, rolled
    lines = b"".join((logs / name).read_bytes() for name in rolled).split(b"\r\n")
    assert len([line for line in lines if line]) == 12
    assert all(len((logs / name).read_bytes()) < 200 + 80 for name in rolled)


def test_debug_log_under_homedrive_and_homepath(start_nimb, tmp_path):
    drive = tmp_path / "drive"
    drive.mkdir()
    server = start_nimb(env={"HOME": "", "HOMEDRIVE": str(drive), "HOMEPATH": "/profile"})
    fail_a_folder_creation(server)
    debug = wait_for_file(drive / "profile" / ".zelk" / "debug.log", lambda d: b"\r\n" in d)
    assert b"create directory" in debug


def test_a_name_cannot_forge_a_record(start_nimb, shared_dir, tmp_path):
    logs = tmp_path / "logs"
    server = start_nimb("--log", logs)
    forged = "evil%0d%0a2026-01-01 00:00:00.000 - 127.0.0.1 - user(admin) removed '/x'%0d%0a.txt"
    requests.get(server.url_for("/shared/" + forged))  # a 404, logged all the same
    escaped = (b"download '/evil\\r\\n2026-01-01 00:00:00.000 - 127.0.0.1 - user(admin) "
               b"removed '/x'\\r\\n.txt'\r\n")
    ops = wait_for_file(logs / "ops.log", lambda data: escaped in data)
    assert ops.count(b"\r\n") == 1, ops
    assert escaped in wait_for_log(server, escaped)
