#pragma once

// Big-endian fields appended to a byte string: the inputs of every signature
// and the container headers. A length prefix never truncates: a field too long
// for its prefix stops the program, since the bytes would be a different string.

#include "velnari_commun/fatal.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace velnari_commun {

template <class Bytes>
class BasicByteWriter {
 public:
  explicit BasicByteWriter(Bytes& out) noexcept : out_(out) {}

  BasicByteWriter& u8(std::uint8_t value) {
    out_.push_back(value);
    return *this;
  }
  BasicByteWriter& u16(std::uint16_t value) { return big_endian(value, 2); }
  BasicByteWriter& u32(std::uint32_t value) { return big_endian(value, 4); }
  BasicByteWriter& u64(std::uint64_t value) { return big_endian(value, 8); }
  // Two's complement.
  BasicByteWriter& i64(std::int64_t value) { return big_endian(static_cast<std::uint64_t>(value), 8); }

  BasicByteWriter& raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  BasicByteWriter& raw(std::string_view text) { return raw(as_bytes(text)); }

  // A u32 byte count, then the bytes.
  BasicByteWriter& field(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) fatal("champ de transcription trop long");
    return u32(static_cast<std::uint32_t>(bytes.size())).raw(bytes);
  }
  BasicByteWriter& field(std::string_view text) { return field(as_bytes(text)); }

  // A u16 byte count, then the bytes.
  BasicByteWriter& field16(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<std::uint16_t>::max()) fatal("champ de transcription trop long");
    return u16(static_cast<std::uint16_t>(bytes.size())).raw(bytes);
  }

 private:
  BasicByteWriter& big_endian(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }

  Bytes& out_;
};

using ByteWriter = BasicByteWriter<std::vector<std::uint8_t>>;
// For strings that hold a secret, such as a bearer token.
using SecureByteWriter = BasicByteWriter<SecureBytes>;

}  // namespace velnari_commun
