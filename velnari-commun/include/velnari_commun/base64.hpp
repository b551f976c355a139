#pragma once

#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_commun {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, length a multiple of 4, canonical padding, unused
// bits zero, no white space.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: URL-safe alphabet, no padding, unused bits zero.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// The same two for secrets such as bearer tokens: no copy is left outside wiping memory.
void base64url_append(std::span<const std::uint8_t> bytes, SecretText& out);
std::optional<SecureBytes> base64url_decode_secure(std::string_view text);

}  // namespace velnari_commun
