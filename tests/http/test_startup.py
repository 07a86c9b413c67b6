# labels: startup
"""Start-up: command line, exit statuses and messages, and the console banner."""

import re
import socket
import subprocess

import pytest

from conftest import BANNER_END_LABEL, LOOPBACK

WEBSITE = "http://nimb.example/zelk"
AUTHOR = "nimb-team@nimb.example"
ANY_ADDRESS = "Accept any addresses"
GUEST_ANYTHING = 'GUEST:\n' + " " * 24 + '\t"/": RWD'
PARSER_ERROR = re.compile(r"nimb: error: .+, try --help\n")

ALLOW_HELP = (
    "Allowed IPv4 addresses(Allow any address by default).\n\n"
    "White list mode: \"listitem1[,listitem2,...]\"\n"
    "e.g. \"192.168.1.2-192.168.1.10,192.169.1.222\" allows this 10 addresses.\n\n"
    "Black list mode: \"not(listitem1[,listitem2,...])\"\n"
    "e.g. \"not(192.168.1.2-192.168.1.10,192.169.1.222)\" bans this 10 addresses!")
RULE_HELP = (
    "Access rules(anybody can access any thing by default).\n\n"
    "List defines like:\"USER:PWD:MASK[:DIR:MASK...][|...]\":\n"
    " 1,USER and PWD is account name and password\n"
    " 2,MASK:''=NO present,'r'=read,'w'=write,'d'=delete\n"
    " 3,r=view+download,w=r+upload+create+rename,d=w+delete\n"
    " 4,DIR is directory name, allows wildcard('*' & '?')\n"
    " 5,The 3rd field is access mask of shared root directory\n"
    " 6,The optional fields is pairs of sub-directory and mask\n"
    " 7,The optional sub-directory's mask overwrite parent's\n"
    " 8,You should avoid '|' ':' and white space(exclude DIR)\n"
    "For instance:\n"
    "\"::|root:804137:rw\" bans guest, and defines a account 'root' can do anything\n")
OPTION_HELP = {
    "--help": "Show context-sensitive help (also try --help-long and --help-man).",
    "--version": "Show application version.",
    "--path DIRECTORY": "Directory where stores shared files(Default is current directory).",
    "--port PORT": "HTTP listening port(Default is 80).",
    "--allow LIST": ALLOW_HELP,
    "--rule LIST": RULE_HELP,
    "--log DIRECTORY": "Log directory. Empty value will disable log.",
    "--file FILE": "A configuration file which overwrites & enhence the settings.",
}


# ---------------------------------------------------------------- exit statuses

@pytest.fixture
def a_file(tmp_path):
    path = tmp_path / "plain.txt"
    path.write_text("x")
    return path


# (arguments, status, exact standard error or a pattern); {missing}, {file} and {share}
# stand for a path that does not exist, a plain file and the shared directory.
FAILURES = [
    pytest.param(["--bogus"], 1, PARSER_ERROR, id="unknown option"),
    pytest.param(["--port"], 1, PARSER_ERROR, id="option without value"),
    pytest.param(["--port", "http"], 1, PARSER_ERROR, id="port not a number"),
    pytest.param(["--port", "-1"], 1, PARSER_ERROR, id="negative port"),
    pytest.param(["--port", "08"], 1, PARSER_ERROR, id="port bad octal"),
    pytest.param(["stray"], 1, PARSER_ERROR, id="positional argument"),
    pytest.param(["--path", "{missing}"], 1, "nimb: error: path '{missing}' does not exist, "
                 "try --help\n", id="missing path"),
    pytest.param(["--path={file}"], 1, "nimb: error: '{file}' is a file, try --help\n",
                 id="path is a file"),
    pytest.param(["--path", "{missing}", "--rule", "a:b"], 1,
                 "nimb: error: path '{missing}' does not exist, try --help\n",
                 id="parser before rules"),
    pytest.param(["--allow", " 10.0.0.1 , 10.0.0.300 "], 3,
                 'error on --allow="10.0.0.1,10.0.0.300"\n', id="bad allow echoed without spaces"),
    pytest.param(["--allow=10.0.0.9-10.0.0.1"], 3, 'error on --allow="10.0.0.9-10.0.0.1"\n',
                 id="reversed range"),
    pytest.param(["--rule", " \talice:pw \n"], 3, 'error on --rule="alice:pw"\n',
                 id="bad rule echoed trimmed"),
    pytest.param(["--rule", "bob:pw:rx"], 3, 'error on --rule="bob:pw:rx"\n', id="bad root mask"),
    pytest.param(["--allow", "1.2.3.999", "--rule", "a:b"], 3, 'error on --allow="1.2.3.999"\n',
                 id="allow before rule"),
    pytest.param(["--rule", "a:b", "--port", "70000"], 3, 'error on --rule="a:b"\n',
                 id="rule before trial listen"),
    pytest.param(["--port", "70000"], 2, "listen on 70000 fail\n", id="port above 65535"),
    pytest.param(["--port", "0x11170"], 2, "listen on 70000 fail\n", id="hexadecimal port"),
    pytest.param(["--port", "0210560"], 2, "listen on 70000 fail\n", id="octal port"),
]


