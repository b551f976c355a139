#!/usr/bin/env python3
"""Writes the seed files of the envelope opener's fuzz target (run once; the output is committed).

Seeds start with the target's control byte: bit 0 asks for resealing, bit 1
rewraps Alice's later entries instead of her first one.
"""
import hashlib
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
VECTORS = "/work/shared/vectors/envelope"
read = fuzz_corpus.read


def write(name, data):
    fuzz_corpus.corpus_writer(HERE)("open", name, data)


def fingerprint(pem):
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).digest()


alice = fingerprint(os.path.join(ROOT, "test-support", "data", "keys", "alice.pem"))
bob = fingerprint(os.path.join(ROOT, "test-support", "data", "keys", "bob.pem"))

for name in ["chunk-size-1024", "empty-file", "not-for-bob", "first-entry-unwraps-badly", "password-mode-v2",
             "four-bytes"]:
    data = read(os.path.join(VECTORS, name + ".enc"))
    write(name + ".raw", b"\x00" + data)
    write(name + ".reseal", b"\x01" + data)
write("first-entry-unwraps-badly.reseal-later", b"\x03" + read(os.path.join(VECTORS, "first-entry-unwraps-badly.enc")))
for name in ["to-alice-and-bob", "version-3"]:
    write(name + "-head.raw", b"\x00" + read(os.path.join(VECTORS, name + ".enc"), 1200))


def laid_out(entries, chunk_size, length):
    count = max(1, -(-length // chunk_size))
    out = b"ENC1\x02\x01" + struct.pack(">H", len(entries))
    for ident, wrapped in entries:
        out += struct.pack(">H", len(ident)) + ident + struct.pack(">H", len(wrapped)) + wrapped
    out += bytes(range(0xC0, 0xCC)) + struct.pack(">IQQ", chunk_size, count, length) + bytes(16)
    for i in range(count):
        n = chunk_size if i + 1 < count else length - (count - 1) * chunk_size
        out += bytes((i * 5 + j) & 0xFF for j in range(n)) + bytes(16)
    return out


wrap = bytes(512)
write("bob-then-alice.reseal", b"\x01" + laid_out([(bob, wrap), (alice, wrap)], 1024, 2600))
write("alice-twice.reseal", b"\x01" + laid_out([(alice, wrap), (alice, wrap)], 1024, 1024))
write("alice-twice.reseal-later", b"\x03" + laid_out([(alice, wrap), (alice, wrap)], 1024, 1024))
write("alice-empty-file.reseal", b"\x01" + laid_out([(alice, wrap)], 1048576, 0))
write("alice-short-id.reseal", b"\x01" + laid_out([(alice[:31], wrap), (alice, b"")], 2048, 100))
