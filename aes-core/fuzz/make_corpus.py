#!/usr/bin/env python3
"""Writes the seed files of this component's fuzz targets (run once; the output is committed).

Seeds start with the targets' control byte: bit 0 asks for resealing and, for
the container target, bits 1-2 pick the password.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
write = fuzz_corpus.corpus_writer(HERE)
read = fuzz_corpus.read
VECTORS = "/work/shared/vectors"
STREAM_DATA = os.path.join(HERE, "..", "tests", "data", "stream-v2")
PASSWORDS = ["correct horse battery staple", "mot de passe é", "", "mot de passe éx"]


def v1_header(chunk_size, plaintext_length, m=8192, t=1, p=1):
    count = max(1, -(-plaintext_length // chunk_size))
    return (b"ENC1\x01" + bytes(range(16)) + struct.pack(">IIB", m, t, p) + bytes(range(0xC0, 0xCC))
            + struct.pack(">IQQ", chunk_size, count, plaintext_length)), count


def laid_out(header, chunk_size, count, plaintext_length):
    """The header, a zero tag and every chunk with a zero tag: what resealing fills in."""
    out = header + bytes(16)
    for i in range(count):
        length = chunk_size if i + 1 < count else plaintext_length - (count - 1) * chunk_size
        out += bytes((i * 7 + j) & 0xFF for j in range(length)) + bytes(16)
    return out


def v2_header(entries, chunk_size, plaintext_length, mode=1):
    count = max(1, -(-plaintext_length // chunk_size))
    out = b"ENC1\x02" + bytes([mode])
    if mode == 0:
        out += bytes(range(16)) + struct.pack(">IIB", 19456, 2, 1)
    else:
        out += struct.pack(">H", len(entries))
        for ident, wrapped in entries:
            out += struct.pack(">H", len(ident)) + ident + struct.pack(">H", len(wrapped)) + wrapped
    return out + bytes(range(0xC0, 0xCC)) + struct.pack(">IQQ", chunk_size, count, plaintext_length), count


# Container, version 1: the small vectors with their password, as given and resealed.
cases = [line.split("\t") for line in read(os.path.join(VECTORS, "enc1-v1", "cases.tsv")).decode().splitlines()[1:]]
for name, password, _ in cases:
    data = read(os.path.join(VECTORS, "enc1-v1", name + ".enc"))
    if len(data) > 10000:
        data = data[:200]
        name += "-head"
    control = PASSWORDS.index(password) << 1
    write("container", name + ".raw", bytes([control]) + data)
    write("container", name + ".reseal", bytes([control | 1]) + data)
for chunk_size, length in [(1024, 2500), (1024, 1024), (1024, 0), (4096, 5000)]:
    header, count = v1_header(chunk_size, length)
    write("container", "laid-out-%d-%d.reseal" % (chunk_size, length), b"\x01" + laid_out(header, chunk_size, count, length))
header, count = v1_header(1024, 3000, m=8192, t=51)
write("container", "t-cost-51.raw", b"\x00" + laid_out(header, 1024, count, 3000))

# Version-2 files: recipients headers of every size limit, the password mode, the stream vectors.
entry = (bytes(32), bytes(512))
shapes = {
    "one-entry": ([entry], 1024, 2500),
    "empty-file": ([entry], 1048576, 0),
    "three-entries": ([entry, (b"\x01" * 32, b"\x02" * 512), (b"", b"")], 1024, 1024),
    "largest-fields": ([(b"\xaa" * 256, b"\xbb" * 1024)], 1024, 10),
    "sixty-four-entries": ([(bytes([i]), bytes([i])) for i in range(64)], 2048, 3000),
    "sixty-five-entries": ([(bytes([i]), bytes([i])) for i in range(65)], 2048, 3000),
    "id-too-long": ([(b"\xaa" * 257, b"")], 1024, 10),
    "chunk-size-1023": ([entry], 1023, 10),
    "password-mode": ([], 1024, 100),
}
for name, (entries, chunk_size, length) in shapes.items():
    header, count = v2_header(entries, chunk_size, length, mode=0 if not entries else 1)
    body = laid_out(header, chunk_size, count, length)
    write("stream_open", name + ".reseal", b"\x01" + body)
    write("stream_header", name, bytes([len(name) % 8]) + header + bytes(16))
for folder, names in [(STREAM_DATA, ["password-mode-v2", "four-bytes"]),
                      (os.path.join(VECTORS, "envelope"), ["chunk-size-1024", "empty-file", "not-for-bob",
                                                            "first-entry-unwraps-badly"])]:
    for name in names:
        data = read(os.path.join(folder, name + ".enc"))
        write("stream_open", name + ".raw", b"\x00" + data)
        write("stream_open", name + ".reseal", b"\x01" + data)
        write("stream_header", name, bytes([3]) + data)
for name in ["version-3", "to-alice-and-bob"]:
    head = read(os.path.join(VECTORS, "envelope", name + ".enc"), 1200)
    write("stream_header", name + "-head", b"\x05" + head)
    write("stream_open", name + "-head.raw", b"\x00" + head)
