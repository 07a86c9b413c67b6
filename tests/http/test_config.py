# labels: startup
"""The configuration file (--file): its effects on the banner, the listener and the listing."""

import shutil
import socket
import subprocess

import pytest

from api_client import wait_for_debug_log
from conftest import LOOPBACK, find_free_port
from test_startup import array_rows, banner_head, read_banner


def write_ini(tmp_path, text, name="nimb.ini"):
    path = tmp_path / name
    path.write_text(text)
    return path


def rules_text(*users):
    """The banner's rules value for (label, [rows]) pairs, as formatRules lays them out."""
    parts = [f"{label}:\n" + " " * 24 + "\t" + array_rows(rows, 24) for label, rows in users]
    return ("\n" + " " * 16 + "\t").join(parts)


def listing(server, scheme="http", verify=True):
    url = f"{scheme}://{LOOPBACK}:{server.port}/files"
    return server.session.get(url, params={"filepath": "/"}, verify=verify, timeout=10)


# ---------------------------------------------------------------- banner

# (file text with {port} for a second free port, the banner's port ("file" for that one),
# allow and rules; None stands for the command line's value)
CLI_ALLOW = "Allow:\n" + " " * 24 + "\t127.0.0.1"
CLI_RULES = rules_text(("GUEST", ['"/": RWD']), ("alice", ['"/": RWD']))
BANNER_CASES = [
    pytest.param("PORT = {port}\n", "file", None, None, id="PORT in capitals"),
    pytest.param("[Default]\nport = {port}\n", "file", None, None, id="[Default] counts"),
    pytest.param("port = 0\n", None, None, None, id="port 0 ignored"),
    pytest.param("port = 0x1F90\n", None, None, None, id="hexadecimal port ignored"),
    pytest.param("port = {port}\nPort = 1\n", "file", None, None, id="first of two ports counts"),
    pytest.param("rule = bob:secret:r\n", None, None,
                 rules_text(("GUEST", ['"/": RW']), ("bob", ['"/": R'])),
                 id="rule replaces the command line's, guest left RW"),
    pytest.param("rule = ::r\nrule = bob:pw:rwd:pub:r\n", None, None,
                 rules_text(("GUEST", ['"/": R']), ("bob", ['"/": RWD', '"/pub": R'])),
                 id="two rule lines joined"),
    pytest.param("rule = bob:pw:r|carol:pw:rx|::\n", None, None,
                 rules_text(("GUEST", ['"/": RW']), ("bob", ['"/": R'])),
                 id="a bad rule applies up to its bad item"),
    pytest.param("rule =\n", None, None, None, id="an empty rule keeps the command line's"),
    pytest.param("allow = 10.0.0.1 , 10.0.0.5-10.0.0.9\n", None,
                 "Allow:\n" + " " * 24 + "\t" + array_rows(["10.0.0.1", "10.0.0.5-10.0.0.9"], 24),
                 None, id="allow replaces the command line's"),
    pytest.param("allow = not(10.0.0.1, 10.0.0.300, 10.0.0.2)\n", None,
                 "Bans:\n" + " " * 24 + "\t10.0.0.1", None, id="a bad allow applies in part"),
    pytest.param("[server]\nport = {port}\nrule = ::\nallow = 10.0.0.1\n", None, None, None,
                 id="keys under another section have no effect"),
    pytest.param("port = {port}\nrule = ::\nallow = 10.0.0.1\nthis line is not INI\n", None,
                 None, None, id="a void file has no effect"),
]


@pytest.mark.parametrize("text, port, allow, rules", BANNER_CASES)
def test_banner_after_file(start_nimb, shared_dir, tmp_path, free_port, text, port, allow, rules):
    file_port = find_free_port()
    ini = write_ini(tmp_path, text.format(port=file_port))
    expected_port = file_port if port == "file" else free_port
    server = start_nimb("--port", free_port, "--allow", "127.0.0.1", "--rule", "alice:pw:rwd",
                        "--file", ini, port=expected_port, wait=False)
    banner = read_banner(server)

    head = banner_head(expected_port, shared_dir, allow or CLI_ALLOW, rules or CLI_RULES)
    assert banner[:len(head)] == head


