#pragma once

#include <cstdint>
#include <string_view>

namespace rsa_core {

// Failures of the RSA key operations; the variants carry no data.
enum class RsaCoreError : std::uint8_t {
  KeyGeneration,
  Malformed,
  WrongPassword,
  SealFailed,
  UnsealFailed,
  BadSignature,
};

// The French text shown for an error.
std::string_view format_rsa_core_error(RsaCoreError error) noexcept;

}  // namespace rsa_core
