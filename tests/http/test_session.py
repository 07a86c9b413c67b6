# labels: access front
"""Logging in and out, and how the front door treats session tokens."""

import http.client
import re
import threading
import time

import pytest
import requests

from api_client import in_a_day, login, make_token, multipart, signing_key, wait_for_log

RULES = "admin:Secret1:rwd|bob:pw:r"


@pytest.fixture
def server(start_nimb, shared_dir):
    (shared_dir / "docs").mkdir()
    return start_nimb("--rule", RULES)


def set_cookies(response):
    return response.raw.headers.getlist("Set-Cookie")


def test_login_sets_both_cookies_and_logs(server):
    response = server.session.post(server.url_for("/session"),
                                   data={"user": "admin", "pwd": "Secret1"},
                                   headers={"X-Real-IP": "10.9.8.7"})
    assert (response.status_code, response.content) == (201, b"")
    jwt, user = set_cookies(response)
    date = r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT"
    assert re.fullmatch(rf"JWT=[\w-]+\.[\w-]+\.[\w-]+; Path=/; Expires={date}; HttpOnly; "
                        r"SameSite=Lax", jwt), jwt
    assert re.fullmatch(rf"user=admin; Path=/; Expires={date}; SameSite=Lax", user), user
    expires = re.search(r"Expires=\w{3}, \d\d \w{3} (\d{4})", jwt).group(1)
    assert int(expires) == time.gmtime().tm_year + 1
    wait_for_log(server, "10.9.8.7 - user(admin) login\r\n")
    # The cookie carries the session: the user's own masks now apply.
    assert server.session.get(server.url_for("/files")).json()["currentMask"] == "RWD"


@pytest.mark.parametrize("account, cookie_value", [
    ("雪", "%E9%9B%AA"),
    ("José", "Jos%C3%A9"),
    ("50%", "50%25"),
])
def test_the_user_cookie_carries_any_name_percent_encoded(start_nimb, shared_dir, account,
                                                         cookie_value):
    server = start_nimb("--rule", f"{account}:pw:r|bob:pw:r")
    response = login(server, account, "pw")
    assert response.status_code == 201
    user = set_cookies(response)[1]
    assert user.startswith(f"user={cookie_value}; Path=/; "), user
    wait_for_log(server, f"127.0.0.1 - user({account}) login\r\n")
    # Read back decoded: on logout, and when a bad token ends the session.
    for method, path, token in (("DELETE", "/session", "abc"), ("GET", "/files", "forged")):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        connection.request(method, path, headers={"Cookie": f"JWT={token}; user={cookie_value}"})
        response = connection.getresponse()
        response.read()
        assert f"user={cookie_value}; Max-Age=0" in response.headers.get_all("Set-Cookie")
        connection.close()
    line = f"127.0.0.1 - user({account}) logout\r\n".encode()
    output = server.wait_for_stdout(lambda out: out.count(line) == 2, timeout=10)
    assert output.count(line) == 2, output


@pytest.mark.parametrize("how", ["urlencoded", "multipart", "query"])
def test_login_fields_from_body_or_query(server, how):
    url = server.url_for("/session")
    fields = {"user": "bob", "pwd": "pw"}
    if how == "urlencoded":
        response = requests.post(url, data=fields)
    elif how == "multipart":
        response = requests.post(url, files=multipart(**fields))
    else:
        response = requests.post(url, params=fields)
    assert response.status_code == 201


def test_body_value_wins_over_query(server):
    response = requests.post(server.url_for("/session"), params={"pwd": "wrong"},
                             data={"user": "bob", "pwd": "pw"})
    assert response.status_code == 201


@pytest.mark.parametrize("fields, status, message", [
    ({"user": "bob"}, 400, "invalid parameter"),
    ({"pwd": "pw"}, 400, "invalid parameter"),
    ({"user": "", "pwd": ""}, 400, "invalid parameter"),
    ({"user": "admin", "pwd": "secret1"}, 404, "user or password is wrong"),  # case matters
    ({"user": "nobody", "pwd": "pw"}, 404, "user or password is wrong"),
])
def test_login_refusals(server, fields, status, message):
    started = time.monotonic()
    response = requests.post(server.url_for("/session"), data=fields)
    elapsed = time.monotonic() - started
    assert (response.status_code, response.json()) == (status, {"error": message})
    assert response.headers["Content-Type"] == "application/json"
    assert "Set-Cookie" not in response.headers
    if status == 404:
        assert elapsed >= 0.95  # every failed attempt waits its second


