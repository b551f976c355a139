#!/usr/bin/env python3
"""Writes the seed files of this component's fuzz targets (run once; the output is committed).

Seeds come from the shared directory vectors and from the texts of the
component's tests; signature_request seeds are the first name, the last name
and the role separated by the byte 0xFF.
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
write = fuzz_corpus.corpus_writer(HERE)
VECTORS = "/work/shared/vectors/directory"
PIN = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
SERVER_ID = "00010203-0405-0607-0809-0a0b0c0d0e0f"
USER_ID = "10010203-0405-0607-0809-0a0b0c0d0e0f"


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


# preferences.json: the written text, and the reading rules' table.
preferences = {
    "written": '{\n  "theme": 2,\n  "permanent_connection": true\n}',
    "both": '{"theme": 1, "permanent_connection": true}',
    "connection-only": '{"permanent_connection": true}',
    "empty": "{}",
    "theme-out-of-range": '{"theme": 7, "permanent_connection": true}',
    "theme-max": '{"theme": 4294967295}',
    "theme-over": '{"theme": 4294967296}',
    "theme-negative": '{"theme": -1}',
    "theme-fraction": '{"theme": 2.0}',
    "theme-text": '{"theme": "2"}',
    "theme-null": '{"theme": null}',
    "connection-number": '{"theme": 2, "permanent_connection": 1}',
    "theme-twice": '{"theme": 2, "theme": 2}',
    "extra": '{"theme": 2, "extra": [1, {"x": null}], "permanent_connection": true}',
    "extra-twice": '{"extra": 1, "extra": 2, "theme": 1}',
    "trailing-space": '{"theme": 2}\n  ',
    "trailing-value": '{"theme": 2}{}',
    "array": "[2, true]",
    "cut": '{"theme": 2, "perm',
    "bom": '\ufeff{"theme": 3}',
}
for name, text in preferences.items():
    write("preferences", name, text)


# The decrypted server list.
def server(**fields):
    record = {"server_id": SERVER_ID, "label": "Équipe", "server_user_id": USER_ID, "connection_type": "http",
              "connection_path": None, "endpoint": None, "url": "https://example.org", "tls_pins": [PIN],
              "ntfy_url": None}
    record.update(fields)
    return record


servers = {
    "empty": {"servers": []},
    "http": {"servers": [server()]},
    "http-ntfy": {"servers": [server(url="https://[2001:db8::1]:8443", ntfy_url="https://n:8", tls_pins=[PIN, "é" * 10])]},
    "local": {"servers": [server(connection_type="repertoire_local", connection_path="/partage/é", url=None, tls_pins=[])]},
    "two": {"servers": [server(), server(server_id="20010203-0405-0607-0809-0a0b0c0d0e0f", label='a"b',
                                          endpoint="https://e")]},
    "bad-id": {"servers": [server(server_id="../../precieux")]},
    "upper-id": {"servers": [server(server_id=SERVER_ID.upper())]},
    "unknown-type": {"servers": [server(connection_type="ftp")]},
    "bad-url": {"servers": [server(url="https://user@example.org/")]},
    "minimal": {"servers": [{"server_id": "x", "label": "l", "server_user_id": "u", "connection_type": "http"}]},
    "extra": {"version": 3, "servers": [dict(server(), inconnu={"a": [1]})]},
}
for name, value in servers.items():
    write("servers", name + ".json", compact(value))
for name, text in {
    "missing-label": '{"servers":[{"server_id":"x","server_user_id":"u","connection_type":"http"}]}',
    "label-twice": '{"servers":[{"server_id":"x","label":"l","label":"m","server_user_id":"u","connection_type":"http"}]}',
    "pins-null": '{"servers":[{"server_id":"x","label":"l","server_user_id":"u","connection_type":"http","tls_pins":null}]}',
    "servers-twice": '{"servers":[],"servers":[]}',
    "trailing": '{"servers":[]} []',
}.items():
    write("servers", name + ".json", text)

# A thread file's messages.
threads = {
    "two": '[{"message_id":"m1","from_me":true,"content":"Salut « toi »\\n","timestamp":1700000000},'
           '{"message_id":"m2","from_me":false,"content":"","timestamp":0}]',
    "empty": "[]",
    "escapes": '[{"message_id":"1","from_me":true,"content":"a\\"b\\\\c\\t\\u0001\\u001f\\u007f\\u2028/","timestamp":9223372036854775807},'
               '{"message_id":"2","from_me":false,"content":"accents éèà 😀","timestamp":-9223372036854775808}]',
    "array-form": '[["m",true,"c",5],{"message_id":"n","from_me":false,"content":"d","timestamp":-1,"extra":null}]',
    "object": '{"message_id":"m"}',
    "short-array": '[["m",true,"c"]]',
    "from-me-text": '[{"message_id":"m","from_me":"oui","content":"c","timestamp":1}]',
    "from-me-twice": '[{"message_id":"m","from_me":true,"from_me":true,"content":"c","timestamp":1}]',
}
for name, text in threads.items():
    write("conversation_thread", name + ".json", text)


def thread(**fields):
    record = {"id": "t1", "contact_file_name": "Dupont_Jean.json", "contact_firstname": "Jean",
              "contact_lastname": "Dupont", "last_message_at": -3, "unread": True, "known_message_ids": ["m1"]}
    record.update(fields)
    return record


metadata = {
    "one": compact({"threads": [thread()]}),
    "empty": '{"threads":[]}',
    "two": compact({"threads": [thread(contact_firstname="É", known_message_ids=["x", "y", "z", "x"]),
                                thread(id="b", last_message_at=-9223372036854775808, unread=False, known_message_ids=[])]}),
    "array-form": '{"threads":[["t","f","a","b",1,false,["m"]]]}',
    "root-array": "[[]]",
    "extra": ' \n{"threads":[],"autre":{"x":[1,2]}}\t',
    "short-thread": '{"threads":[["t","f","a","b",1,false]]}',
    "fraction": compact({"threads": [thread(last_message_at=1.5)]}),
    "too-large": '{"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",'
                 '"last_message_at":9223372036854775808,"unread":false,"known_message_ids":[]}]}',
    "id-twice": '{"threads":[{"id":"t","id":"u","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",'
                '"last_message_at":1,"unread":false,"known_message_ids":[]}]}',
}
for name, text in metadata.items():
    write("conversation_metadata", name + ".json", text)

# An outbox's index.json.
entry = {"local_id": "l1", "thread_id": "t1", "status": "Failed", "created_at": -4, "last_attempt_at": 17,
         "last_error": "boîte pleine", "message_id": "m1", "recipient_fingerprint_hex": "ab" * 32,
         "transport_id": None, "delivery": "Undeliverable"}
outbox = {
    "written": json.dumps({"entries": [entry]}, ensure_ascii=False, indent=2),
    "empty": '{\n  "entries": []\n}',
    "minimal": '{"entries":[{"local_id":"l","thread_id":"t","status":"Pending","created_at":3,"autre":{"x":1}}]}',
    "three": '{"entries":[{"local_id":"a","thread_id":"t","status":"Sent","created_at":5,"message_id":"m","delivery":"Received"},'
             '{"local_id":"b","thread_id":"t","status":"Failed","created_at":9,"message_id":"n","transport_id":"00112233445566778899aabbccddeeff","delivery":"Distributed"},'
             '{"local_id":"c","thread_id":"t","status":"Pending","created_at":5,"message_id":"m","delivery":"Unknown"}]}',
    "unknown-status": '{"entries":[{"local_id":"l","thread_id":"t","status":"Envoyé","created_at":3}]}',
    "delivery-null": '{"entries":[{"local_id":"l","thread_id":"t","status":"Sent","created_at":3,"delivery":null}]}',
    "version": '{"entries":[],"version":2}',
}
for name, text in outbox.items():
    write("outbox_index", name + ".json", text)

# Public-key documents: the shared directory as it is, then forms and variants of its files.
os.makedirs(os.path.join(HERE, "corpus", "documents"), exist_ok=True)
for name in sorted(os.listdir(VECTORS)):
    if name.endswith(".json"):
        shutil.copy(os.path.join(VECTORS, name),
                    os.path.join(HERE, "corpus", "documents", name.encode("ascii", "replace").decode().replace("?", "_")))
with open(os.path.join(VECTORS, "Bernard_Lucie.json"), encoding="utf-8") as f:
    independent = json.load(f)
with open(os.path.join(VECTORS, "ACME_Corp_admin.json"), encoding="utf-8") as f:
    admin = json.load(f)
documents = {
    "own-key-document": dict(independent, key_public="bm90IGEga2V5", user_signature="bm90IGEgc2lnbmF0dXJl"),
    "own-key-without-date": {k: v for k, v in independent.items() if k != "date"},
    "schema-version-over": dict(independent, schema_version=4294967296),
    "admin-nested-extra": dict(admin, extra={"a": [1, {"b": None}]}, identity=dict(admin["identity"], x={"y": []})),
    "admin-created-negative": dict(admin, created_at=-86400),
    "from-message": {"document_type": "cle_message_non_verifiee", "identity": {"firstname": "Élodie", "lastname": "Müller"},
                     "key_public": "TUlJQw=="},
    "from-message-reversed": {"key_public": "TUlJQw==", "identity": {"lastname": "B", "firstname": "A"},
                              "document_type": "cle_message_non_verifiee"},
    "probe-only": {"document_type": "cle_admin"},
    "signature-request": {"created_at": 1700000100, "document_id": "d85f18b2-f605-42a3-9072-bbd3731515bb",
                          "document_type": "cle_utilisateur_organisation",
                          "identity": {"firstname": " Élodie ", "lastname": "Müller"}, "key_public": "TUlJQw==",
                          "key_public_format": "SPKI-DER-base64", "organisation": "", "os": "linux",
                          "role": "Juriste \"senior\"\tà Lyon", "schema_version": 1,
                          "signature_algorithm": "RSA-PSS-SHA256", "user_signature": "dXNlcg==",
                          "version_velnari_aes_core": "2.1.0", "version_velnari_rsa_core": "1.2.0",
                          "version_velnari_rsa_enveloppe": "1.1.0", "version_velnari_rsa_keystore": "1.2.0"},
}
for name, value in documents.items():
    write("documents", name + ".json", json.dumps(value, ensure_ascii=False, indent=2))
admin_text = compact(admin)
for name, text in {
    "role-escaped-key": admin_text.replace('"organisation"', '"\\u006frganisation"'),
    "organisation-twice": admin_text[:-1] + ',"organisation":"ACME Corp"}',
    "created-at-exponent": admin_text.replace('"created_at":%d' % admin["created_at"], '"created_at":17e8'),
    "trailing-value": admin_text + " {}",
    "document-type-null": '{"document_type":null}',
}.items():
    write("documents", name + ".json", text)

# Signature request inputs: first name, last name and role.
requests = {
    "plain": ["Jean", "Dupont", "Comptable"],
    "accents-and-quotes": [" Élodie ", "Müller", 'Juriste "senior"\tà Lyon'],
    "controls": ["a\x00b", "c\x01\x1f\x7f", "rôle\n\r\b\f\\/"],
    "ill-formed": [b"\xc3(", b"\xed\xa0\x80", b"\xf4\x90\x80\x80\xc0\xaf"],
    "white-space-names": ["\u00a0\u2003", "Dupont", "Comptable"],
    "blank-role": ["Jean", "Dupont", "\t"],
    "no-separator": ["Jean"],
    "separator-in-role": ["Jean", "Dupont", b"a\xffb"],
}
for name, parts in requests.items():
    write("signature_request", name, b"\xff".join(p if isinstance(p, bytes) else p.encode("utf-8") for p in parts))
