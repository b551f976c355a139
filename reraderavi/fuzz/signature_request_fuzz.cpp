// The signature request built from what the user types: the input is the first
// name, the last name and the role, separated by the byte 0xFF (never part of
// UTF-8 text; further ones stay in the role). Inputs that
// check_signature_request_inputs refuses are blank ones. For the others the
// request is built with a fixed key, identifier and time (a 2048-bit key, so
// that signing stays cheap), and it must be strict JSON of the 16 keys in
// ascending byte order, one member a line with nothing escaped but what JSON
// requires, carrying the names and role as given (ill-formed UTF-8 replaced),
// with a member signature that verifies over the transcript of what the text
// says. It is not a member certificate.

#include "reraderavi/store/keys/own_key.hpp"

#include "fuzz_check.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace reraderavi;
using velnari_commun::json::Json;

constexpr DocumentId kDocumentId = {0xd8, 0x5f, 0x18, 0xb2, 0xf6, 0x05, 0x42, 0xa3,
                                    0x90, 0x72, 0xbb, 0xd3, 0x73, 0x15, 0x15, 0xbb};
constexpr std::int64_t kCreatedAt = 1700000100;

struct Signer {
  rsa_core::RsaPrivateKey key;
  std::vector<std::uint8_t> public_der;
};

const Signer& signer() {
  static const Signer s = [] {
    std::ifstream in(std::string(VELNARI_SOURCE_DIR) + "/rsa-core/tests/data/rsa-2048.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    auto key = rsa_core::private_key_from_pkcs8_pem(pem.str(), std::nullopt);
    FUZZ_CHECK(key.has_value());
    return Signer{*key, rsa_core::public_key_to_der(rsa_core::to_public_key(*key))};
  }();
  return s;
}

// Every \u escape of the text is one that JSON requires: a control character.
bool escapes_only_controls(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    // An escaped backslash followed by a "u" is no escape.
    std::size_t backslashes = 0;
    while (at >= backslashes + 1 && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 1) continue;
    if (text.substr(at + 2, 2) != "00" || text[at + 4] > '1') return false;
  }
  return true;
}

void check_request(const std::string& text, const std::string& firstname, const std::string& lastname,
                   const std::string& role) {
  const Signer& s = signer();
  const auto doc = velnari_commun::json::parse_strict(text);
  FUZZ_CHECK(doc.has_value());
  const Json& root = (*doc)->value;
  FUZZ_CHECK(root.is_object() && root.size() == 16 && (*doc)->repeated_keys.empty());
  std::string previous;
  for (const auto& item : root.items()) {
    FUZZ_CHECK(previous < item.key());
    previous = item.key();
  }

  // The layout: "{", 15 one-line members and identity over four lines, "}" without a line feed after it.
  FUZZ_CHECK(text.starts_with("{\n") && text.ends_with("\n}"));
  FUZZ_CHECK(std::ranges::count(text, '\n') == 20);
  FUZZ_CHECK(text == root.dump(2));
  FUZZ_CHECK(escapes_only_controls(text));

  FUZZ_CHECK(root["identity"] == (Json{{"firstname", firstname}, {"lastname", lastname}}));
  FUZZ_CHECK(root["role"] == role && root["organisation"] == "");
  FUZZ_CHECK(root["document_type"] == "cle_utilisateur_organisation");
  FUZZ_CHECK(root["created_at"] == kCreatedAt);
  FUZZ_CHECK(root["document_id"].is_string() &&
             parse_document_id(root["document_id"].get<std::string>()) == kDocumentId);
  const auto key_public = velnari_commun::base64_decode(root["key_public"].get<std::string>());
  FUZZ_CHECK(key_public && *key_public == s.public_der);

  // The record the text describes is the one the signature covers.
  rsa_keystore::KeyRecord record;
  record.document_id = kDocumentId;
  record.created_at = root["created_at"].get<std::int64_t>();
  record.os = root["os"].get<std::string>();
  record.version_velnari_aes_core = root["version_velnari_aes_core"].get<std::string>();
  record.version_velnari_rsa_core = root["version_velnari_rsa_core"].get<std::string>();
  record.version_velnari_rsa_enveloppe = root["version_velnari_rsa_enveloppe"].get<std::string>();
  record.version_velnari_rsa_keystore = root["version_velnari_rsa_keystore"].get<std::string>();
  record.firstname = root["identity"]["firstname"].get<std::string>();
  record.lastname = root["identity"]["lastname"].get<std::string>();
  record.role = root["role"].get<std::string>();
  record.organisation = root["organisation"].get<std::string>();
  const auto signature = velnari_commun::base64_decode(root["user_signature"].get<std::string>());
  FUZZ_CHECK(signature.has_value());
  FUZZ_CHECK(rsa_core::verify_pss_sha256(rsa_core::to_public_key(s.key),
                                         rsa_keystore::org_user_transcript(record, s.public_der), *signature)
                 .has_value());

  FUZZ_CHECK(!read_org_user_final_doc(text).has_value());
  const auto probe = read_document_type_probe(text);
  FUZZ_CHECK(probe && probe->document_type == kTypeOrgUser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view fields[3];
  std::string_view rest = input;
  for (int i = 0; i < 2; ++i) {
    const std::size_t cut = rest.find('\xff');
    fields[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  fields[2] = rest;

  const auto checked = check_signature_request_inputs(fields[0], fields[1], fields[2]);
  const bool names = velnari_commun::has_non_white_space(fields[0]) && velnari_commun::has_non_white_space(fields[1]);
  if (!checked) {
    FUZZ_CHECK(checked.error() == (names ? DocumentError::role_required() : DocumentError::names_required()));
    return 0;
  }
  FUZZ_CHECK(names && velnari_commun::has_non_white_space(fields[2]));
  const std::string text =
      signature_request_text(signer().key, kDocumentId, kCreatedAt, fields[0], fields[1], fields[2]);
  check_request(text, velnari_commun::utf8_lossy(fields[0]), velnari_commun::utf8_lossy(fields[1]),
                velnari_commun::utf8_lossy(fields[2]));
  return 0;
}
