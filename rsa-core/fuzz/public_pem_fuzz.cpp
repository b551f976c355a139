// "PUBLIC KEY" PEM reader (public_key_from_pem). An accepted key reads back
// the same from what the writers give, and its DER meets the DER reader's rule.

#include "rsa_core/keys.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = rsa_core::public_key_from_pem(text);
  if (!key) {
    FUZZ_CHECK(key.error() == rsa_core::RsaCoreError::Malformed);
    return 0;
  }
  const std::vector<std::uint8_t> der = rsa_core::public_key_to_der(*key);
  const auto from_der = rsa_core::public_key_from_der(der);
  FUZZ_CHECK(from_der && std::ranges::equal(from_der->spki_der(), der));
  const std::string pem = rsa_core::public_key_to_pem(*key);
  const auto from_pem = rsa_core::public_key_from_pem(pem);
  FUZZ_CHECK(from_pem && std::ranges::equal(from_pem->spki_der(), der));
  FUZZ_CHECK(rsa_core::public_key_to_pem(*from_pem) == pem);
  return 0;
}