@pytest.mark.parametrize("args, status, stderr", FAILURES)
def test_start_up_failure(run_nimb, shared_dir, tmp_path, a_file, args, status, stderr):
    names = {"missing": tmp_path / "no" / "such", "file": a_file, "share": shared_dir}
    args = [a.format(**names) for a in args]
    if not any(a.startswith("--path") for a in args):
        args = ["--path", str(shared_dir), *args]

    result = run_nimb(*args)

    assert result.status == status, result
    assert result.stdout == ""
    if isinstance(stderr, re.Pattern):
        assert stderr.fullmatch(result.stderr), result.stderr
    else:
        assert result.stderr == stderr.format(**names)


def test_error_names_program_as_started(run_nimb, nimb_bin, tmp_path):
    renamed = tmp_path / "fileshare"
    renamed.symlink_to(nimb_bin)
    result = run_nimb("--path", tmp_path / "gone", executable=renamed)
    assert (result.status, result.stdout) == (1, "")
    assert result.stderr == f"fileshare: error: path '{tmp_path / 'gone'}' does not exist, try --help\n"


def test_port_in_use(run_nimb, shared_dir):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind((LOOPBACK, 0))
        holder.listen()
        port = holder.getsockname()[1]
        result = run_nimb("--path", shared_dir, "--port", port)
    assert (result.status, result.stdout, result.stderr) == (2, "", f"listen on {port} fail\n")


@pytest.mark.engine
def test_port_held_by_running_server(nimb, run_nimb, shared_dir):
    result = run_nimb("--path", shared_dir, "--port", nimb.port)
    assert (result.status, result.stdout, result.stderr) == (2, "", f"listen on {nimb.port} fail\n")


@pytest.mark.parametrize("args", [
    ["--version"],
    ["--port", "70000", "--version"],  # ends before the port is tried
    ["--version", "--path", "/no/such/dir", "--rule", "a:b"],
], ids=["plain", "bad port", "bad path and rule"])
def test_version(run_nimb, args):
    result = run_nimb(*args)
    assert (result.status, result.stdout, result.stderr) == (0, "", "1.6\n")


def test_help(run_nimb):
    result = run_nimb("--help", "--port", "70000")
    assert (result.status, result.stdout) == (0, "")
    assert result.stderr.startswith("Usage: nimb")
    for option, text in OPTION_HELP.items():
        assert option in result.stderr
        # The usage layout indents continuation lines; each line of the text stays whole.
        for line in filter(None, (line.strip() for line in text.split("\n"))):
            assert line in result.stderr, line
    assert "--path DIRECTORY=." in result.stderr
    assert "--port PORT=80" in result.stderr


# ---------------------------------------------------------------- banner

def rows(text, first, extra):
    width = 79 - (first + extra)
    return array_rows([text[i:i + width] for i in range(0, len(text), width)], first)


def array_rows(items, first):
    return ("\n" + " " * first + "\t").join(items)


def banner_head(port, path, allow=ANY_ADDRESS, rules=GUEST_ANYTHING, log=""):
    """The banner up to the tab after the site-address label."""
    text = ("\n" + "*" * 41 + "\n"
            "       NIMB HTTP FILE SERVER 1.6 \n"
            f"       website: {WEBSITE} \n"
            f"       author: {AUTHOR} \n"
            + "*" * 41 + "\n\n"
            f"- Listening port: \t{port}\n"
            f"- Shared directory: \t{rows(str(path), 20, 4)}\n"
            f"- Allowed addresses: \t{allow}\n"
            f"- Access rules: \t{rules}\n")
    if log:
        text += f"- Log directory: \t{rows(str(log), 18, 8)}\n"
    return text + "- Your websites:  \t"


def banner_sites(port, addresses):
    """The rest of the banner after banner_head, for these local addresses."""
    port_part = "" if port == 80 else f":{port}"
    sites = [f"http://{a}{port_part}" for a in addresses]
    return (array_rows(sites, 18) + "\n"
            "- Webdav addresses:  \t" + array_rows([s + "/webdav" for s in sites], 21) + "\n\n\n")


def read_banner(server):
    """The banner from the start of standard output; ends the server once it is read."""

    def complete(out):
        label = out.find(BANNER_END_LABEL)
        return label >= 0 and out.find(b"\n\n\n", label) >= 0

    out = server.wait_for_stdout(complete)
    server.stop()
    assert complete(out), "no complete banner\n" + server.describe()
    end = out.find(b"\n\n\n", out.find(BANNER_END_LABEL)) + 3
    return out[:end].decode()


def split_sites(value, first):
    return value.split("\n" + " " * first + "\t") if value else []


