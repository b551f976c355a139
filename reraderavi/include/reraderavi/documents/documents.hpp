#pragma once

// The JSON forms of the public-key documents and their strict readers. Readers
// test syntax and types only; labels, identifiers, base64 texts, keys and
// signatures are left to the callers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace reraderavi {

struct Identity {
  std::string firstname;
  std::string lastname;
  bool operator==(const Identity&) const = default;
};

// Valid at t when start <= t <= end.
struct DateWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const DateWindow&) const = default;
};

// The user's own key document, public_key.json.
struct IndependentUserDocument {
  std::string document_id;
  std::uint32_t schema_version = 0;
  std::string document_type;
  std::string signature_algorithm;
  std::int64_t created_at = 0;
  std::string os;
  std::string version_velnari_aes_core;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_enveloppe;
  std::string version_velnari_rsa_keystore;
  Identity identity;
  std::string role;
  std::string key_public_format;
  std::string key_public;
  DateWindow date;
  std::string user_signature;
  bool operator==(const IndependentUserDocument&) const = default;
};

// An independent user's document as the directory reads it.
struct IndependentUserDoc {
  std::string document_id;
  std::int64_t created_at = 0;
  std::string os;
  std::string version_velnari_aes_core;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_enveloppe;
  std::string version_velnari_rsa_keystore;
  Identity identity;
  std::string role;
  std::string key_public;
  DateWindow date;
  std::string user_signature;
  bool operator==(const IndependentUserDoc&) const = default;
};

// An organisation member's certificate, countersigned by an administrator.
struct OrgUserFinalDoc {
  std::string document_id;
  std::int64_t created_at = 0;
  std::string os;
  std::string version_velnari_aes_core;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_enveloppe;
  std::string version_velnari_rsa_keystore;
  Identity identity;
  std::string role;
  std::string organisation;
  std::string key_public;
  DateWindow date;
  std::string admin_fingerprint;
  std::string admin_nom;
  std::string user_signature;
  std::string admin_signature;
  bool operator==(const OrgUserFinalDoc&) const = default;
};

// An administrator's self-signed key document.
struct AdminDoc {
  std::string document_id;
  std::int64_t created_at = 0;
  std::string os;
  std::string version_velnari_aes_core;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_enveloppe;
  std::string version_velnari_rsa_keystore;
  Identity identity;
  std::string organisation;
  std::string admin_key_public;
  DateWindow date;
  std::string signature;
  bool operator==(const AdminDoc&) const = default;
};

// A sender's key kept from a message; unsigned.
struct FromMessageDoc {
  std::string document_type;
  Identity identity;
  std::string key_public;
  bool operator==(const FromMessageDoc&) const = default;
};

struct DocumentTypeProbe {
  std::string document_type;
  bool operator==(const DocumentTypeProbe&) const = default;
};

inline constexpr std::string_view kTypeAdmin = "cle_admin";
inline constexpr std::string_view kTypeOrgUser = "cle_utilisateur_organisation";
inline constexpr std::string_view kTypeIndependent = "cle_utilisateur_independant";
inline constexpr std::string_view kTypeFromMessage = "cle_message_non_verifiee";

// Diagnostics only; callers turn it into their own result.
struct DocumentReadError {
  std::string message;
  bool operator==(const DocumentReadError&) const = default;
};

template <class T>
using DocumentRead = std::expected<T, DocumentReadError>;

// Each reader takes the complete bytes of a file or text.
DocumentRead<DocumentTypeProbe> read_document_type_probe(std::string_view bytes);
DocumentRead<IndependentUserDocument> read_independent_user_document(std::string_view bytes);
DocumentRead<IndependentUserDoc> read_independent_user_doc(std::string_view bytes);
DocumentRead<OrgUserFinalDoc> read_org_user_final_doc(std::string_view bytes);
DocumentRead<AdminDoc> read_admin_doc(std::string_view bytes);
DocumentRead<FromMessageDoc> read_from_message_doc(std::string_view bytes);

// Wall clock in whole seconds since the Unix epoch; 0 before the epoch.
std::int64_t now_unix_seconds();

}  // namespace reraderavi
