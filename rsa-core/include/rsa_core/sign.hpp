#pragma once

// RSASSA-PSS signatures over whole messages: SHA-256, MGF1-SHA-256, 32-byte salt.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "rsa_core/error.hpp"
#include "rsa_core/keys.hpp"

namespace rsa_core {

// Signature of the modulus length over SHA-256 of `message`; stops the program if the key cannot sign.
std::vector<std::uint8_t> sign_pss_sha256(const RsaPrivateKey& key, std::span<const std::uint8_t> message);

// Success when `signature` is a PSS signature of `message` with a 32-byte salt, else BadSignature.
std::expected<void, RsaCoreError> verify_pss_sha256(const RsaPublicKey& key, std::span<const std::uint8_t> message,
                                                    std::span<const std::uint8_t> signature);

}  // namespace rsa_core
