#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_commun {

// Two lowercase digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Accepts lowercase digits only ('0'-'9', 'a'-'f'), an even count.
std::optional<std::vector<std::uint8_t>> hex_lower_decode(std::string_view text);

// Decodes exactly out.size() bytes from exactly 2 * out.size() lowercase digits.
bool hex_lower_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace velnari_commun
