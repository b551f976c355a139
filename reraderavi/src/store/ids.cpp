/*
 * Makes and checks local ids: 16 random bytes written as 32 lowercase hex characters, the exact
 * form that is_valid_local_id accepts.
 */
#include "reraderavi/store/ids.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"

#include <algorithm>

namespace reraderavi {

std::string bytes_to_hex(std::span<const std::uint8_t> bytes) { return velnari_commun::hex_lower(bytes); }

std::string new_local_id() { return bytes_to_hex(velnari_commun::random_array<16>()); }

bool is_valid_local_id(std::string_view id) {
  auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return id.size() == 32 && std::ranges::all_of(id, lower_hex);
}

}  // namespace reraderavi
