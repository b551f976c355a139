/*
 * Formats a fingerprint as lowercase hex, then uppercases each digit and inserts a space between
 * groups of four.
 */
#include "rsa_keystore/fingerprint.hpp"

#include <cctype>

#include "velnari_commun/hex.hpp"

namespace rsa_keystore {

std::string format_fingerprint(const rsa_core::Fingerprint& fingerprint) {
  const std::string hex = velnari_commun::hex_lower(fingerprint);
  std::string out;
  // For 64 digits this reserves 64 + 16 − 1 = 79 characters.
  out.reserve(hex.size() + hex.size() / 4 - 1);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
  }
  return out;
}

}  // namespace rsa_keystore
