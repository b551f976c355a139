/*
 * Reads the user's own public key document from the content key folder and builds the signed
 * request for an organisation user key document. To build a request, the code checks the names and
 * role, unlocks the content key with its password, and takes a fresh document id and the current
 * time. It then signs a key record made from those values and lays it into a JSON text, with the
 * DER public key and the signature both in base64. Both document readers read the file, parse it
 * as an independent user document, then take either its identity or its key's fingerprint; any
 * failed step gives nullopt.
 */
#include "reraderavi/store/keys/own_key.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/public_key.hpp"

#include "rsa_keystore/verify.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/unicode.hpp"

#include <nlohmann/json.hpp>

namespace reraderavi {
namespace {

constexpr std::string_view kOs = "linux";
constexpr std::string_view kAesCoreVersion = "2.1.0";
constexpr std::string_view kRsaCoreVersion = "1.2.0";
constexpr std::string_view kRsaEnveloppeVersion = "1.1.0";
constexpr std::string_view kRsaKeystoreVersion = "1.2.0";

// Fills the record that sign_org_user_record signs, with the fixed platform and library version
// fields taken from the constants above. request_text reads these same fields back, so the written
// text carries the signed values.
rsa_keystore::KeyRecord request_record(const DocumentId& id, std::int64_t created_at, const std::string& firstname,
                                       const std::string& lastname, const std::string& role) {
  rsa_keystore::KeyRecord record;
  record.document_id = id;
  record.created_at = created_at;
  record.os = kOs;
  record.version_velnari_aes_core = kAesCoreVersion;
  record.version_velnari_rsa_core = kRsaCoreVersion;
  record.version_velnari_rsa_enveloppe = kRsaEnveloppeVersion;
  record.version_velnari_rsa_keystore = kRsaKeystoreVersion;
  record.firstname = firstname;
  record.lastname = lastname;
  record.role = role;
  return record;
}

// A sorted map: the text comes out with its keys in ascending byte order.
std::string request_text(const std::string& document_id, const rsa_keystore::KeyRecord& record,
                         std::span<const std::uint8_t> public_der, std::span<const std::uint8_t> signature) {
  // Identity, role, time and version fields come from record, not from the caller's raw strings,
  // so they are the lossily converted values that were signed.
  nlohmann::json request;
  request["created_at"] = record.created_at;
  request["document_id"] = document_id;
  request["document_type"] = "cle_utilisateur_organisation";
  request["identity"] = {{"firstname", record.firstname}, {"lastname", record.lastname}};
  request["key_public"] = velnari_commun::base64_encode(public_der);
  request["key_public_format"] = "SPKI-DER-base64";
  request["organisation"] = "";
  request["os"] = record.os;
  request["role"] = record.role;
  request["schema_version"] = 1;
  request["signature_algorithm"] = "RSA-PSS-SHA256";
  request["user_signature"] = velnari_commun::base64_encode(signature);
  request["version_velnari_aes_core"] = record.version_velnari_aes_core;
  request["version_velnari_rsa_core"] = record.version_velnari_rsa_core;
  request["version_velnari_rsa_enveloppe"] = record.version_velnari_rsa_enveloppe;
  request["version_velnari_rsa_keystore"] = record.version_velnari_rsa_keystore;
  return request.dump(2);
}

}  // namespace

// Gives nullopt when the document is missing, unreadable or does not parse. No check is made here
// that it names the current content key; UnlockedKey::unlock removes a document naming another
// key.
std::optional<Identity> load_own_identity(const std::filesystem::path& data_folder) {
  auto bytes = velnari_commun::read_whole_file(content_key_dir(data_folder) / kPublicKeyDocumentFile);
  if (!bytes) return std::nullopt;
  auto doc = read_independent_user_document(*bytes);
  if (!doc) return std::nullopt;
  return std::move(doc->identity);
}

// UnlockedKey::unlock compares this with the unlocked key's fingerprint. A missing file, a parse,
// base64 or DER failure all give nullopt, which never equals a real fingerprint there, so the
// document is removed.
std::optional<rsa_core::Fingerprint> own_key_document_fingerprint(const std::filesystem::path& data_folder) {
  auto bytes = velnari_commun::read_whole_file(content_key_dir(data_folder) / kPublicKeyDocumentFile);
  if (!bytes) return std::nullopt;
  auto doc = read_independent_user_document(*bytes);
  if (!doc) return std::nullopt;
  auto der = velnari_commun::base64_decode(doc->key_public);
  if (!der) return std::nullopt;
  auto key = rsa_core::public_key_from_der(*der);
  if (!key) return std::nullopt;
  return rsa_core::public_key_fingerprint(*key);
}

std::expected<std::string, DocumentError> build_signature_request(const std::filesystem::path& data_folder,
                                                                  std::string_view key_password,
                                                                  std::string_view firstname, std::string_view lastname,
                                                                  std::string_view role) {
  // Inputs are checked before the key is loaded, so a blank name or role is reported without
  // running the password-based decryption.
  if (auto checked = check_signature_request_inputs(firstname, lastname, role); !checked)
    return std::unexpected(checked.error());
  auto key = load_content_key(data_folder, key_password);
  // Every load failure, including a missing key file or a storage error, is reported as a wrong
  // key password.
  if (!key) return std::unexpected(DocumentError::wrong_key_password());
  const auto id = parse_document_id(new_document_id());
  return signature_request_text(*key, *id, now_unix_seconds(), firstname, lastname, role);
}

std::expected<void, DocumentError> check_signature_request_inputs(std::string_view firstname, std::string_view lastname,
                                                                  std::string_view role) {
  // A name of only white space counts as missing, and either missing name gives the same error.
  if (!velnari_commun::has_non_white_space(firstname) || !velnari_commun::has_non_white_space(lastname))
    return std::unexpected(DocumentError::names_required());
  if (!velnari_commun::has_non_white_space(role)) return std::unexpected(DocumentError::role_required());
  return {};
}

std::string signature_request_text(const rsa_core::RsaPrivateKey& key, const DocumentId& document_id,
                                   std::int64_t created_at, std::string_view firstname, std::string_view lastname,
                                   std::string_view role) {
  // Ill-formed UTF-8 could not be written as JSON; the same text is signed and written.
  const auto record = request_record(document_id, created_at, velnari_commun::utf8_lossy(firstname),
                                     velnari_commun::utf8_lossy(lastname), velnari_commun::utf8_lossy(role));
  // The record is signed first, and the public key written beside the signature is derived from
  // that same private key, so key_public checks user_signature.
  const auto signature = rsa_keystore::sign_org_user_record(record, key);
  const auto public_der = rsa_core::public_key_to_der(rsa_core::to_public_key(key));
  return request_text(document_id_text(document_id), record, public_der, signature);
}

std::expected<std::string, DocumentError> export_private_key_pem(const std::filesystem::path& data_folder,
                                                                 std::string_view key_password) {
  auto key = load_content_key(data_folder, key_password);
  if (!key) return std::unexpected(DocumentError::wrong_key_password());
  // The PEM is encrypted under the same password that protects the stored key, so the exported
  // file opens with the current key password, which import_private_key expects.
  auto pem = rsa_core::private_key_to_pkcs8_pem(*key, key_password);
  if (!pem) return std::unexpected(DocumentError::signature(pem.error()));
  return std::string(pem->view());
}

}  // namespace reraderavi
