#pragma once

// Signed public-key documents made from the committed fixture keys, with chosen
// windows and deliberate defects, as JSON text in the form a directory stores.

#include "rsa_core/keys.hpp"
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

inline constexpr Window kValidWindow{1577836800, 4102444800};    // 2020 to 2100
inline constexpr Window kExpiredWindow{978307200, 1009843200};   // 2001
inline constexpr Window kFutureWindow{3786912000, 4102444800};   // 2090 to 2100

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

struct MemberSpec {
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
std::string make_member_document(const MemberSpec& wanted = {});
std::string make_independent_document(const IndependentSpec& wanted = {});
// Type "cle_message_non_verifiee": no identifier, window or signature.
std::string make_from_message_document(FixtureKey key, std::string_view firstname, std::string_view lastname);

// The fixture keys, decoded once.
const rsa_core::RsaPrivateKey& fixture_private_key(FixtureKey key);
rsa_core::RsaPublicKey fixture_public_key(FixtureKey key);
rsa_core::Fingerprint fixture_fingerprint(FixtureKey key);

// Rewrite one top-level key of a document, signatures left as they were.
std::string with_field(std::string_view document, std::string_view key, const nlohmann::ordered_json& value);
std::string without_field(std::string_view document, std::string_view key);

}  // namespace velnari_test_support
