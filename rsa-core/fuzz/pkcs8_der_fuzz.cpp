// Unencrypted PrivateKeyInfo DER reader (private_key_from_pkcs8_der). An
// accepted key is exactly its input (canonical DER only) and a working key pair.

#include "rsa_core/keys.hpp"

#include "fuzz_check.hpp"
#include "private_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> der(data, size);
  const auto key = rsa_core::private_key_from_pkcs8_der(der);
  if (!key) {
    FUZZ_CHECK(key.error() == rsa_core::RsaCoreError::Malformed);
    return 0;
  }
  const auto written = rsa_core::private_key_to_pkcs8_der(*key);
  FUZZ_CHECK(written && std::ranges::equal(*written, der));
  rsa_fuzz::check_private_key(*key);
  return 0;
}
