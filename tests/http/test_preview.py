# labels: imagepreview preview
"""GET /preview: 30x30 previews of pictures, and the generator that makes them ahead of time.

Every server here gets its own TMPDIR, so its preview folder is <tmp>/nimb-previews-<uid>.
"""

import concurrent.futures
import hashlib
import io
import os
import re
import threading
import time
import struct
import zlib

import pytest
import requests
from PIL import Image

from api_client import login

PREFIX = "NIMBPICTUREPREVUE"
RED, BLUE = (220, 20, 20), (20, 20, 220)
ANSWER_TIMEOUT = 60  # a hang guard, not a speed test


def draw(path, size=(64, 48), color=RED, **save_options):
    """A plain picture in the format its extension names."""
    path.parent.mkdir(parents=True, exist_ok=True)
    fmt = {"jpg": "JPEG", "jpeg": "JPEG", "tif": "TIFF"}.get(path.suffix[1:].lower())
    Image.new("RGB", size, color).save(path, format=fmt, **save_options)
    return path


def preview_name(full_path, extension):
    return PREFIX + hashlib.md5(str(full_path).encode()).hexdigest() + extension


@pytest.fixture
def temp_root(tmp_path):
    root = tmp_path / "systemtmp"
    root.mkdir()
    return root


@pytest.fixture
def preview_dir(temp_root):
    return temp_root / f"nimb-previews-{os.geteuid()}"


@pytest.fixture
def start(start_nimb, temp_root):
    """Starts a server whose system temporary folder is temp_root (no generator pass runs
    during a test unless it asks for short timings)."""

    def start_with(*args, env=None):
        return start_nimb(*args, env={"TMPDIR": str(temp_root), **(env or {})})

    return start_with


def get_preview(server, file, session=None):
    response = (session or server.session).get(server.url_for("/preview"), params={"file": file},
                                               timeout=ANSWER_TIMEOUT)
    assert response.status_code == 200
    return response


def assert_empty(response):
    assert response.content == b"" and "Content-Type" not in response.headers


def picture_of(response):
    picture = Image.open(io.BytesIO(response.content))
    picture.load()
    return picture


def centre_colour(picture):
    return picture.convert("RGB").getpixel((15, 15))


