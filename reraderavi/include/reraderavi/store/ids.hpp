#pragma once

// The application's identifier forms for its local stores.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reraderavi {

// Two lowercase hexadecimal digits per byte, high nibble first; empty for empty input.
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);

// A new local identifier: 16 bytes from the system's random source as 32
// lowercase hexadecimal digits.
std::string new_local_id();

// True for 32 lowercase hexadecimal digits, the only form new_local_id makes.
// A thread's or an outbox entry's identifier names its file, so one read back
// from a stored file or given by a caller is checked with this before any
// path is built from it.
bool is_valid_local_id(std::string_view id);

}  // namespace reraderavi
