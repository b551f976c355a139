#pragma once

// The "ENC1" container: errors shared by both versions, and version 1, which
// protects a byte string held in memory with a password.

#include "aes_core/crypto.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aes_core {

struct FormatError {
  enum class Kind { WrongPassword, Corrupt, Truncated, BadHeader, Io, Crypto };

  Kind kind;
  std::string io_message;  // Io: the system error's text
  CryptoError crypto{};    // Crypto: the primitive's error

  static FormatError wrong_password() { return {Kind::WrongPassword, {}, {}}; }
  static FormatError corrupt() { return {Kind::Corrupt, {}, {}}; }
  static FormatError truncated() { return {Kind::Truncated, {}, {}}; }
  static FormatError bad_header() { return {Kind::BadHeader, {}, {}}; }
  static FormatError io(std::string message) { return {Kind::Io, std::move(message), {}}; }
  static FormatError from_crypto(CryptoError e) { return {Kind::Crypto, {}, e}; }

  bool operator==(const FormatError&) const = default;
};

std::string format_format_error(const FormatError& error);

inline constexpr std::size_t kV1HeaderSize = 62;
inline constexpr std::uint32_t kWriterChunkSize = 1048576;
inline constexpr std::uint32_t kMinChunkSize = 1024;
inline constexpr std::uint32_t kMaxChunkSize = 67108864;

using HeaderHash = std::array<std::uint8_t, 32>;
using ChunkAad = std::array<std::uint8_t, 41>;

// header_hash | index (u64 big-endian) | 1 for the last chunk, else 0.
ChunkAad chunk_aad(const HeaderHash& header_hash, std::uint64_t index, bool last);

// The whole container, already verified by reading it back.
std::expected<std::vector<std::uint8_t>, FormatError> encrypt_with_password(std::span<const std::uint8_t> plaintext,
                                                                            std::string_view password,
                                                                            std::uint32_t m_cost, std::uint32_t t_cost,
                                                                            std::uint8_t parallelism);

std::expected<velnari_commun::SecureBytes, FormatError> decrypt_with_password(std::span<const std::uint8_t> container,
                                                                              std::string_view password);

}  // namespace aes_core