def test_banner_defaults(start_nimb, shared_dir, free_port):
    banner = read_banner(start_nimb(port=free_port, wait=False))

    head = banner_head(free_port, shared_dir)
    assert banner[:len(head)] == head
    # This host's own addresses are not known here: check the shape of the two site lines.
    tail = re.fullmatch(r"(.*)\n- Webdav addresses:  \t(.*)\n\n\n", banner[len(head):], re.S)
    assert tail, banner
    sites, dav = split_sites(tail[1], 18), split_sites(tail[2], 21)
    assert all(re.fullmatch(rf"http://\d+\.\d+\.\d+\.\d+:{free_port}", s) for s in sites), sites
    assert not any(s.startswith("http://127.") for s in sites)
    assert dav == [s + "/webdav" for s in sites]


def test_banner_settings(start_nimb, tmp_path, free_port):
    # Relative names are made absolute and cleaned; lists are laid out in rows.
    (tmp_path / "rel").mkdir()
    server = start_nimb("--path", "./rel//", "--port", hex(free_port),
                        "--allow", " 10.0.0.1, 10.0.0.5-10.0.0.9 ",
                        "--rule", " ::r|root:pw:rwd:pub:r ",
                        "--log", "logs/../oplog/", "--file", tmp_path / "absent.ini",
                        port=free_port, cwd=tmp_path, wait=False)
    banner = read_banner(server)

    allow = "Allow:\n" + " " * 24 + "\t" + array_rows(["10.0.0.1", "10.0.0.5-10.0.0.9"], 24)
    rules = ("GUEST:\n" + " " * 24 + '\t"/": R\n'
             + " " * 16 + "\troot:\n"
             + " " * 24 + "\t" + array_rows(['"/": RWD', '"/pub": R'], 24))
    head = banner_head(free_port, tmp_path / "rel", allow, rules, tmp_path / "oplog")
    assert banner[:len(head)] == head


def test_banner_long_paths_and_ban_list(start_nimb, tmp_path, free_port):
    share = tmp_path / ("shared-" + "s" * 70)
    share.mkdir()
    log = tmp_path / ("log-" + "l" * 120)
    server = start_nimb("--path", share, "--log", log, "--allow", "NOT(10.0.0.1)",
                        "--rule", "", port=free_port, wait=False)
    banner = read_banner(server)

    head = banner_head(free_port, share, "Bans:\n" + " " * 24 + "\t10.0.0.1", log=log)
    assert len(str(share)) > 55 and len(str(log)) > 2 * 53
    assert banner[:len(head)] == head


# ------------------------------------------------- site addresses, in network namespaces

@pytest.fixture
def netns():
    """Makes network namespaces with loopback up and bridge interfaces holding given
    addresses; removes them afterwards. Needs root: skips where that is refused."""
    created = []

    def ip(*args):
        return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)

    def make(interfaces):
        name = f"nimbt-{len(created)}-{id(created):x}"
        try:
            added = ip("netns", "add", name)
        except FileNotFoundError:
            pytest.skip("the ip command is not installed")
        if added.returncode != 0:
            pytest.skip(f"cannot make a network namespace ({added.stderr.strip()}); needs root")
        created.append(name)
        steps = [["link", "set", "lo", "up"]]
        for device, addresses in interfaces:
            steps.append(["link", "add", device, "type", "bridge"])
            steps += [["addr", "add", address, "dev", device] for address in addresses]
        for step in steps:
            done = ip("-n", name, *step)
            if done.returncode != 0:
                pytest.skip(f"ip {' '.join(step)} refused: {done.stderr.strip()}")
        return name

    yield make
    for name in created:
        ip("netns", "delete", name)


@pytest.mark.parametrize("port, interfaces, expected", [
    pytest.param(8080, [], [], id="loopback only"),
    # Link-local addresses do not count; the interface stays down, which does not matter.
    pytest.param(8080, [("lan0", ["10.20.30.40/24", "169.254.7.7/16"])], ["10.20.30.40"],
                 id="one address"),
    # Interfaces in the system's order (creation), not by name or address.
    pytest.param(80, [("zeth0", ["192.168.50.2/24"]), ("aeth1", ["10.1.2.3/8"])],
                 ["192.168.50.2", "10.1.2.3"], id="two addresses port 80"),
])
def test_banner_site_addresses(start_nimb, netns, shared_dir, port, interfaces, expected):
    namespace = netns(interfaces)
    server = start_nimb(port=port, wait=False, prefix=("ip", "netns", "exec", namespace))
    banner = read_banner(server)
    assert banner == banner_head(port, shared_dir) + banner_sites(port, expected)


def test_an_empty_value_after_equals_takes_no_other_argument(start_nimb, tmp_path, free_port):
    share = tmp_path / "given"
    share.mkdir()
    server = start_nimb("--log=", f"--path={share}", "--file=", "--rule=::r|root:pw:rwd",
                        "--allow=", port=free_port, cwd=tmp_path, wait=False)
    banner = read_banner(server)

    rules = ("GUEST:\n" + " " * 24 + '\t"/": R\n'
             + " " * 16 + "\troot:\n"
             + " " * 24 + "\t" + array_rows(['"/": RWD'], 24))
    head = banner_head(free_port, share, rules=rules)
    assert banner[:len(head)] == head
