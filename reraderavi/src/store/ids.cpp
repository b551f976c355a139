#include "reraderavi/store/ids.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"

namespace reraderavi {

std::string bytes_to_hex(std::span<const std::uint8_t> bytes) { return velnari_commun::hex_lower(bytes); }

std::string new_local_id() { return bytes_to_hex(velnari_commun::random_array<16>()); }

}  // namespace reraderavi
