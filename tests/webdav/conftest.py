"""The WebDAV suites share the black-box fixtures of tests/http (the real binary on a free
loopback port, the version check pointed at a closed loopback port), plus a small client."""

import importlib.util
import sys
from pathlib import Path

import pytest
import requests

HERE = Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("nimb_http_fixtures", HERE.parent / "http" / "conftest.py")
_fixtures = importlib.util.module_from_spec(_spec)
sys.modules["nimb_http_fixtures"] = _fixtures
_spec.loader.exec_module(_fixtures)
from nimb_http_fixtures import *  # noqa: E402,F401,F403  (fixtures and hooks)

# Two accounts, so that credentials are asked for; the guest may do nothing.
ACCOUNTS = "::|user:pass:rwd|other:secret:rwd"


class Dav:
    """requests against /webdav with the given credentials."""

    def __init__(self, server, auth=("user", "pass")):
        self.server = server
        self.session = requests.Session()
        self.session.trust_env = False
        self.session.auth = auth

    def url(self, path):
        return f"{self.server.url}/webdav{path}"

    def __call__(self, method, path, body=None, **headers):
        return self.session.request(method, self.url(path), data=body, headers=headers,
                                    timeout=30)

    def propfind(self, path, depth="1", body=None):
        return self(method="PROPFIND", path=path, body=body, Depth=depth)

    def proppatch(self, path, set_=None, remove=(), **headers):
        """Sets and removes properties named as ElementTree does ("{ns}name")."""
        return self("PROPPATCH", path, propertyupdate(set_ or {}, remove), **headers)

    def props(self, path, *names):
        """The text of each named property the resource has (Depth 0); missing ones left out."""
        asked = "".join(f'<p{i}:{local} xmlns:p{i}="{ns}"/>'
                        for i, (ns, local) in enumerate(split_name(n) for n in names))
        answer = self.propfind(path, "0", f'<D:propfind xmlns:D="DAV:"><D:prop>{asked}'
                                          '</D:prop></D:propfind>')
        assert answer.status_code == 207, answer.text
        import xml.etree.ElementTree as tree
        found = {}
        for propstat in tree.fromstring(answer.content).iter("{DAV:}propstat"):
            if " 200 " in propstat.findtext("{DAV:}status"):
                for prop in propstat.find("{DAV:}prop"):
                    found[prop.tag] = "".join(prop.itertext())
        return found

    def hrefs(self, path, depth="1"):
        answer = self.propfind(path, depth)
        assert answer.status_code == 207, answer.text
        import xml.etree.ElementTree as tree
        root = tree.fromstring(answer.content)
        return sorted(e.text for e in root.iter("{DAV:}href"))


def split_name(name):
    ns, local = name[1:].split("}")
    return ns, local


def propertyupdate(set_, remove=()):
    from xml.sax.saxutils import escape
    sets = "".join(f'<p:{local} xmlns:p="{ns}">{escape(value)}</p:{local}>'
                   for (ns, local), value in ((split_name(n), v) for n, v in set_.items()))
    removes = "".join(f'<p:{local} xmlns:p="{ns}"/>' for ns, local in map(split_name, remove))
    body = '<?xml version="1.0" encoding="utf-8"?><D:propertyupdate xmlns:D="DAV:">'
    if sets:
        body += f"<D:set><D:prop>{sets}</D:prop></D:set>"
    if removes:
        body += f"<D:remove><D:prop>{removes}</D:prop></D:remove>"
    return (body + "</D:propertyupdate>").encode()


def write_ini(folder, text):
    """A configuration file for --file, holding `text`."""
    path = folder / "nimb.ini"
    path.write_text(text)
    return path


@pytest.fixture
def dav_server(start_nimb):
    return start_nimb("--rule", ACCOUNTS)


@pytest.fixture
def dav(dav_server):
    return Dav(dav_server)
