#!/usr/bin/env python3
"""Writes the seed files of this component's fuzz targets (run once; the output is committed)."""
import base64
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
write = fuzz_corpus.corpus_writer(HERE)
VECTORS = "/work/shared/vectors"


# JSON: two signed documents of the shared vectors, the wire shapes, and the edges of the strict reader.
for name in ("ACME_Corp_admin.json", "Müller_Élodie.json"):
    shutil.copy(os.path.join(VECTORS, "directory", name), os.path.join(HERE, "corpus", "json", name.encode("ascii", "replace").decode().replace("?", "_")))
json_seeds = {
    "object.json": '{"a": 1, "b": [true, false, null], "c": {"d": "e"}}',
    "repeated-keys.json": '{"a": 1, "b": {"c": 2, "c": 3}, "x": 1, "x": 2, "a2": [{"k": 1, "k": 1}]}',
    "integers.json": '{"one": 1.0, "exp": 1e3, "neg": -1, "max": 18446744073709551615, "over": 18446744073709551616, '
                     '"min": -9223372036854775808, "under": -9223372036854775809, "zero": -0}',
    "escapes.json": '["\\u0000", "\\ud83d\\ude00", "\\"\\\\\\/\\b\\f\\n\\r\\t", "é", "~0/~1"]',
    "keys-with-slashes.json": '{"a/b": {"~": 1, "~": 2}, "": {"": null}}',
    "nested.json": "[" * 40 + "]" * 40,
    "message-list.json": '{"messages": [{"transport_id": "00112233445566778899aabbccddeeff", "size": 10, '
                         '"sha256": "' + "ab" * 32 + '", "deposited_at": 1700000000}], "more": false}',
    "array-form.json": '[["0123", 5, "' + "cd" * 32 + '", -1], true]',
    "scalar.json": ' "texte" \n',
    "bom.json": "\ufeff{}",
    "trailing.json": "{} {}",
    "floats.json": "[1.5, -0.0, 1e-400, 1e308, 2.2250738585072014e-308, 0.1]",
}
for name, text in json_seeds.items():
    write("json", name, text)

# Base64: both alphabets, every padding length, and texts just off canonical.
for i, raw in enumerate([b"", b"f", b"fo", b"foo", b"foob", b"\xff\xfe\xfd", bytes(range(32))]):
    write("base64", "standard-%d" % i, base64.b64encode(raw))
    write("base64", "url-%d" % i, base64.urlsafe_b64encode(raw).rstrip(b"="))
for name, text in {"unused-bits": "Zh==", "pad-inside": "Zg==Zg==", "white-space": "Zm9v\n", "url-padded": "Zg=="}.items():
    write("base64", name, text)

# Hexadecimal.
for name, text in {"empty": "", "lower": "00ff10ab", "upper": "00FF", "odd": "abc", "id16": "00112233445566778899aabbccddeeff"}.items():
    write("hex", name, text)
