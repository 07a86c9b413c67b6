"""A lock belongs to the account that took it: its token counts in no one else's request,
other accounts see the lock without its token, and only the owner (or an account that
may delete there, to break a stale lock) removes it."""

import xml.etree.ElementTree as tree

import pytest

from conftest import Dav

# alice and bob write; carol may also delete, so she may break locks; the guest reads.
ACCOUNTS = "::r|alice:a:rw|bob:b:rw|carol:c:rwd"
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
            '</D:lockscope><D:locktype><D:write/></D:locktype>'
            '<D:owner>alice</D:owner></D:lockinfo>')
LOCKDISCOVERY = '<D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/></D:prop></D:propfind>'


@pytest.fixture
def server(start_nimb, shared_dir):
    (shared_dir / "d").mkdir()
    (shared_dir / "d" / "f.txt").write_text("alice's")
    return start_nimb("--rule", ACCOUNTS)


@pytest.fixture
def clients(server):
    return {name: Dav(server, auth) for name, auth in
            (("alice", ("alice", "a")), ("bob", ("bob", "b")), ("carol", ("carol", "c")),
             ("guest", ("", "")))}


@pytest.fixture
def token(clients):
    locked = clients["alice"]("LOCK", "/d/f.txt", LOCKINFO, Depth="0")
    assert locked.status_code == 200, locked.text
    return locked.headers["Lock-Token"].strip("<>")


def active_lock(client):
    """The one activelock of /d/f.txt as client sees it: (scope, owner, token or None)."""
    answer = client.propfind("/d/f.txt", "0", LOCKDISCOVERY)
    assert answer.status_code == 207, answer.text
    locks = tree.fromstring(answer.content).findall(".//{DAV:}activelock")
    assert len(locks) == 1
    scope = locks[0].find("{DAV:}lockscope")[0].tag
    return scope, locks[0].findtext("{DAV:}owner"), locks[0].findtext("{DAV:}locktoken/{DAV:}href")


def test_others_see_the_lock_but_not_its_token(clients, token):
    assert active_lock(clients["alice"]) == ("{DAV:}exclusive", "alice", token)
    for name in ("bob", "guest"):
        assert active_lock(clients[name]) == ("{DAV:}exclusive", "alice", None), name


def test_another_accounts_token_counts_as_unknown(clients, shared_dir, token):
    bob, alice = clients["bob"], clients["alice"]
    lock_file = shared_dir / "d" / "f.txt"
    tagged = f"<{bob.url('/d/f.txt')}> (<{token}>)"
    # With the token the If header names nothing bob holds (412); without it, it is locked.
    for headers, status in (({"If": f"(<{token}>)"}, 412), ({"If": tagged}, 412),
                            ({}, 423)):
        assert bob("PUT", "/d/f.txt", b"bob's", **headers).status_code == status, headers
    assert bob("LOCK", "/d/f.txt", None, If=f"(<{token}>)").status_code == 412  # no refresh
    # Even one who may delete (and so break the lock) cannot use it as alice's.
    assert clients["carol"]("DELETE", "/d/f.txt", If=f"(<{token}>)").status_code == 412
    assert lock_file.read_text() == "alice's"
    assert alice("PUT", "/d/f.txt", b"alice's again", If=f"(<{token}>)").status_code == 204
    assert lock_file.read_text() == "alice's again"


def test_only_the_owner_or_a_deleter_unlocks(clients, token):
    for name in ("bob", "guest"):
        assert clients[name]("UNLOCK", "/d/f.txt", **{"Lock-Token": f"<{token}>"}) \
            .status_code == 403, name
    assert clients["bob"]("PUT", "/d/f.txt", b"x").status_code == 423  # still locked
    assert clients["carol"]("UNLOCK", "/d/f.txt", **{"Lock-Token": f"<{token}>"}) \
        .status_code == 204
    assert clients["bob"]("PUT", "/d/f.txt", b"bob's").status_code == 204


def test_the_owner_unlocks_its_own(clients, token):
    assert clients["alice"]("UNLOCK", "/d/f.txt", **{"Lock-Token": f"<{token}>"}) \
        .status_code == 204
    assert clients["bob"]("PUT", "/d/f.txt", b"bob's").status_code == 204
