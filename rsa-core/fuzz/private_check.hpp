#pragma once

// What every accepted private key must satisfy in the private-key fuzz targets.

#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace rsa_fuzz {

// Its PKCS#8 DER reads back to the same bytes, and it signs what its public half verifies.
inline void check_private_key(const rsa_core::RsaPrivateKey& key) {
  const auto der = rsa_core::private_key_to_pkcs8_der(key);
  FUZZ_CHECK(der.has_value());
  const auto back = rsa_core::private_key_from_pkcs8_der(*der);
  FUZZ_CHECK(back.has_value());
  const auto again = rsa_core::private_key_to_pkcs8_der(*back);
  FUZZ_CHECK(again && std::ranges::equal(*again, *der));

  const rsa_core::RsaPublicKey public_key = rsa_core::to_public_key(key);
  constexpr std::array<std::uint8_t, 5> kMessage = {'f', 'u', 'z', 'z', 0};
  FUZZ_CHECK(rsa_core::verify_pss_sha256(public_key, kMessage, rsa_core::sign_pss_sha256(key, kMessage)).has_value());
}

}  // namespace rsa_fuzz
