# labels: api files fs
"""Symbolic links: those that stay inside their top-level folder work as their targets; those
that lead out of it (out of the share, or into another folder with masks of its own) are
absent for reads and refused for changes, unless links.outside allows them."""

import io
import zipfile

import pytest
import requests

from api_client import multipart


@pytest.fixture
def linked(shared_dir, tmp_path):
    outside = tmp_path / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "secret.txt").write_text("outside")
    (shared_dir / "docs" / "sub").mkdir(parents=True)
    (shared_dir / "docs" / "sub" / "in.txt").write_text("inside")
    (shared_dir / "docs" / "alias").symlink_to("sub")  # stays in its folder: works as its target
    (shared_dir / "out").symlink_to(outside)
    (shared_dir / "out.txt").symlink_to(outside / "secret.txt")
    return shared_dir, outside


def attempts(server):
    """(what, response) for every endpoint that would act through the outside link."""
    post, get, delete = (lambda p, **kw: requests.post(server.url_for(p), **kw),
                         lambda p, **kw: requests.get(server.url_for(p), **kw),
                         lambda p, **kw: requests.delete(server.url_for(p), **kw))
    yield "download", get("/shared/out/secret.txt"), 404
    yield "download of a linked file", get("/shared/out.txt"), 404
    yield "folder index", get("/shared/out/"), 404
    yield "exists", get("/exist", params={"file": "/out/secret.txt"}), 404
    yield "listing", get("/files", params={"filepath": "/out"}), 400
    yield "zip", get("/downloaddir/out.zip"), 400
    yield "chosen entries", post("/downloadzip", data={"folder": "/", "name": "out"}), 404
    yield "chosen entries in it", post("/downloadzip", data={"folder": "/out",
                                                             "name": "secret.txt"}), 404
    yield "new folder", post("/newdir", files=multipart(filepath="/out/made")), 403
    yield "new text", post("/newtext", files=multipart(filepath="/out", title="t.txt",
                                                        text="x")), 403
    yield "rename", post("/rename", files=multipart(old="/out/secret.txt", new="moved")), 403
    yield "delete", delete("/rmfiles", files=multipart(filepath="/out/secret.txt")), 403
    yield "upload", post("/upload", files={"folder": (None, "/out"),
                                           "file": ("up.txt", b"data")}), 403


def test_links_out_of_the_share_are_refused(start_nimb, linked):
    share, outside = linked
    server = start_nimb("--rule", "::rwd")
    for what, response, status in attempts(server):
        assert response.status_code == status, (what, response.status_code, response.text)
    assert sorted(p.name for p in outside.iterdir()) == ["secret.txt", "sub"]
    assert (outside / "secret.txt").read_text() == "outside"
    # The whole share's archive holds neither the link's contents nor the link.
    names = zipfile.ZipFile(io.BytesIO(requests.get(server.url_for("/downloaddir/.zip")).content)
                            ).namelist()
    assert not [n for n in names if n.startswith("out")], names


def test_links_inside_the_share_work_as_their_targets(start_nimb, linked):
    share, _ = linked
    server = start_nimb("--rule", "::rwd")
    assert requests.get(server.url_for("/shared/docs/alias/in.txt")).text == "inside"
    names = zipfile.ZipFile(io.BytesIO(
        requests.get(server.url_for("/downloaddir/docs/alias.zip")).content)).namelist()
    assert names == ["in.txt"]
    whole = zipfile.ZipFile(io.BytesIO(
        requests.get(server.url_for("/downloaddir/.zip")).content)).namelist()
    assert "docs/alias/in.txt" in whole and "docs/sub/in.txt" in whole, whole
    response = requests.post(server.url_for("/newdir"),
                             files=multipart(filepath="/docs/alias/new"))
    assert response.status_code == 201
    assert (share / "docs" / "sub" / "new").is_dir()
    # The link itself may go; what it points to stays.
    response = requests.delete(server.url_for("/rmfiles"), files=multipart(filepath="/out"))
    assert response.status_code == 204
    assert not (share / "out").exists() and linked[1].is_dir()


def test_the_operator_may_allow_links_out(start_nimb, linked, tmp_path):
    config = tmp_path / "links.ini"
    config.write_text("links.outside = true\n")
    server = start_nimb("--rule", "::rwd", "--file", config)
    assert requests.get(server.url_for("/shared/out/secret.txt")).text == "outside"
    response = requests.post(server.url_for("/newdir"), files=multipart(filepath="/out/made"))
    assert response.status_code == 201
    assert (linked[1] / "made").is_dir()


def test_a_link_cannot_reach_a_masked_folder(start_nimb, shared_dir):
    for folder in ("pub", "priv"):
        (shared_dir / folder).mkdir()
    (shared_dir / "priv" / "f.txt").write_text("secret")
    (shared_dir / "pub" / "to_priv").symlink_to("../priv")
    (shared_dir / "alias").symlink_to("priv")  # a top-level name of its own
    server = start_nimb("--rule", "::rwd:priv:")
    get = lambda path, **kw: requests.get(server.url_for(path), **kw)
    assert get("/shared/priv/f.txt").status_code == 403  # the mask itself
    for path in ("/shared/pub/to_priv/f.txt", "/shared/alias/f.txt", "/shared/pub/to_priv/"):
        assert get(path).status_code == 404, path
    assert get("/exist", params={"file": "/pub/to_priv/f.txt"}).status_code == 404
    assert get("/files", params={"filepath": "/pub/to_priv"}).status_code == 400
    assert get("/downloaddir/alias.zip").status_code == 400
    for path in ("/downloaddir/.zip", "/downloaddir/pub.zip"):
        names = zipfile.ZipFile(io.BytesIO(get(path).content)).namelist()
        assert not [n for n in names if "f.txt" in n], (path, names)
    response = requests.delete(server.url_for("/rmfiles"),
                               files=multipart(filepath="/pub/to_priv/f.txt"))
    assert response.status_code == 403
    assert (shared_dir / "priv" / "f.txt").exists()