def close_to(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


FORMATS = [  # picture name, format of the preview, content type answered
    ("a.jpg", "JPEG", "image/jpeg"),
    ("B.JPG", "JPEG", "image/jpeg"),
    ("c.jpeg", "JPEG", "image/jpeg"),
    ("d.png", "PNG", "image/png"),
    ("e.gif", "GIF", "image/gif"),
    ("f.tif", "TIFF", "application/octet-stream"),
    ("g.TIFF", "TIFF", "application/octet-stream"),
    ("h.bmp", "BMP", "image/bmp"),
]


def test_previews_are_30x30_in_the_format_of_the_extension(start, shared_dir, preview_dir):
    for name, _, _ in FORMATS:
        draw(shared_dir / name, size=(300, 120) if name < "d" else (12, 20))
    server = start()
    for name, fmt, content_type in FORMATS:
        response = get_preview(server, name)
        picture = picture_of(response)
        assert (picture.format, picture.size) == (fmt, (30, 30)), name
        assert response.headers["Content-Type"] == content_type, name
        assert close_to(centre_colour(picture), RED), name
        stored = preview_dir / preview_name(shared_dir / name, os.path.splitext(name)[1])
        assert stored.read_bytes() == response.content, name
    assert (preview_dir.stat().st_mode & 0o777) == 0o700


def test_a_stored_preview_is_served_without_decoding_again(start, shared_dir):
    draw(shared_dir / "a.jpg", color=RED)
    server = start()
    first = get_preview(server, "a.jpg").content
    draw(shared_dir / "a.jpg", color=BLUE)  # kept previews do not follow their pictures
    assert get_preview(server, "a.jpg").content == first


def test_names_as_the_listing_addresses_them(start, shared_dir, preview_dir):
    names = ["a+b.jpg", "100%.png", "sub dir/pic 1.jpg", "deep/er/Ünï.gif"]
    for name in names:
        draw(shared_dir / name)
    server = start()
    for name in names:
        folder, _, base = ("/" + name).rpartition("/")
        listing = server.session.get(server.url_for("/files"), params={"filepath": folder or "/"})
        icon = next(f["icon"] for f in listing.json()["files"] if f["name"] == base)
        assert icon.startswith("/preview?file="), name
        response = server.session.get(server.url_for(icon), timeout=ANSWER_TIMEOUT)
        assert picture_of(response).size == (30, 30), name
        assert (preview_dir / preview_name(shared_dir / name, os.path.splitext(name)[1])).exists()


def test_climbing_out_of_the_share_stays_inside(start, shared_dir, preview_dir, tmp_path):
    draw(shared_dir / "x.jpg", color=RED)
    draw(tmp_path / "x.jpg", color=BLUE)  # next to the share, never to be read
    server = start()
    for value in ["../../x.jpg", "/../x.jpg", "sub/../../x.jpg"]:
        assert close_to(centre_colour(picture_of(get_preview(server, value))), RED), value
    # Only "/" separates folders here: this names a file of the share that does not exist.
    assert_empty(get_preview(server, "..\\..\\x.jpg"))
    assert not (preview_dir / preview_name(tmp_path / "x.jpg", ".jpg")).exists()


def test_refused_callers_get_the_empty_answer(start, shared_dir):
    draw(shared_dir / "priv" / "a.jpg")
    draw(shared_dir / "pub" / "a.jpg")
    server = start("--rule", "::r:priv:|admin:secret:rwd")
    assert_empty(get_preview(server, "priv/a.jpg"))
    assert picture_of(get_preview(server, "pub/a.jpg")).size == (30, 30)

    assert login(server, "admin", "secret").ok
    assert picture_of(get_preview(server, "priv/a.jpg")).size == (30, 30)

    forged = requests.Session()
    forged.trust_env = False
    forged.cookies.set("JWT", "not.a.token")
    assert_empty(get_preview(server, "pub/a.jpg", session=forged))


def test_links_out_of_their_top_folder_get_the_empty_answer(start, shared_dir, tmp_path):
    draw(tmp_path / "outside.jpg")
    draw(shared_dir / "priv" / "secret.jpg")
    (shared_dir / "pub").mkdir()
    (shared_dir / "pub" / "out.jpg").symlink_to(tmp_path / "outside.jpg")
    (shared_dir / "pub" / "in.jpg").symlink_to(shared_dir / "priv" / "secret.jpg")
    server = start("--rule", "::r:priv:")
    for name in ["pub/out.jpg", "pub/in.jpg"]:
        assert_empty(get_preview(server, name))


def zeros_zlib(length, block=8 << 20):
    """zlib data of `length` zero bytes, quick to make: after a full flush every whole block
    compresses to the same bytes, so one is compressed and repeated."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = b"\0" * block
    whole, rest = divmod(length, block)
    adler = 1
    repeated = b""
    if whole:
        repeated = (packer.compress(zeros) + packer.flush(zlib.Z_FULL_FLUSH)) * whole
        for _ in range(whole):
            adler = zlib.adler32(zeros, adler)
    tail = packer.compress(b"\0" * rest) + packer.flush()
    adler = zlib.adler32(b"\0" * rest, adler)
    return b"\x78\xda" + repeated + tail + struct.pack(">I", adler)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def zero_png(path, width, height, depth=8, colour=0, interlaced=False):
    """A PNG of width x height black (or transparent) pixels, all of them stored."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    samples = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    length = 0
    for x0, y0, dx, dy in passes:
        columns, rows = -(-max(width - x0, 0) // dx), -(-max(height - y0, 0) // dy)
        if columns:
            length += rows * (1 + -(-columns * samples * depth // 8))
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(interlaced))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                     + chunk(b"IDAT", zeros_zlib(length)) + chunk(b"IEND", b""))


def bomb_png(path, side=30000):
    """A PNG whose header claims side x side pixels, all of them stored: a few hundred KB."""
    zero_png(path, side, side, depth=1)


def many_frames_gif(path, frames=3000):
    images = [Image.new("P", (8, 8), i % 2) for i in range(frames)]
    images[0].save(path, save_all=True, append_images=images[1:], duration=10)


def test_hostile_pictures_answer_empty_and_leave_the_server_serving(start, shared_dir, preview_dir):
    bomb_png(shared_dir / "bomb.png")
    draw(shared_dir / "whole.jpg", size=(1600, 1200), quality=90)
    data = (shared_dir / "whole.jpg").read_bytes()
    (shared_dir / "cut.jpg").write_bytes(data[: len(data) // 2])
    (shared_dir / "text.jpg").write_text("not a picture at all\n")
    (shared_dir / "empty.png").write_bytes(b"")
    (shared_dir / "notes.txt").write_text("hello\n")
    os.mkfifo(shared_dir / "fifo.jpg")
    (shared_dir / "folder.jpg").mkdir()
    many_frames_gif(shared_dir / "frames.gif")
    server = start()
    hostile = ["bomb.png", "cut.jpg", "text.jpg", "empty.png", "notes.txt", "fifo.jpg",
               "folder.jpg", "missing.jpg"]
    for name in hostile:
        assert_empty(get_preview(server, name))
    # A picture of many frames is previewed by its first one.
    assert picture_of(get_preview(server, "frames.gif")).size == (30, 30)
    assert server.session.get(server.url_for("/files"), params={"filepath": "/"}).status_code == 200
    made = {p.name for p in preview_dir.iterdir()}
    assert made == {preview_name(shared_dir / "frames.gif", ".gif")}


def peak_kib(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))


def test_pictures_beyond_the_decode_budget_get_the_empty_answer(start, shared_dir, preview_dir):
    # Within the pixel cap, but decoded whole: 10000 x 10000 x 4 samples x 2 bytes.
    zero_png(shared_dir / "deep.png", 10000, 10000, depth=16, colour=6, interlaced=True)
    zero_png(shared_dir / "fits.png", 3000, 2000, depth=16, colour=6, interlaced=True)
    server = start()
    assert picture_of(get_preview(server, "fits.png")).size == (30, 30)
    before = peak_kib(server.process.pid)
    assert_empty(get_preview(server, "deep.png"))
    assert peak_kib(server.process.pid) - before < 192 * 1024
    assert {p.name for p in preview_dir.iterdir()} == {preview_name(shared_dir / "fits.png", ".png")}


def test_concurrent_requests_for_one_picture_get_one_preview(start, shared_dir, preview_dir):
    draw(shared_dir / "big.png", size=(3000, 2000))
    server = start()

    def fetch(_):
        session = requests.Session()
        session.trust_env = False
        return get_preview(server, "big.png", session=session).content

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        answers = set(pool.map(fetch, range(16)))
    assert len(answers) == 1 and picture_of_bytes(answers.pop()).size == (30, 30)
    assert len(list(preview_dir.iterdir())) == 1


def picture_of_bytes(data):
    return Image.open(io.BytesIO(data))


def test_listings_stay_fast_while_many_previews_are_made(start, shared_dir, tmp_path):
    draw(tmp_path / "large.png", size=(2400, 1800))
    draw(tmp_path / "large.jpg", size=(4000, 3000))
    for i in range(200):
        source = tmp_path / ("large.png" if i % 2 else "large.jpg")
        os.link(source, shared_dir / f"p{i:03}{source.suffix}")
    server = start()
    done = threading.Event()
    latencies = []

    def list_every_100ms():
        session = requests.Session()
        session.trust_env = False
        while not done.is_set():
            began = time.monotonic()
            response = session.get(server.url_for("/files"), params={"filepath": "/"}, timeout=30)
            latencies.append((time.monotonic() - began, response.status_code))
            time.sleep(0.1)

    def fetch(i):
        session = requests.Session()
        session.trust_env = False
        name = f"p{i:03}{'.png' if i % 2 else '.jpg'}"
        return len(get_preview(server, name, session=session).content)

    lister = threading.Thread(target=list_every_100ms)
    lister.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(200) as pool:
            sizes = list(pool.map(fetch, range(200)))
    finally:
        done.set()
        lister.join()
    assert all(size > 0 for size in sizes)
    assert len(latencies) >= 3 and all(status == 200 for _, status in latencies)
    assert max(seconds for seconds, _ in latencies) < 1.0, sorted(latencies)[-5:]


# The generator, with each of its seconds made short.

def set_age(path, seconds):
    when = time.time() - seconds
    os.utime(path, (when, when))


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_generator_makes_covered_pictures_in_order_and_clears_old_previews(
        start, shared_dir, preview_dir, tmp_path):
    for name in ["a.jpg", "b.png", "c.JPG", "d.bmp", "e.gif", "sub/f.jpeg"]:
        draw(shared_dir / name)
    (shared_dir / "link.jpg").symlink_to(shared_dir / "a.jpg")
    (shared_dir / "text.png").write_text("no picture")
    preview_dir.mkdir(mode=0o700)
    planted = {  # name, age in seconds, whether clearOld removes it
        PREFIX + "0" * 32 + ".jpg": (86401, True),
        PREFIX: (86401, True),
        PREFIX + "1" * 32 + ".png": (23 * 3600, False),
        "other-old-file.jpg": (10 * 86400, False),
    }
    for name, (age, _) in planted.items():
        (preview_dir / name).write_bytes(b"x")
        set_age(preview_dir / name, age)

    start(env={"NIMB_PREVIEW_SECOND_MS": "10"})  # 30 ms after each preview
    covered = ["a.jpg", "b.png", "e.gif", "sub/f.jpeg"]  # in the order of the walk
    previews = [preview_dir / preview_name(shared_dir / n, os.path.splitext(n)[1]) for n in covered]
    assert wait_until(lambda: all(p.exists() for p in previews)
                      and not (preview_dir / PREFIX).exists())
    times = [p.stat().st_mtime_ns for p in previews]
    assert times == sorted(times) and len(set(times)) == len(times)
    expected = {p.name for p in previews} | {n for n, (_, gone) in planted.items() if not gone}
    assert {p.name for p in preview_dir.iterdir()} == expected


def test_the_generator_does_not_delay_shutdown(start, shared_dir, preview_dir):
    draw(shared_dir / "a.jpg")
    # Its pass ends with a wait of six minutes here.
    server = start(env={"NIMB_PREVIEW_SECOND_MS": "100"})
    assert wait_until(lambda: preview_dir.exists() and any(preview_dir.iterdir()))
    time.sleep(0.5)
    assert server.stop() == 0


def test_a_refused_preview_folder_turns_previews_off(start, shared_dir, temp_root, preview_dir,
                                                    tmp_path):
    draw(shared_dir / "a.jpg")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    preview_dir.symlink_to(elsewhere)
    server = start(env={"NIMB_PREVIEW_SECOND_MS": "1"})
    assert_empty(get_preview(server, "a.jpg"))
    time.sleep(0.2)  # time for a generator pass, were one to run
    assert not any(elsewhere.iterdir())


def test_with_previews_off_only_requests_make_previews(start, shared_dir, preview_dir, tmp_path):
    draw(shared_dir / "a.jpg")
    draw(shared_dir / "b.jpg")
    config = tmp_path / "nimb.ini"
    config.write_text("image.preview = false\n")
    server = start("--file", config, env={"NIMB_PREVIEW_SECOND_MS": "1"})
    assert picture_of(get_preview(server, "a.jpg")).size == (30, 30)
    time.sleep(0.3)  # time for a generator pass, were one to run
    assert [p.name for p in preview_dir.iterdir()] == [preview_name(shared_dir / "a.jpg", ".jpg")]
