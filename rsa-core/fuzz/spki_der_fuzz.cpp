// SubjectPublicKeyInfo DER reader (public_key_from_der). An accepted key holds
// exactly its input (the only form accepted is the canonical one), so writing
// it gives the input back, in DER and through PEM.

#include "rsa_core/keys.hpp"

#include "fuzz_check.hpp"
#include "velnari_commun/sha256.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> der(data, size);
  const auto key = rsa_core::public_key_from_der(der);
  if (!key) {
    FUZZ_CHECK(key.error() == rsa_core::RsaCoreError::Malformed);
    return 0;
  }
  FUZZ_CHECK(std::ranges::equal(rsa_core::public_key_to_der(*key), der));
  FUZZ_CHECK(std::ranges::equal(key->spki_der(), der));
  FUZZ_CHECK(rsa_core::public_key_fingerprint(*key) == velnari_commun::sha256(der));
  FUZZ_CHECK(rsa_core::modulus_bits(*key) <= 4096);
  const auto from_pem = rsa_core::public_key_from_pem(rsa_core::public_key_to_pem(*key));
  FUZZ_CHECK(from_pem && std::ranges::equal(from_pem->spki_der(), der));
  return 0;
}
