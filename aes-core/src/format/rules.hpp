#pragma once

// Rules shared by both container versions: nonces, header tag and hash,
// chunk layout checks, big-endian field readers.

#include "aes_core/format.hpp"

#include <optional>

namespace aes_core::rules {

// Bytes 0-3 of the base, then bytes 4-11 with every bit inverted.
Nonce header_tag_nonce(const Nonce& base);
// Bytes 0-3 of the base, then bytes 4-11 xor the chunk index (u64 big-endian).
Nonce chunk_nonce(const Nonce& base, std::uint64_t index);
// SHA-256 of the header bytes followed by the header tag.
HeaderHash header_hash(std::span<const std::uint8_t> header, std::span<const std::uint8_t> tag);

// The smallest count of chunks holding the plaintext (1 when empty); none when
// length + chunk size overflows 64 bits.
std::optional<std::uint64_t> chunk_count_for(std::uint64_t plaintext_length, std::uint32_t chunk_size);
// Chunk size window, exact chunk count, size x count within 64 bits.
bool chunk_fields_valid(std::uint32_t chunk_size, std::uint64_t chunk_count, std::uint64_t plaintext_length);
// Plaintext length of chunk `index` (the last one holds the rest).
std::uint64_t chunk_plain_length(std::uint32_t chunk_size, std::uint64_t chunk_count, std::uint64_t plaintext_length,
                                 std::uint64_t index);

std::uint16_t get_u16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);

}  // namespace aes_core::rules
