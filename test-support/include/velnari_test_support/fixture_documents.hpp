#pragma once

// Signed public-key documents made from the committed fixture keys, with chosen
// windows and deliberate defects, as JSON text in the form a directory stores;
// the member each fixture user is; signed server information documents.

#include "rsa_core/keys.hpp"
#include "rsa_keystore/key_record.hpp"
#include "velnari_test_support/fixture_keys.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnari_test_support {

struct Window {
  std::int64_t start;
  std::int64_t end;
};

inline constexpr Window kValidWindow{1577836800, 4102444800};   // 2020 to 2100
inline constexpr Window kExpiredWindow{978307200, 1009843200};  // 2001
inline constexpr Window kFutureWindow{3786912000, 4102444800};  // 2090 to 2100

// The platform and component versions every fixture document and record names.
inline constexpr std::string_view kFixtureOs = "linux";
inline constexpr std::string_view kAesCoreVersion = "2.1.0";
inline constexpr std::string_view kRsaCoreVersion = "1.2.0";
inline constexpr std::string_view kRsaEnveloppeVersion = "1.1.0";
inline constexpr std::string_view kRsaKeystoreVersion = "1.2.0";

// The part every kind of key record shares, with the fixture platform and versions.
rsa_keystore::KeyRecord key_record(std::string_view document_id, std::int64_t created_at, std::string_view firstname,
                                   std::string_view lastname, Window window);

enum class DocumentDefect {
  None,
  BadSignature,       // the document's own signature does not verify (a member's administrator signature still does)
  BadAdminSignature,  // member: the administrator's signature does not verify
  WrongIssuer,        // member: names its issuer but is countersigned with another administrator key
  Expired,            // the window is kExpiredWindow
  NotYetValid,        // the window is kFutureWindow
};

struct AdminSpec {
  FixtureKey key = FixtureKey::Admin1;
  std::string firstname = "Alice";
  std::string lastname = "Martin";
  std::string organisation = "ACME Corp";
  Window window = kValidWindow;
  DocumentDefect defect = DocumentDefect::None;
  std::optional<std::string> document_id;  // default: a new random one
  std::int64_t created_at = 1700000000;
};

struct MemberIdentity {
  FixtureKey key = FixtureKey::Bob;
  FixtureKey issuer = FixtureKey::Admin1;
  std::string firstname = "Jean-Luc";
  std::string lastname = "Dupont";
  std::string role = "Comptable";
  std::string organisation = "ACME Corp";
  std::string admin_nom = "Alice Martin";
  Window window = kValidWindow;
  DocumentDefect defect = DocumentDefect::None;
  std::optional<std::string> document_id;
  std::int64_t created_at = 1700000100;
  const rsa_core::RsaPrivateKey* generated_key = nullptr;  // certifies this key instead of `key`
};

struct IndependentSpec {
  FixtureKey key = FixtureKey::Carol;
  std::string firstname = "Lucie";
  std::string lastname = "Bernard";
  std::string role = "Consultante";
  Window window = kValidWindow;
  DocumentDefect defect = DocumentDefect::None;
  std::optional<std::string> document_id;
  std::int64_t created_at = 1700000200;
};

std::string make_admin_document(const AdminSpec& wanted = {});
std::string make_member_document(const MemberIdentity& wanted = {});
std::string make_independent_document(const IndependentSpec& wanted = {});
// Type "cle_message_non_verifiee": no identifier, window or signature.
std::string make_from_message_document(FixtureKey key, std::string_view firstname, std::string_view lastname);
std::string make_from_message_document(const rsa_core::RsaPublicKey& key, std::string_view firstname,
                                       std::string_view lastname);

// The member each fixture user is, certified by Admin1 of "ACME Corp": Alice
// Lefèvre, Bob Martin, Carol Durand, Dave Petit (the administrators too).
MemberIdentity member_identity(FixtureKey key);
// Those certificates and Admin1's document, each signed once per program.
const std::string& member_document(FixtureKey key);
const std::string& admin_document();
// The name the directory gives the certificate: "Lefèvre_Alice.json".
std::string member_file_name(FixtureKey key);

// What an administrator puts into the certificate of a signature request.
struct RequestSigning {
  FixtureKey issuer = FixtureKey::Admin1;
  std::string admin_nom = "Alice Martin";
  Window window = kValidWindow;
};

// The organisation certificate an administrator makes from a user's signature
// request ("demande_signature.json"): the request's record, key and own
// signature kept as they are (its organisation too, which the user signed),
// completed with the window and the issuer and countersigned by the issuer.
// Throws std::invalid_argument on a text that is not such a request.
std::string sign_signature_request(std::string_view request_json, const RequestSigning& wanted = {});

struct ServerInfoSpec {
  FixtureKey signer = FixtureKey::Admin1;
  std::string document_id = "0f0e0d0c-0b0a-0908-0706-050403020100";
  std::int64_t created_at = 1700000000;
  std::string server_user_id = "a1b2c3d4-0000-1111-2222-333344445555";
  Window window = kValidWindow;
  std::string label = "Serveur";
  std::string connection_json = R"({"type":"repertoire_local","chemin":"/partage"})";
};

// Server information signed over its own fields, keys in declaration order: as
// a tree for tests that change it afterwards, or as text with two-space indentation.
nlohmann::ordered_json server_info_json(const ServerInfoSpec& wanted = {});
std::string make_server_info_document(const ServerInfoSpec& wanted = {});

// The fixture keys, decoded once.
const rsa_core::RsaPrivateKey& fixture_private_key(FixtureKey key);
rsa_core::RsaPublicKey fixture_public_key(FixtureKey key);
rsa_core::Fingerprint fixture_fingerprint(FixtureKey key);

// Rewrite one top-level key of a document, signatures left as they were.
std::string with_field(std::string_view document, std::string_view key, const nlohmann::ordered_json& value);
std::string without_field(std::string_view document, std::string_view key);

}  // namespace velnari_test_support
