/*
 * Builds the JSON key documents used as test fixtures (admin, organisation member, independent
 * user, unverified key from a message, server info), signed with RSA-PSS by the committed fixture
 * keys. Each maker fills a KeyRecord, signs the transcript that rsa_keystore derives from it and
 * the key's DER, then writes the common head and the type's own keys and dumps them with a
 * two-space indent. A DocumentDefect either replaces the validity window, spoils a signature after
 * it is made, or has the wrong admin countersign. Fixture private keys and member documents are
 * cached in statics behind mutexes. with_field and without_field edit an existing document.
 */
#include "velnari_test_support/fixture_documents.hpp"

#include "reraderavi_protocole/server_info.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"
#include "rsa_keystore/verify.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velnari_test_support {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// 16 random bytes as 32 lowercase hex digits in 8-4-4-4-12 groups: 36 characters, four of them
// dashes.
std::string random_document_id() {
  const std::string hex = velnari_commun::hex_lower(velnari_commun::random_array<16>());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// Every dash is removed wherever it stands, then the rest is decoded into the 16-byte id; when the
// decoding reports failure, an invalid_argument quoting the text is thrown.
rsa_keystore::DocumentId id_bytes(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  rsa_keystore::DocumentId id{};
  if (!velnari_commun::hex_lower_decode_into(digits, id))
    throw std::invalid_argument("identifiant de document : " + text);
  return id;
}

template <class Wanted>
rsa_keystore::KeyRecord record_head(const Wanted& wanted, const std::string& document_id, Window window) {
  return key_record(document_id, wanted.created_at, wanted.firstname, wanted.lastname, window);
}

// ordered_json keeps insertion order, so the dumped document lists these keys first and in this
// order.
template <class Wanted>
Json json_head(const Wanted& wanted, const std::string& document_id) {
  Json doc;
  doc["document_id"] = document_id;
  doc["schema_version"] = 1;
  doc["created_at"] = wanted.created_at;
  doc["os"] = kFixtureOs;
  doc["version_velnari_aes_core"] = kAesCoreVersion;
  doc["version_velnari_rsa_core"] = kRsaCoreVersion;
  doc["version_velnari_rsa_enveloppe"] = kRsaEnveloppeVersion;
  doc["version_velnari_rsa_keystore"] = kRsaKeystoreVersion;
  doc["identity"] = Json{{"firstname", wanted.firstname}, {"lastname", wanted.lastname}};
  return doc;
}

// Expired and NotYetValid replace the window; the replacement is also signed, so such a document
// fails only on its dates. Every other defect keeps the given window.
Window window_of(Window window, DocumentDefect defect) {
  if (defect == DocumentDefect::Expired) return kExpiredWindow;
  if (defect == DocumentDefect::NotYetValid) return kFutureWindow;
  return window;
}

Bytes sign(FixtureKey key, const Bytes& message) {
  return rsa_core::sign_pss_sha256(fixture_private_key(key), message);
}

// Flips the lowest bit of the middle byte: byte 256 of a 512-byte RSA-4096 signature.
Bytes spoil(Bytes signature) {
  signature[signature.size() / 2] ^= 0x01;
  return signature;
}

std::string b64(std::span<const std::uint8_t> bytes) { return velnari_commun::base64_encode(bytes); }

// Admin1 gives Admin2; any other key gives Admin1.
FixtureKey other_admin(FixtureKey issuer) {
  return issuer == FixtureKey::Admin1 ? FixtureKey::Admin2 : FixtureKey::Admin1;
}

}  // namespace

// Fills only the fields shared by every document type, with the fixture's OS and component
// versions; role and organisation are left to the callers.
rsa_keystore::KeyRecord key_record(std::string_view document_id, std::int64_t created_at, std::string_view firstname,
                                   std::string_view lastname, Window window) {
  rsa_keystore::KeyRecord record;
  record.document_id = id_bytes(std::string(document_id));
  record.created_at = created_at;
  record.os = kFixtureOs;
  record.version_velnari_aes_core = kAesCoreVersion;
  record.version_velnari_rsa_core = kRsaCoreVersion;
  record.version_velnari_rsa_enveloppe = kRsaEnveloppeVersion;
  record.version_velnari_rsa_keystore = kRsaKeystoreVersion;
  record.firstname = firstname;
  record.lastname = lastname;
  record.validity_start = window.start;
  record.validity_end = window.end;
  return record;
}

