#pragma once

// Text forms of 16-byte identifiers and 32-byte values. Every parser accepts
// exactly one form, lowercase, of exactly the expected length.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reraderavi_protocole::wire {

using Id16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;

std::string hex_encode(std::span<const std::uint8_t> bytes);

std::string id_to_hex(const Id16& id);
std::optional<Id16> id_from_hex(std::string_view text);

std::string id_to_uuid_text(const Id16& id);
std::optional<Id16> id_from_uuid_text(std::string_view text);

Id16 new_random_id();

std::string bytes32_to_hex(const Bytes32& value);
std::optional<Bytes32> bytes32_from_hex(std::string_view text);

}  // namespace reraderavi_protocole::wire