def test_log_follows_the_file(start_nimb, shared_dir, tmp_path, free_port):
    # A loaded file without a log key turns the log off; one that is not INI does not.
    for text, log in [("# nothing but a comment\n", ""),
                      ("log = other/../oplog/\n", tmp_path / "oplog"),
                      ("log = x\nnot INI\n", tmp_path / "cli-log")]:
        ini = write_ini(tmp_path, text)
        server = start_nimb("--log", "cli-log", "--file", ini, port=free_port, cwd=tmp_path,
                            wait=False)
        banner = read_banner(server)
        head = banner_head(free_port, shared_dir, log=log)
        assert banner[:len(head)] == head, text


def test_relative_path_is_kept_as_written(start_nimb, tmp_path, free_port):
    (tmp_path / "rel").mkdir()
    (tmp_path / "rel" / "inside.txt").write_text("x")
    ini = write_ini(tmp_path, "path = rel\n")
    server = start_nimb("--file", ini, port=free_port, cwd=tmp_path, wait=False)
    banner = read_banner(server)
    head = banner_head(free_port, "rel")
    assert banner[:len(head)] == head


# ---------------------------------------------------------------- start-up order

def test_file_port_is_the_one_tried(run_nimb, shared_dir, tmp_path, free_port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind((LOOPBACK, 0))
        holder.listen()
        taken = holder.getsockname()[1]
        ini = write_ini(tmp_path, f"port = {taken}\n")
        result = run_nimb("--path", shared_dir, "--port", free_port, "--file", ini)
    assert (result.status, result.stdout, result.stderr) == (2, "", f"listen on {taken} fail\n")


def test_bad_command_line_rule_ends_start_up_despite_file(run_nimb, shared_dir, tmp_path):
    ini = write_ini(tmp_path, "rule = bob:pw:r\n")
    result = run_nimb("--path", shared_dir, "--rule", "bob:pw", "--file", ini)
    assert (result.status, result.stdout, result.stderr) == (3, "", 'error on --rule="bob:pw"\n')


def test_ignored_file_is_noted_in_the_debug_log_only(start_nimb, tmp_path, free_port):
    ini = write_ini(tmp_path, "port = 1\n\nno separator here\n")
    server = start_nimb("--file", ini, port=free_port)
    wait_for_debug_log(server, f"configuration file '{ini}' ignored: line 3: not a section "
                               "header, a key line or a comment\r\n")
    server.stop()
    assert server.stderr() == ""
    assert "configuration file" not in server.stdout()


# ---------------------------------------------------------------- serving

@pytest.mark.engine
def test_allow_from_file_refuses_loopback(start_nimb, tmp_path):
    ini = write_ini(tmp_path, "allow = 10.0.0.1\n")
    server = start_nimb("--allow", "127.0.0.1", "--file", ini)
    response = listing(server)
    assert (response.status_code, response.text) == (403, "Forbidden\n")


@pytest.fixture
def pem_pair(tmp_path):
    """A self-signed certificate for 127.0.0.1 and its key."""
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    return cert, key


@pytest.mark.engine
def test_tls_files_turn_https_on(start_nimb, tmp_path, pem_pair):
    cert, key = pem_pair
    ini = write_ini(tmp_path, f"ssl.cert = {cert}\nssl.key = {key}\n")
    server = start_nimb("--file", ini)
    response = listing(server, "https", verify=str(cert))
    assert response.status_code == 200
    assert response.json()["files"] == []


@pytest.mark.engine
def test_directory_for_certificate_leaves_http(start_nimb, tmp_path, pem_pair):
    _, key = pem_pair
    ini = write_ini(tmp_path, f"ssl.cert = {tmp_path}\nssl.key = {key}\n")
    server = start_nimb("--file", ini)
    assert listing(server).status_code == 200
    wait_for_debug_log(server, f"configuration file '{ini}': ssl.cert '{tmp_path}' passed over: "
                               "it is a directory\r\n")
    assert server.stderr() == ""


@pytest.mark.engine
@pytest.mark.parametrize("text, icon", [
    ("# no image.preview key\n", "/preview?file=pic.jpg"),
    ("image.preview = FALSE\n", "asset/icons/image.ico"),
    ("image.preview = no\n", "/preview?file=pic.jpg"),
], ids=["absent", "FALSE", "no"])
def test_image_preview_in_listing(start_nimb, shared_dir, tmp_path, text, icon):
    (shared_dir / "pic.jpg").write_bytes(b"x")
    server = start_nimb("--file", write_ini(tmp_path, text))
    response = listing(server)
    assert response.status_code == 200
    assert [(f["name"], f["icon"]) for f in response.json()["files"]] == [("pic.jpg", icon)]


@pytest.mark.engine
def test_tls_requests_sent_together_are_all_answered(start_nimb, shared_dir, tmp_path, pem_pair):
    """Records that arrive together sit in the TLS library's buffer after the first request:
    the server must take the next request from there, not wait on the socket for it."""
    import ssl
    cert, key = pem_pair
    (shared_dir / "a.txt").write_bytes(b"alpha")
    server = start_nimb("--file", write_ini(tmp_path, f"ssl.cert = {cert}\nssl.key = {key}\n"))
    context = ssl.create_default_context(cafile=str(cert))
    with socket.create_connection((LOOPBACK, server.port), timeout=10) as raw, \
            context.wrap_socket(raw, server_hostname=LOOPBACK) as tls:
        request = b"GET /shared/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        tls.sendall(request * 2)  # two requests in one record
        tls.sendall(request)      # and a record of its own behind them
        tls.sendall(b"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                    b"Connection: close\r\n\r\n")
        received = b""
        while chunk := tls.recv(65536):
            received += chunk
    assert received.count(b"HTTP/1.1 200 ") == 3, received[:2000]
    assert received.count(b"alpha") == 3
    assert received.count(b"HTTP/1.1 ") == 4


def tls_session(server, cert, sessions, offered=None):
    """One request over TLS 1.3 by openssl s_client, offering the session saved in
    `offered`; the session given is saved in `sessions`. Whether the offered one was resumed."""
    command = ["openssl", "s_client", "-connect", f"127.0.0.1:{server.port}", "-tls1_3",
               "-CAfile", str(cert), "-sess_out", str(sessions), "-ign_eof"]
    if offered:
        command += ["-sess_in", str(offered)]
    # Read to the end of the answer (the server closes after it), and with it the tickets.
    done = subprocess.run(command, capture_output=True, timeout=30,
                          input=b"GET /shared/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    summary = [line for line in done.stdout.decode(errors="replace").splitlines()
               if line.startswith(("New, TLS", "Reused, TLS"))]
    assert summary, (done.stdout[-2000:], done.stderr[-2000:])
    return summary[0].startswith("Reused")


@pytest.mark.engine
def test_tls_clients_resume_sessions_only_with_the_servers_own_tickets(start_nimb, tmp_path,
                                                                       pem_pair):
    cert, key = pem_pair
    ini = write_ini(tmp_path, f"ssl.cert = {cert}\nssl.key = {key}\n")
    server = start_nimb("--file", ini)
    first, second = tmp_path / "first.pem", tmp_path / "second.pem"
    assert not tls_session(server, cert, first)
    assert tls_session(server, cert, second, offered=first)
    server.stop()
    # Ticket keys live in memory only: a new process makes new ones.
    server = start_nimb("--file", ini)
    assert not tls_session(server, cert, second, offered=first)
