#!/usr/bin/env python3
"""Writes the seed files of this component's fuzz targets (run once; the output is committed).

wire_types and server_info seeds start with the targets' control byte: the
reader for the first, bit 0 (sign again) for the second.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fuzz_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
write = fuzz_corpus.corpus_writer(HERE)
PIN = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="


answers = {
    0: ['{"error":{"code":"not_found","message":"absent","transport_id":"00112233445566778899aabbccddeeff"}}',
        '{"error":{"code":"x","message":"é"}}', '[["x","y",null]]'],
    1: ['{"challenge_id":"c1","nonce":"bm9uY2U=","expires_in":60}', '["c","n",18446744073709551615]'],
    2: ['{"token":"t","expires_at":-5,"server_time":0}', '{"token":"t","expires_at":1.5,"server_time":0}'],
    3: ['{"protocol":1,"server_time":5,"ready":false,"reason":"x","max_file_bytes":9,"status_batch_max":3}',
        '[1,5,true,null,9,3]', '{"protocol":4294967296,"server_time":5,"ready":true,"max_file_bytes":9,"status_batch_max":3}'],
    4: ['{"transport_id":"00112233445566778899aabbccddeeff","state":"stored","server_time":1700000000}'],
    5: ['{"messages":[{"transport_id":"00112233445566778899aabbccddeeff","size":10,"sha256":"' + "ab" * 32 +
        '","deposited_at":1700000000},["id2",0,"",-1]],"more":true}', '{"messages":[],"more":false}'],
    6: ['{"state":"acked"}', '["acked"]'],
    7: ['{"nack_count":4294967295,"quarantined":false}'],
    8: ['{"pending":true}', ' \t\r\n{"pending":false} \t\r\n', '{"pending":true,"pending":false}', '\ufeff{"pending":false}'],
    9: ['{"statuses":[{"transport_id":"a","state":"delivered"},["b","pending"]]}', '{"statuses":[]}'],
}
for reader, bodies in answers.items():
    for i, body in enumerate(bodies):
        write("wire_types", "reader-%d-%d" % (reader, i), bytes([reader]) + body.encode("utf-8"))

connections = {
    "http-minimal": '{"type":"http","url":"https://h","tls_pins":[]}',
    "http-full": '{"ntfy_url":"https://n:8","tls_pins":["' + PIN + '"],"url":"https://h:443","type":"http"}',
    "http-ipv6": '{"type":"http","url":"https://[2001:db8::1]:8443","tls_pins":["' + PIN + '","' + PIN + '"],"ntfy_url":null}',
    "http-plus-port": '{"type":"http","url":"https://h:+443","tls_pins":[]}',
    "http-nul": '{"type":"http","url":"https://[::1\\u0000]","tls_pins":[]}',
    "array-http": '["http","https://[::ffff:192.0.2.1]",[],null]',
    "array-local": '["repertoire_local","/x"]',
    "local": '{"type":"repertoire_local","chemin":" /srv/partage "}',
    "local-blank": '{"type":"repertoire_local","chemin":"\\u3000\\t"}',
    "url-plain": "https://Mail.Example-1.ORG:65535",
    "url-ipv6": "https://[::1]",
    "url-bad": "https://user@example.org/",
}
for name, text in connections.items():
    write("connection", name, text)


def document(**changes):
    doc = {
        "document_id": "6f1c2a4e-9b7d-4c3a-8e21-0a5b6c7d8e9f",
        "schema_version": 1,
        "document_type": "info_serveur",
        "signature_algorithm": "RSA-PSS-SHA256",
        "created_at": -5,
        "version_velnari_rsa_core": "1.0.0",
        "version_velnari_rsa_keystore": "1.0.0",
        "server_user_id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
        "date": {"start": 1000, "end": 2000},
        "label_suggested": "Serveur de l'équipe",
        "connection_json": connections["http-full"],
        "admin_signature": "AAAA",
    }
    doc.update(changes)
    return json.dumps(doc, ensure_ascii=False)


infos = {
    "valid": document(),
    "local-folder": document(connection_json=connections["local"]),
    "bad-dates": document(date={"start": 2000, "end": 2000}),
    "bad-connection": document(connection_json=connections["url-bad"]),
    "wrong-type": document(document_type="INFO_SERVEUR"),
    "bad-id": document(document_id="6F1C2A4E-9B7D-4C3A-8E21-0A5B6C7D8E9F"),
    "array-form": json.dumps(list(json.loads(document()).values())[:8] + [[1000, 2000]] +
                             list(json.loads(document()).values())[9:], ensure_ascii=False),
}
for name, text in infos.items():
    write("server_info", name + ".resign", b"\x01" + text.encode("utf-8"))
    write("server_info", name + ".raw", b"\x00" + text.encode("utf-8"))
