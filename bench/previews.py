#!/usr/bin/python3
"""Picture previews: one 30x30 preview of a 24-megapixel JPEG, and previews per second.

(g1) The server's thumbnail code in process (build/nimb_preview_bench: the median of a
     few calls after a warm-up call, decode to JPEG bytes) against libvips' thumbnail
     alone in process with the same settings, libvips' command line
     (`vipsthumbnail -s 30x30!`, the whole process) and ImageMagick's
     (`convert-im6.q16 IN -resize 30x30! OUT`), alternating within each round.
(g2) nimb answering GET /preview for a folder of 500 photos (500 names, hard links to 5
     different 24-megapixel JPEGs, so every name is decoded) with 16 clients at once,
     against the same 500 files through vipsthumbnail in 2 parallel processes.

Usage: bench/previews.py [--rounds N]; needs a release build (scripts/build.sh release)
and builds nimb_preview_bench. Everything runs on 127.0.0.1 in a temporary folder.
"""

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import http.client
import urllib.parse

from processes import Running, clean_env, free_port

REPO = Path(__file__).resolve().parent.parent
NIMB = REPO / "build" / "nimb"
TIMER = REPO / "build" / "nimb_preview_bench"
CONVERT = "/usr/bin/convert-im6.q16"
VIPSTHUMBNAIL = "/usr/bin/vipsthumbnail"
PHOTOS = 500
DISTINCT = 5
CLIENTS = 16
RUN_TIMEOUT = 600


def ensure_tools():
    tools = [(VIPSTHUMBNAIL, "libvips-tools"), (CONVERT, "imagemagick-6.q16")]
    missing = [pkg for tool, pkg in tools if not os.access(tool, os.X_OK)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
        subprocess.run([*sudo, "apt-get", "install", "-y", "-qq", "--no-install-recommends",
                        *missing], check=True, env=env)
    subprocess.run(["cmake", "--build", str(REPO / "build"), "--target", "nimb_preview_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    if not os.access(NIMB, os.X_OK):
        sys.exit(f"no {NIMB}: build the release binary first")


def make_photo(path, seed):
    """A 6000x4000 JPEG with texture at every scale, so that it decodes like a photo."""
    from PIL import Image, ImageFilter
    noise = Image.effect_noise((1500, 1000), 60 + seed).convert("RGB")
    texture = Image.merge("RGB", [noise.getchannel(0),
                                  noise.rotate(90 * seed, expand=False).getchannel(0),
                                  Image.linear_gradient("L").resize((1500, 1000))])
    big = texture.resize((6000, 4000), Image.BICUBIC).filter(ImageFilter.DETAIL)
    big.save(path, quality=92)


def timed(command):
    began = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT)
    return (time.monotonic() - began) * 1000


def in_process_ms(photo, mode, calls=3):
    out = subprocess.run([str(TIMER), str(photo), str(calls), mode], check=True,
                         capture_output=True, text=True, timeout=RUN_TIMEOUT).stdout
    return statistics.median(float(line) for line in out.split())


def serve_previews(share, work):
    """Starts nimb (no background generator), asks for every preview, answers seconds."""
    temp = Path(tempfile.mkdtemp(dir=work))
    config = work / "nimb.ini"
    config.write_text("image.preview = false\n")
    port = free_port()
    env = clean_env(TMPDIR=str(temp), HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"),
                    NIMB_VERSION_SERVER="http://127.0.0.1:9")
    try:
        with Running([NIMB, "--path", share, "--port", port, "--file", config], port, env):
            def fetch(name):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=RUN_TIMEOUT)
                connection.request("GET", "/preview?file=" + urllib.parse.quote(name, safe=""))
                body = connection.getresponse().read()
                connection.close()
                return len(body)

            names = sorted(p.name for p in share.iterdir())
            began = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
                sizes = list(pool.map(fetch, names))
            seconds = time.monotonic() - began
            if not all(sizes):
                raise RuntimeError("an empty preview")
            return seconds
    finally:
        shutil.rmtree(temp)


def vipsthumbnail_folder(share, work):
    out = Path(tempfile.mkdtemp(dir=work))
    names = sorted(str(p) for p in share.iterdir())
    half = len(names) // 2
    began = time.monotonic()
    jobs = [subprocess.Popen([VIPSTHUMBNAIL, "-s", "30x30!", "-o", f"{out}/%s.jpg[Q=95]", *part],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for part in (names[:half], names[half:])]
    if any(job.wait(RUN_TIMEOUT) != 0 for job in jobs):
        raise RuntimeError("vipsthumbnail failed")
    seconds = time.monotonic() - began
    shutil.rmtree(out)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    rounds = parser.parse_args().rounds
    ensure_tools()
    print(f"load average: {os.getloadavg()}, cpus: {os.cpu_count()}")
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        photos = work / "photos"
        photos.mkdir()
        distinct = []
        for seed in range(DISTINCT):
            distinct.append(photos / f"source{seed}.jpg")
            make_photo(distinct[-1], seed)
        share = work / "share"
        share.mkdir()
        for i in range(PHOTOS):
            os.link(distinct[i % DISTINCT], share / f"photo{i:03}.jpg")
        photo = distinct[0]
        print(f"photo: 6000x4000, {photo.stat().st_size / 1e6:.1f} MB")

        one = {"in process": [], "libvips alone": [], "vipsthumbnail": [], "convert": []}
        folder_runs = {"nimb": [], "vipsthumbnail x2": []}
        target = work / "thumb.jpg"
        for round_number in range(rounds + 1):  # the first is a warm-up
            figures = {
                "in process": in_process_ms(photo, "ours"),
                "libvips alone": in_process_ms(photo, "libvips"),
                "vipsthumbnail": timed([VIPSTHUMBNAIL, "-s", "30x30!", "-o", f"{target}[Q=95]",
                                        str(photo)]),
                "convert": timed([CONVERT, str(photo), "-resize", "30x30!", "-quality", "95",
                                  str(target)]),
            }
            folder_figures = {"nimb": serve_previews(share, work),
                              "vipsthumbnail x2": vipsthumbnail_folder(share, work)}
            print(f"round {round_number}{' (warm-up)' if round_number == 0 else ''}: "
                  + ", ".join(f"{k} {v:.1f} ms" for k, v in figures.items()) + "; "
                  + ", ".join(f"{k} {PHOTOS / v:.1f}/s" for k, v in folder_figures.items()))
            if round_number == 0:
                continue
            for key, value in figures.items():
                one[key].append(value)
            for key, value in folder_figures.items():
                folder_runs[key].append(value)

        print("\none preview of a 24-megapixel JPEG, median ms:")
        for key, values in one.items():
            print(f"  {key:15} {statistics.median(values):8.1f}")
        for yardstick in ["libvips alone", "vipsthumbnail"]:
            ratio = statistics.median(a / b for a, b in zip(one["in process"], one[yardstick]))
            print(f"  in process / {yardstick}, median of per-round ratios: {ratio:.2f}")
        print(f"\n{PHOTOS} photos, previews per second (median):")
        for key, values in folder_runs.items():
            print(f"  {key:17} {PHOTOS / statistics.median(values):6.1f}")


if __name__ == "__main__":
    main()
