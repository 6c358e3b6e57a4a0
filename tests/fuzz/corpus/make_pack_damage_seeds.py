#!/usr/bin/env python3
"""Writes the damaged-entry seeds of the pack harness (run from this folder): small packs, built
by hand, whose entries end before their stated size, hold more than it, fail their checksum, or
whose stored data runs into the central directory or past the end of the file."""
import struct
import zlib

TEXT = b"".join(b"line %d of the seed, %d words\n" % (i, i * 7919 % 1000) for i in range(60))


def deflate(data):
    z = zlib.compressobj(6, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def local(name, method, crc, compressed, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, compressed, size,
                       len(name), 0) + name


def central(name, method, crc, compressed, size, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, compressed,
                       size, len(name), 0, 0, 0, 0, 0, offset) + name


def end(count, directory_size, directory_offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, directory_size,
                       directory_offset, len(comment)) + comment


def pack(entries):
    """entries: (name, method, data as stored, crc, compressed size, size) each."""
    body, directory = b"", b""
    for name, method, data, crc, compressed, size in entries:
        directory += central(name, method, crc, compressed, size, len(body))
        body += local(name, method, crc, compressed, size) + data
    return body + directory + end(len(entries), len(directory), len(body))


def write(name, data):
    with open("pack/" + name, "wb") as f:
        f.write(data)


crc = zlib.crc32(TEXT)
packed = deflate(TEXT)
n = len(TEXT)
short = deflate(TEXT[:-19])
write("damage-early-end.bqp", pack([(b"early.txt", 8, short, crc, len(short), n)]))
write("damage-size-too-large.bqp", pack([(b"large.bin", 8, packed, crc, len(packed), n + 1000),
                                         (b"large.txt", 0, TEXT, crc, n, n + 1000)]))
write("damage-runs-past.bqp", pack([(b"past.bin", 8, packed, zlib.crc32(TEXT[:-100]), len(packed),
                                     n - 100)]))
write("damage-bad-checksum.bqp", pack([(b"bad.txt", 0, TEXT, crc ^ 1, n, n),
                                       (b"bad.bin", 8, packed, crc ^ 1, len(packed), n),
                                       (b"empty.txt", 0, b"", 0x1234, 0, 0)]))
# Stored sizes that run 300 bytes into the central directory.
write("damage-past-directory.bqp", pack([(b"into.txt", 0, TEXT, crc, n + 300, n + 300)]))
# The entry's local header and data lie in the archive's comment, behind the directory, and its
# sizes run past the end of the file.
data = TEXT[:90]
name = b"beyond.txt"
record = central(name, 0, zlib.crc32(data), 1000, 1000, 46 + len(name) + 22)
write("damage-beyond-file.bqp",
      record + end(1, len(record), 0, local(name, 0, zlib.crc32(data), 1000, 1000) + data))
