#pragma once

// The application's identifier forms for its local stores.

#include <cstdint>
#include <span>
#include <string>

namespace reraderavi {

// Two lowercase hexadecimal digits per byte, high nibble first; empty for empty input.
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);

// A new local identifier: 16 bytes from the system's random source as 32
// lowercase hexadecimal digits.
std::string new_local_id();

}  // namespace reraderavi