// Each key is decoded at most once and cached; the reference stays valid because map nodes never
// move and none is erased. A key that cannot be decoded throws and is not cached.
const rsa_core::RsaPrivateKey& fixture_private_key(FixtureKey key) {
  static std::mutex mutex;
  static std::map<FixtureKey, rsa_core::RsaPrivateKey> keys;
  std::lock_guard lock(mutex);
  auto found = keys.find(key);
  if (found == keys.end()) {
    auto decoded = rsa_core::private_key_from_pkcs8_pem(fixture_key_pem(key), std::nullopt);
    if (!decoded) throw std::runtime_error("clé de test illisible : " + std::string(fixture_key_name(key)));
    found = keys.emplace(key, *decoded).first;
  }
  return found->second;
}

rsa_core::RsaPublicKey fixture_public_key(FixtureKey key) { return rsa_core::to_public_key(fixture_private_key(key)); }

rsa_core::Fingerprint fixture_fingerprint(FixtureKey key) {
  return rsa_core::public_key_fingerprint(fixture_public_key(key));
}

std::string make_admin_document(const AdminSpec& wanted) {
  const std::string id = wanted.document_id.value_or(random_document_id());
  const Window window = window_of(wanted.window, wanted.defect);
  const Bytes der = rsa_core::public_key_to_der(fixture_public_key(wanted.key));
  rsa_keystore::KeyRecord record = record_head(wanted, id, window);
  record.organisation = wanted.organisation;
  // A BadSignature defect is applied after signing, so the transcript is correct and only the
  // signature fails to verify.
  Bytes signature = sign(wanted.key, rsa_keystore::admin_transcript(record, der));
  if (wanted.defect == DocumentDefect::BadSignature) signature = spoil(std::move(signature));

  Json doc = json_head(wanted, id);
  doc["document_type"] = "cle_admin";
  doc["signature_algorithm"] = "RSA-PSS-SHA256";
  doc["organisation"] = wanted.organisation;
  doc["key_public_format"] = "SPKI-DER-base64";
  doc["admin_key_public"] = b64(der);
  doc["date"] = Json{{"start", window.start}, {"end", window.end}};
  doc["signature"] = b64(signature);
  return doc.dump(2);
}

std::string make_member_document(const MemberIdentity& wanted) {
  const std::string id = wanted.document_id.value_or(random_document_id());
  const Window window = window_of(wanted.window, wanted.defect);
  // A generated key, when one is given, replaces the fixture key both in key_public and as the
  // user's signing key.
  const rsa_core::RsaPrivateKey& member_key =
      wanted.generated_key ? *wanted.generated_key : fixture_private_key(wanted.key);
  const Bytes der = rsa_core::public_key_to_der(rsa_core::to_public_key(member_key));
  const rsa_core::Fingerprint issuer_fp = fixture_fingerprint(wanted.issuer);
  rsa_keystore::KeyRecord record = record_head(wanted, id, window);
  record.role = wanted.role;
  record.organisation = wanted.organisation;
  Bytes user_signature = rsa_keystore::sign_org_user_record(record, member_key);
  if (wanted.defect == DocumentDefect::BadSignature) user_signature = spoil(std::move(user_signature));
  // The admin transcript includes the user signature, possibly spoiled, so with BadSignature the
  // admin signature still verifies and only the user signature fails.
  const Bytes certified = rsa_keystore::org_user_certificate_transcript(record, der, window.start, window.end,
                                                                        issuer_fp, wanted.admin_nom, user_signature);
  // With WrongIssuer, admin_fingerprint still names the intended issuer while the other admin
  // signs, so the signature does not match the named key.
  const FixtureKey countersigner =
      wanted.defect == DocumentDefect::WrongIssuer ? other_admin(wanted.issuer) : wanted.issuer;
  Bytes admin_signature = sign(countersigner, certified);
  if (wanted.defect == DocumentDefect::BadAdminSignature) admin_signature = spoil(std::move(admin_signature));

  Json doc = json_head(wanted, id);
  doc["document_type"] = "cle_utilisateur_organisation";
  doc["signature_algorithm"] = "RSA-PSS-SHA256";
  doc["role"] = wanted.role;
  doc["organisation"] = wanted.organisation;
  doc["key_public_format"] = "SPKI-DER-base64";
  doc["key_public"] = b64(der);
  doc["date"] = Json{{"start", window.start}, {"end", window.end}};
  doc["admin_fingerprint"] = b64(issuer_fp);
  doc["admin_nom"] = wanted.admin_nom;
  doc["user_signature"] = b64(user_signature);
  doc["admin_signature"] = b64(admin_signature);
  return doc.dump(2);
}