def test_failed_logins_do_not_hold_up_others(server):
    finished = []

    def fail_login():
        requests.post(server.url_for("/session"), data={"user": "admin", "pwd": "x"})
        finished.append(time.monotonic())

    threads = [threading.Thread(target=fail_login) for _ in range(8)]
    for thread in threads:
        thread.start()
    time.sleep(0.2)  # let the eight reach their wait
    for _ in range(5):
        assert requests.get(server.url_for("/files")).status_code == 200
    served = time.monotonic()
    for thread in threads:
        thread.join()
    assert len(finished) == 8
    assert served < min(finished), "a normal request waited for the failed logins"


@pytest.mark.parametrize("cookies, expected_headers, logged_user", [
    ({"JWT": "abc", "user": "bob"}, ["JWT=abc; Max-Age=0", "user=bob; Max-Age=0"], "bob"),
    ({"JWT": "abc"}, ["JWT=abc; Max-Age=0"], ""),
    ({}, [], ""),
])
def test_logout_clears_the_cookies_it_was_sent(server, cookies, expected_headers, logged_user):
    cookie = "; ".join(f"{k}={v}" for k, v in cookies.items())
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.request("DELETE", "/session", headers={"Cookie": cookie} if cookie else {})
    response = connection.getresponse()
    assert (response.status, response.read()) == (204, b"")
    assert (response.headers.get_all("Set-Cookie") or []) == expected_headers
    connection.close()
    wait_for_log(server, f"127.0.0.1 - user({logged_user}) logout\r\n")


def forged_tokens(key):
    good = {"acc": "admin", "exp": in_a_day()}
    valid = make_token(key, good)
    head, body, signature = valid.split(".")
    tampered_body = make_token(key, {"acc": "bob", "exp": in_a_day()}).split(".")[1]
    return {
        "alg none": make_token(key, good, alg="none"),
        "wrong key": make_token("another-key-0123456", good),
        "tampered payload": f"{head}.{tampered_body}.{signature}",
        "expired": make_token(key, {"acc": "admin", "exp": int(time.time()) - 2}),
        "issued in the future": make_token(key, {**good, "iat": in_a_day()}),
        "account gone": make_token(key, {"acc": "ghost", "exp": in_a_day()}),
        "acc not a string": make_token(key, {"acc": 7, "exp": in_a_day()}),
        "RS256 header": make_token(key, good, header={"alg": "RS256", "typ": "JWT"}),
        "no dots": "garbage",
        "two parts": f"{head}.{body}",
    }


FORGERIES = list(forged_tokens("k" * 16))


@pytest.mark.parametrize("name", FORGERIES)
def test_forged_tokens_answer_401_and_clear_cookies(server, name):
    token = forged_tokens(signing_key(server))[name]
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.request("GET", "/files", headers={"Cookie": f"JWT={token}; user=admin"})
    response = connection.getresponse()
    assert (response.status, response.read()) == (401, b'{"error":"invalid token"}')
    assert response.headers["Content-Type"] == "application/json"
    assert response.headers.get_all("Set-Cookie") == [f"JWT={token}; Max-Age=0",
                                                      "user=admin; Max-Age=0"]
    connection.close()
    wait_for_log(server, "127.0.0.1 - user(admin) logout\r\n")


@pytest.mark.parametrize("alg", ["HS256", "HS384", "HS512"])
def test_tokens_signed_with_the_kept_key_are_accepted(server, alg):
    token = make_token(signing_key(server), {"acc": "bob", "exp": in_a_day()}, alg=alg)
    response = requests.get(server.url_for("/files"), cookies={"JWT": token})
    assert response.status_code == 200
    assert response.json()["currentMask"] == "R"


def test_empty_token_is_the_guest_and_public_paths_ignore_tokens(server):
    assert requests.get(server.url_for("/files"), cookies={"JWT": ""}).status_code == 200
    bad = {"JWT": "garbage"}
    for path in ("/", "/asset/x.js", "/x/contact"):
        assert requests.get(server.url_for(path), cookies=bad).status_code != 401, path
    assert requests.get(server.url_for("/files"), cookies=bad).status_code == 401


def test_logins_survive_a_restart_with_the_kept_key(start_nimb, shared_dir):
    first = start_nimb("--rule", RULES)
    assert login(first, "bob", "pw").status_code == 201
    token = first.session.cookies["JWT"]
    first.stop()
    key_file = first.home / ".config" / "nimb" / "token.key"
    # Each server gets a home of its own: point the next one at the first one's key.
    second = start_nimb("--rule", RULES, env={"XDG_CONFIG_HOME": str(key_file.parent.parent)})
    response = requests.get(second.url_for("/files"), cookies={"JWT": token})
    assert response.status_code == 200
    assert oct(key_file.stat().st_mode & 0o777) == "0o600"
