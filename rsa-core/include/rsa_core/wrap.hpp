#pragma once

// Wrapping the 32-byte file key of a sealed file for one recipient:
// RSAES-OAEP with SHA-256, MGF1-SHA-256 and an empty label.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "rsa_core/error.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/secure_buffer.hpp"

namespace rsa_core {

inline constexpr std::size_t kFileKeySize = 32;

// The file key wrapped for `recipient` (modulus length), or SealFailed.
std::expected<std::vector<std::uint8_t>, RsaCoreError> seal_file_key(
    const RsaPublicKey& recipient, std::span<const std::uint8_t, kFileKeySize> file_key);

// The 32-byte file key, or UnsealFailed (wrong key, altered bytes, other length).
std::expected<velnari_commun::SecureBytes, RsaCoreError> unseal_file_key(const RsaPrivateKey& key,
                                                                         std::span<const std::uint8_t> wrapped);

}  // namespace rsa_core