// Signed only by the user's own key; there is no admin part and no organisation.
std::string make_independent_document(const IndependentSpec& wanted) {
  const std::string id = wanted.document_id.value_or(random_document_id());
  const Window window = window_of(wanted.window, wanted.defect);
  const Bytes der = rsa_core::public_key_to_der(fixture_public_key(wanted.key));
  rsa_keystore::KeyRecord record = record_head(wanted, id, window);
  record.role = wanted.role;
  Bytes signature = sign(wanted.key, rsa_keystore::independent_transcript(record, der));
  if (wanted.defect == DocumentDefect::BadSignature) signature = spoil(std::move(signature));

  Json doc = json_head(wanted, id);
  doc["document_type"] = "cle_utilisateur_independant";
  doc["signature_algorithm"] = "RSA-PSS-SHA256";
  doc["role"] = wanted.role;
  doc["key_public_format"] = "SPKI-DER-base64";
  doc["key_public"] = b64(der);
  doc["date"] = Json{{"start", window.start}, {"end", window.end}};
  doc["user_signature"] = b64(signature);
  return doc.dump(2);
}

std::string make_from_message_document(FixtureKey key, std::string_view firstname, std::string_view lastname) {
  return make_from_message_document(fixture_public_key(key), firstname, lastname);
}

// No id, dates, versions or signature: just the type, the identity and the key's SPKI DER in
// base64.
std::string make_from_message_document(const rsa_core::RsaPublicKey& key, std::string_view firstname,
                                       std::string_view lastname) {
  Json doc;
  doc["document_type"] = "cle_message_non_verifiee";
  doc["identity"] = Json{{"firstname", firstname}, {"lastname", lastname}};
  doc["key_public"] = b64(rsa_core::public_key_to_der(key));
  return doc.dump(2);
}

std::string sign_signature_request(std::string_view request_json, const RequestSigning& wanted) {
  // Parsing without exceptions yields a discarded value for invalid text, which is not an object
  // and so is refused here; a missing field further on makes at() throw.
  const Json request = Json::parse(request_json, nullptr, false);
  if (!request.is_object() || request.value("document_type", "") != "cle_utilisateur_organisation" ||
      !request.contains("user_signature") || request.contains("admin_signature"))
    throw std::invalid_argument("pas une demande de signature");
  const auto der = velnari_commun::base64_decode(request.at("key_public").get<std::string>());
  const auto user_signature = velnari_commun::base64_decode(request.at("user_signature").get<std::string>());
  if (!der || !user_signature) throw std::invalid_argument("demande de signature : base64 illisible");

  // key_record fills the fixture constants, which are then overwritten with the request's own
  // values, so the transcript covers what the output document carries; only the window comes from
  // `wanted`.
  rsa_keystore::KeyRecord record =
      key_record(request.at("document_id").get<std::string>(), request.at("created_at").get<std::int64_t>(),
                 request.at("identity").at("firstname").get<std::string>(),
                 request.at("identity").at("lastname").get<std::string>(), wanted.window);
  record.os = request.at("os").get<std::string>();
  record.version_velnari_aes_core = request.at("version_velnari_aes_core").get<std::string>();
  record.version_velnari_rsa_core = request.at("version_velnari_rsa_core").get<std::string>();
  record.version_velnari_rsa_enveloppe = request.at("version_velnari_rsa_enveloppe").get<std::string>();
  record.version_velnari_rsa_keystore = request.at("version_velnari_rsa_keystore").get<std::string>();
  record.role = request.at("role").get<std::string>();
  record.organisation = request.at("organisation").get<std::string>();
  const rsa_core::Fingerprint issuer_fp = fixture_fingerprint(wanted.issuer);
  const Bytes certified = rsa_keystore::org_user_certificate_transcript(
      record, *der, wanted.window.start, wanted.window.end, issuer_fp, wanted.admin_nom, *user_signature);

  // Every field but the date, admin_fingerprint, admin_nom and admin_signature is copied from the
  // request unchanged.
  Json doc;
  doc["document_id"] = request.at("document_id");
  doc["schema_version"] = 1;
  doc["created_at"] = request.at("created_at");
  doc["os"] = request.at("os");
  for (const char* version : {"version_velnari_aes_core", "version_velnari_rsa_core", "version_velnari_rsa_enveloppe",
                              "version_velnari_rsa_keystore"})
    doc[version] = request.at(version);
  doc["identity"] = request.at("identity");
  doc["document_type"] = "cle_utilisateur_organisation";
  doc["signature_algorithm"] = "RSA-PSS-SHA256";
  doc["role"] = request.at("role");
  doc["organisation"] = request.at("organisation");
  doc["key_public_format"] = "SPKI-DER-base64";
  doc["key_public"] = request.at("key_public");
  doc["date"] = Json{{"start", wanted.window.start}, {"end", wanted.window.end}};
  doc["admin_fingerprint"] = b64(issuer_fp);
  doc["admin_nom"] = wanted.admin_nom;
  doc["user_signature"] = request.at("user_signature");
  doc["admin_signature"] = b64(sign(wanted.issuer, certified));
  return doc.dump(2);
}

