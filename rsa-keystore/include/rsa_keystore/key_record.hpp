#pragma once

// The three kinds of key record and the document fields their transcripts cover.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rsa_core/keys.hpp"

namespace rsa_keystore {

using rsa_core::Fingerprint;
using DocumentId = std::array<std::uint8_t, 16>;

enum class KeyKind : std::uint8_t {
  Administrator,
  OrganisationMember,
  IndependentUser,
};

// "cle_admin", "cle_utilisateur_organisation" or "cle_utilisateur_independant".
std::string_view key_kind_label(KeyKind kind) noexcept;

// Texts are kept exactly as read from the document (never trimmed or
// normalised); times are seconds since the Unix epoch. Fields a kind does not
// have are left at their defaults and ignored by its transcript.
struct KeyRecord {
  DocumentId document_id{};
  std::int64_t created_at = 0;
  std::string os;
  std::string version_velnari_aes_core;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_enveloppe;
  std::string version_velnari_rsa_keystore;
  std::string firstname;
  std::string lastname;
  std::string role;                 // member, independent user
  std::string organisation;         // member, administrator
  std::int64_t validity_start = 0;  // administrator, independent user, member certificate
  std::int64_t validity_end = 0;
  Fingerprint admin_fingerprint{};  // member certificate
  std::string admin_name;           // member certificate
};

}  // namespace rsa_keystore
