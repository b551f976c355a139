/*
 * Maps each key kind to the text label its transcripts carry.
 */
#include "rsa_keystore/key_record.hpp"

namespace rsa_keystore {

std::string_view key_kind_label(KeyKind kind) noexcept {
  switch (kind) {
    case KeyKind::Administrator: return "cle_admin";
    case KeyKind::OrganisationMember: return "cle_utilisateur_organisation";
    case KeyKind::IndependentUser: return "cle_utilisateur_independant";
  }
  // Values outside the enumerators fall through and get the administrator label.
  return "cle_admin";
}

}  // namespace rsa_keystore
