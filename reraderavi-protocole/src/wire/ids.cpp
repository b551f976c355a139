/*
 * Converts 16-byte identifiers and 32-byte values to and from lowercase hexadecimal, and
 * identifiers to and from the dashed 8-4-4-4-12 form. New identifiers are 16 random bytes.
 */
#include "reraderavi_protocole/wire/ids.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"

namespace reraderavi_protocole::wire {

std::string hex_encode(std::span<const std::uint8_t> bytes) { return velnari_commun::hex_lower(bytes); }

std::string id_to_hex(const Id16& id) { return hex_encode(id); }

std::optional<Id16> id_from_hex(std::string_view text) {
  Id16 id{};
  if (!velnari_commun::hex_lower_decode_into(text, id)) return std::nullopt;
  return id;
}

std::string id_to_uuid_text(const Id16& id) {
  std::string hex = id_to_hex(id);
  // Splits the 32 hex digits at 8, 12, 16 and 20. Bytes 00 through 0f give
  // 00010203-0405-0607-0809-0a0b0c0d0e0f.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::optional<Id16> id_from_uuid_text(std::string_view text) {
  // 36 characters are 32 digits plus four dashes at positions 8, 13, 18 and 23, the same places
  // id_to_uuid_text writes them. The remaining digits are checked by id_from_hex.
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else {
      digits.push_back(text[i]);
    }
  }
  return id_from_hex(digits);
}

Id16 new_random_id() { return velnari_commun::random_array<16>(); }

std::string bytes32_to_hex(const Bytes32& value) { return hex_encode(value); }

std::optional<Bytes32> bytes32_from_hex(std::string_view text) {
  Bytes32 value{};
  if (!velnari_commun::hex_lower_decode_into(text, value)) return std::nullopt;
  return value;
}

}  // namespace reraderavi_protocole::wire
