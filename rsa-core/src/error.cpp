/*
 * Maps each RsaCoreError to its French display text by using the enumerator's value as an index
 * into a fixed table.
 */
#include "rsa_core/error.hpp"

#include <array>

namespace rsa_core {

std::string_view format_rsa_core_error(RsaCoreError error) noexcept {
  static constexpr std::array<std::string_view, 6> kTexts = {
      "échec de la génération de la paire de clés RSA",
      "PEM/DER invalide ou mal formé",
      "mot de passe incorrect ou PKCS#8 chiffré corrompu",
      "échec du scellement OAEP de la clé de contenu",
      "échec du descellement OAEP (clé privée incorrecte ou donnée altérée)",
      "signature RSA-PSS invalide (message altéré, mauvaise clé, ou signature corrompue)",
  };
  // The index is the declaration order, so the texts must stay in the enum's order: KeyGeneration,
  // value 0, takes the first text.
  return kTexts[static_cast<std::size_t>(error)];
}

}  // namespace rsa_core
