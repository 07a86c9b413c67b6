#!/usr/bin/python3
"""Makes the mixed folder for bench item (f), and checks an archive of it.

  zip_tree.py make FOLDER MB
      fills FOLDER with about MB megabytes: 40% small text files copied from
      /usr/include (first in path order, each under 128 KiB), 36% random data in
      2.5 MB files named .jpg (with JPEG start and end markers), 24% random data in
      5 MB .bin files. Prints the file count and the total bytes.
  zip_tree.py check ARCHIVE FOLDER
      fails unless ARCHIVE is a valid zip (every entry's CRC checked) whose entries
      are all Deflate (method 8) and name exactly FOLDER's files, relative to it, with
      their sizes.
"""
import os
import random
import sys
import zipfile

TEXT_SOURCE = "/usr/include"
TEXT_FILE_CAP = 128 * 1024
JPG_SIZE = 2_500_000
BIN_SIZE = 5_000_000
SEED = 20261215  # the same random data on every run
DEFLATE = zipfile.ZIP_DEFLATED


def copy_text(folder, budget):
    """Copies regular files of TEXT_SOURCE, keeping their relative paths, until budget bytes."""
    copied = 0
    for root, dirs, files in os.walk(TEXT_SOURCE):
        dirs.sort()
        for name in sorted(files):
            source = os.path.join(root, name)
            if os.path.islink(source) or not os.path.isfile(source):
                continue
            size = os.path.getsize(source)
            if size == 0 or size > TEXT_FILE_CAP:
                continue
            target = os.path.join(folder, "text", os.path.relpath(source, TEXT_SOURCE))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(source, "rb") as src, open(target, "wb") as out:
                out.write(src.read())
            copied += size
            if copied >= budget:
                return
    sys.exit(f"{TEXT_SOURCE} holds only {copied} bytes of text, {budget} wanted")


def write_random(folder, stem, suffix, size, count, rng, head=b"", tail=b""):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        body = rng.randbytes(size - len(head) - len(tail))
        with open(os.path.join(folder, f"{stem}-{i:03}.{suffix}"), "wb") as out:
            out.write(head + body + tail)


def make(folder, megabytes):
    if os.path.exists(folder):
        sys.exit(f"{folder} exists already")
    total = megabytes * 1_000_000
    rng = random.Random(SEED)
    copy_text(folder, total * 40 // 100)
    jpeg_head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    write_random(os.path.join(folder, "photos"), "photo", "jpg", JPG_SIZE,
                 max(1, round(total * 36 / 100 / JPG_SIZE)), rng, jpeg_head, b"\xff\xd9")
    write_random(os.path.join(folder, "data"), "data", "bin", BIN_SIZE,
                 max(1, round(total * 24 / 100 / BIN_SIZE)), rng)
    files = regular_files(folder)
    print(f"{len(files)} files, {sum(files.values())} bytes")


def regular_files(folder):
    """{relative "/"-separated name: size} of every regular file under folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = os.path.getsize(path)
    return found


def check(archive, folder):
    expected = regular_files(folder)
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        not_deflate = [i.filename for i in infos if i.compress_type != DEFLATE]
        if not_deflate:
            sys.exit(f"{len(not_deflate)} entries are not method 8, e.g. {not_deflate[:3]}")
        files = {i.filename: i.file_size for i in infos if not i.is_dir()}
        if files != expected:
            missing = expected.keys() - files.keys()
            extra = files.keys() - expected.keys()
            wrong = [n for n in expected.keys() & files.keys() if expected[n] != files[n]]
            sys.exit(f"entries differ from the folder: {len(missing)} missing, {len(extra)} "
                     f"unknown, {len(wrong)} of another size, e.g. {sorted(missing)[:2]} "
                     f"{sorted(extra)[:2]} {wrong[:2]}")
        bad = z.testzip()
        if bad is not None:
            sys.exit(f"entry {bad} fails its CRC check")
    print(f"valid: {len(infos)} entries, all method 8, {len(files)} files as in the folder")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
