# labels: big api zip
"""The one real archive over 4 GiB (the unit tests cross the ZIP64 limits with lowered
limits): a sparse file, streamed and checked from the archive's last MiB."""

import io
import struct
import zipfile
import zlib

import requests


class TailFile(io.RawIOBase):
    """A file of `size` bytes whose last bytes are `tail`; zeros before them."""

    def __init__(self, size, tail):
        super().__init__()
        self.size, self.tail, self.position = size, tail, 0

    def seekable(self):
        return True

    def readable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self.position, io.SEEK_END: self.size}[whence]
        self.position = base + offset
        return self.position

    def tell(self):
        return self.position

    def read(self, n=-1):
        end = self.size if n is None or n < 0 else min(self.size, self.position + n)
        start_of_tail = self.size - len(self.tail)
        zeros = max(0, min(end, start_of_tail) - self.position)
        data = bytes(zeros) + self.tail[max(0, self.position - start_of_tail):
                                         max(0, end - start_of_tail)]
        self.position = end
        return data


def read_tail_records(response, keep=1 << 20):
    """Streams the answer, keeping only its size and last bytes."""
    size, tail = 0, b""
    for piece in response.iter_content(1 << 20):
        size += len(piece)
        tail = (tail + piece)[-keep:]
    return size, tail


def test_zip64_for_a_file_over_4_gib(start_nimb, shared_dir):
    big_size = (4 << 30) + 100
    folder = shared_dir / "big"
    folder.mkdir()
    with open(folder / "big.mp4", "wb") as sparse:
        sparse.truncate(big_size - 100)
        sparse.seek(big_size - 100)
        sparse.write(b"e" * 100)
    (folder / "z.txt").write_text("after the big one")
    server = start_nimb()
    with requests.get(server.url_for("/downloaddir/big.zip"), stream=True, timeout=600) as response:
        assert response.status_code == 200
        size, tail = read_tail_records(response)
    assert size > big_size
    # End of central directory, its ZIP64 locator and record.
    eocd = tail.rindex(b"PK\x05\x06")
    locator = tail.rindex(b"PK\x06\x07", 0, eocd)
    (zip64_offset,) = struct.unpack_from("<Q", tail, locator + 8)
    record = tail.rindex(b"PK\x06\x06", 0, locator)
    entries, directory_size, directory_offset = struct.unpack_from("<QQQ", tail, record + 32)
    assert entries == 2
    assert zip64_offset == size - (len(tail) - record)
    assert directory_offset > 4 << 30
    archive = zipfile.ZipFile(TailFile(size, tail))
    big, small = archive.infolist()
    assert (big.filename, big.file_size, small.filename) == ("big.mp4", big_size, "z.txt")
    assert small.header_offset > 4 << 30
    crc, zeros = 0, bytes(1 << 20)
    for _ in range((big_size - 100) >> 20):
        crc = zlib.crc32(zeros, crc)
    assert big.CRC == zlib.crc32(b"e" * 100, crc)
    assert archive.read("z.txt") == b"after the big one"