MemberIdentity member_identity(FixtureKey key) {
  MemberIdentity wanted;
  wanted.key = key;
  switch (key) {
    case FixtureKey::Alice: wanted.firstname = "Alice", wanted.lastname = "Lefèvre"; break;
    case FixtureKey::Bob: wanted.firstname = "Bob", wanted.lastname = "Martin"; break;
    case FixtureKey::Carol: wanted.firstname = "Carol", wanted.lastname = "Durand"; break;
    // Dave and any other key, the admin keys included, get the name Dave Petit.
    default: wanted.firstname = "Dave", wanted.lastname = "Petit"; break;
  }
  return wanted;
}

const std::string& member_document(FixtureKey key) {
  static std::mutex mutex;
  static std::map<FixtureKey, std::string> documents;
  std::lock_guard lock(mutex);
  // try_emplace inserts an empty string the first time; only then is the document built, under the
  // lock, so concurrent first calls build it once.
  auto [at, fresh] = documents.try_emplace(key);
  if (fresh) at->second = make_member_document(member_identity(key));
  return at->second;
}

const std::string& admin_document() {
  static const std::string document = make_admin_document();
  return document;
}

// Lastname, underscore, firstname: Alice gives "Lefèvre_Alice.json".
std::string member_file_name(FixtureKey key) {
  const MemberIdentity wanted = member_identity(key);
  return wanted.lastname + "_" + wanted.firstname + ".json";
}

// Both UUID texts must parse, or invalid_argument is thrown; the signature covers the bytes from
// server_info_signed_bytes, built from the same values the JSON carries.
Json server_info_json(const ServerInfoSpec& wanted) {
  namespace wire = reraderavi_protocole::wire;
  const auto id = wire::id_from_uuid_text(wanted.document_id);
  const auto user = wire::id_from_uuid_text(wanted.server_user_id);
  if (!id || !user) throw std::invalid_argument("identifiant d'info serveur : " + wanted.document_id);
  const auto signed_bytes = reraderavi_protocole::server_info_signed_bytes(
      *id, wanted.created_at, *user, {wanted.window.start, wanted.window.end}, wanted.label, wanted.connection_json);
  Json doc;
  doc["document_id"] = wanted.document_id;
  doc["schema_version"] = 1;
  doc["document_type"] = "info_serveur";
  doc["signature_algorithm"] = "RSA-PSS-SHA256";
  doc["created_at"] = wanted.created_at;
  doc["version_velnari_rsa_core"] = kRsaCoreVersion;
  doc["version_velnari_rsa_keystore"] = kRsaKeystoreVersion;
  doc["server_user_id"] = wanted.server_user_id;
  doc["date"] = Json{{"start", wanted.window.start}, {"end", wanted.window.end}};
  doc["label_suggested"] = wanted.label;
  doc["connection_json"] = wanted.connection_json;
  doc["admin_signature"] = b64(sign(wanted.signer, signed_bytes));
  return doc;
}

std::string make_server_info_document(const ServerInfoSpec& wanted) { return server_info_json(wanted).dump(2); }

// Parsing throws on invalid text. An existing key keeps its position with the new value; a new key
// is appended at the end.
std::string with_field(std::string_view document, std::string_view key, const nlohmann::ordered_json& value) {
  Json doc = Json::parse(document);
  doc[std::string(key)] = value;
  return doc.dump(2);
}

// Erasing an absent key leaves the document as it was, apart from being dumped again with a
// two-space indent.
std::string without_field(std::string_view document, std::string_view key) {
  Json doc = Json::parse(document);
  doc.erase(std::string(key));
  return doc.dump(2);
}

}  // namespace velnari_test_support
