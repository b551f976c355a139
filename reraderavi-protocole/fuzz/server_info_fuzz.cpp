// The server information document: parse_server_info on the input after the
// first byte, then verify_server_info with the first administrator fixture
// key. When bit 0 of the first byte is set and the identifiers read, the
// document is signed again with that key, so that verification goes past the
// signature: the outcome must then follow from the type, the dates and the
// connection description alone. An accepted document reads back the same from
// both of its forms.

#include "reraderavi_protocole/server_info.hpp"

#include "connection_json.hpp"
#include "fuzz_check.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/json.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace reraderavi_protocole;
using Kind = ServerInfoError::Kind;
using velnari_commun::json::Json;

// The administrator fixture key is read once, with no passphrase, and kept for every input. An
// unreadable key fails through FUZZ_CHECK.
const rsa_core::RsaPrivateKey& admin_key() {
  static const rsa_core::RsaPrivateKey key = [] {
    std::ifstream in(std::string(VELNARI_SOURCE_DIR) + "/test-support/data/keys/admin1.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    auto read = rsa_core::private_key_from_pkcs8_pem(pem.str(), std::nullopt);
    FUZZ_CHECK(read.has_value());
    return *read;
  }();
  return key;
}

const rsa_core::RsaPublicKey& admin_public_key() {
  static const rsa_core::RsaPublicKey key = rsa_core::to_public_key(admin_key());
  return key;
}

// Writes the document back as object keys or as array positions, in one fixed field order. The
// date is a nested object in the object form and a two-element [start, end] array in the array
// form.
std::string document_text(const ServerInfoDocument& d, bool array_form) {
  Json out = array_form ? Json::array() : Json::object();
  const auto put = [&](const char* key, Json value) {
    if (array_form)
      out.push_back(std::move(value));
    else
      out[key] = std::move(value);
  };
  put("document_id", d.document_id);
  put("schema_version", d.schema_version);
  put("document_type", d.document_type);
  put("signature_algorithm", d.signature_algorithm);
  put("created_at", d.created_at);
  put("version_velnari_rsa_core", d.version_velnari_rsa_core);
  put("version_velnari_rsa_keystore", d.version_velnari_rsa_keystore);
  put("server_user_id", d.server_user_id);
  put("date",
      array_form ? Json::array({d.date.start, d.date.end}) : Json{{"start", d.date.start}, {"end", d.date.end}});
  put("label_suggested", d.label_suggested);
  put("connection_json", d.connection_json);
  put("admin_signature", d.admin_signature);
  return out.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Only bit 0 of the selector byte is used. The document is read from the bytes after it.
  const bool resigning = (data[0] & 1) != 0;
  auto document = parse_server_info(std::span<const std::uint8_t>(data + 1, size - 1));
  if (!document) {
    // Every refusal of the reader must be reported as Unreadable.
    FUZZ_CHECK(document.error().kind == Kind::Unreadable);
    return 0;
  }
  for (const bool array_form : {false, true}) {
    const std::string text = document_text(*document, array_form);
    const auto again = parse_server_info(velnari_commun::as_bytes(text));
    FUZZ_CHECK(again && *again == *document);
  }

  // Both identifiers must read as UUID text. Signing needs them in binary form, and verification
  // refuses them otherwise.
  const auto document_id = wire::id_from_uuid_text(document->document_id);
  const auto server_user_id = wire::id_from_uuid_text(document->server_user_id);
  bool signed_here = false;
  if (resigning && document_id && server_user_id) {
    const auto bytes = server_info_signed_bytes(*document_id, document->created_at, *server_user_id, document->date,
                                                document->label_suggested, document->connection_json);
    // A fresh PSS-SHA256 signature over the signed bytes replaces the fuzzed one, so verification
    // gets past the signature to the later checks.
    document->admin_signature = velnari_commun::base64_encode(rsa_core::sign_pss_sha256(admin_key(), bytes));
    signed_here = true;
  }

  const auto verified = verify_server_info(*document, admin_public_key());
  // The type is checked first: any other type must give WrongType, whatever else is wrong with the
  // document.
  if (document->document_type != "info_serveur") {
    FUZZ_CHECK(!verified && verified.error().kind == Kind::WrongType);
    return 0;
  }
  if (!document_id || !server_user_id) {
    FUZZ_CHECK(!verified && verified.error().kind == Kind::BadId);
    return 0;
  }
  // A fuzzed signature that was not replaced can only pass if it is valid base64. When it is
  // refused, the kind of refusal is not predicted, so the checks stop there.
  if (!signed_here) {
    if (verified) FUZZ_CHECK(velnari_commun::base64_decode(document->admin_signature).has_value());
    if (!verified) return 0;
  }
  // Equal dates are refused too: start = end = 5 must give BadDates.
  if (document->date.start >= document->date.end) {
    FUZZ_CHECK(!verified && verified.error().kind == Kind::BadDates);
    return 0;
  }
  const auto connection = wire::parse_connection_json(document->connection_json);
  if (!connection) {
    // The error must carry the connection reader's own error unchanged.
    FUZZ_CHECK(!verified && verified.error() == (ServerInfoError{Kind::Connection, connection.error()}));
    return 0;
  }
  // Every refusal case has been ruled out above, so verification must succeed and return the
  // document's values.
  FUZZ_CHECK(verified.has_value());
  FUZZ_CHECK(verified->document_id == *document_id && verified->server_user_id == *server_user_id);
  FUZZ_CHECK(verified->start == document->date.start && verified->end == document->date.end);
  FUZZ_CHECK(verified->label_suggested == document->label_suggested);
  FUZZ_CHECK(verified->connection == *connection);
  // The document's id text must equal what id_to_uuid_text writes for the parsed id, so only that
  // exact text form passes here.
  FUZZ_CHECK(wire::id_to_uuid_text(verified->document_id) == document->document_id);
  return 0;
}
