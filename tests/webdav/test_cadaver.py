"""A scripted cadaver session, a client of the same family as Windows' and macOS' own:
every command must report success, the share must end as the commands say, and a lock
cadaver leaves behind must keep other writers out."""

import os
import shutil
import subprocess

from conftest import Dav

SCRIPT = """mkcol docs
put local.txt docs/a.txt
get docs/a.txt back.txt
copy docs/a.txt docs/b.txt
move docs/b.txt docs/c.txt
propset docs/c.txt colour blue
propget docs/c.txt colour
lock docs/a.txt
unlock docs/a.txt
delete docs/a.txt
lock docs/c.txt
put local.txt docs/c.txt
quit
"""


def test_cadaver_session(dav_server, shared_dir, tmp_path):
    cadaver = shutil.which("cadaver")
    assert cadaver, "cadaver is not installed (scripts/setup.sh installs it)"
    home = tmp_path / "cadaver-home"
    home.mkdir()
    netrc = home / ".netrc"
    netrc.write_text("machine 127.0.0.1\nlogin user\npassword pass\n")
    netrc.chmod(0o600)
    work = tmp_path / "work"
    work.mkdir()
    (work / "local.txt").write_text("from cadaver\n")
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["HOME"] = str(home)
    done = subprocess.run([cadaver, f"{dav_server.url}/webdav/"], input=SCRIPT, cwd=work,
                          env=env, capture_output=True, text=True, timeout=60)
    output = done.stdout + done.stderr
    commands = [line for line in SCRIPT.splitlines() if line not in ("quit", "propget docs/c.txt colour")]
    assert output.count("succeeded.") == len(commands), output
    assert "Value of colour is: blue" in output, output

    assert (work / "back.txt").read_text() == "from cadaver\n"
    assert sorted(p.name for p in (shared_dir / "docs").iterdir()) == ["c.txt"]
    # cadaver wrote under its lock and left the lock in place: nobody else may write.
    assert Dav(dav_server)("PUT", "/docs/c.txt", b"intruder").status_code == 423
    assert (shared_dir / "docs" / "c.txt").read_text() == "from cadaver\n"
