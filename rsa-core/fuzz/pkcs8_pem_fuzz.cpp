// Plain "PRIVATE KEY" PEM reader (private_key_from_pkcs8_pem without a
// password). An accepted key reads back the same from the PEM the writer gives.

#include "rsa_core/keys.hpp"

#include "fuzz_check.hpp"
#include "private_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = rsa_core::private_key_from_pkcs8_pem(text, std::nullopt);
  if (!key) {
    FUZZ_CHECK(key.error() == rsa_core::RsaCoreError::Malformed);
    return 0;
  }
  const auto pem = rsa_core::private_key_to_pkcs8_pem(*key, std::nullopt);
  FUZZ_CHECK(pem.has_value());
  const auto back = rsa_core::private_key_from_pkcs8_pem(pem->view(), std::nullopt);
  FUZZ_CHECK(back.has_value());
  const auto der = rsa_core::private_key_to_pkcs8_der(*key);
  const auto back_der = rsa_core::private_key_to_pkcs8_der(*back);
  FUZZ_CHECK(der && back_der && std::ranges::equal(*der, *back_der));
  rsa_fuzz::check_private_key(*key);
  return 0;
}
