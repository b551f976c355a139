#pragma once

#include "aes_core/stream.hpp"

namespace aes_core::stream_header {

// 1 to 64 entries, ids of at most 256 bytes, wrapped keys of at most 1024 bytes.
bool entries_valid(std::span<const RecipientEntry> entries);

// The recipients-mode header with the writer's chunk size; the entries must be valid.
std::vector<std::uint8_t> build_recipients_header(std::span<const RecipientEntry> entries, const Nonce& nonce_base,
                                                  std::uint64_t plaintext_length);

}  // namespace aes_core::stream_header
