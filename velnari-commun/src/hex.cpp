/*
 * Converts bytes to lowercase hexadecimal and back. Decoding accepts only lowercase digits, two
 * per byte, so uppercase or odd-length text is refused.
 */
#include "velnari_commun/hex.hpp"

namespace velnari_commun {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool hex_lower_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  // The text must hold exactly two digits per byte of `out`. When a later pair is invalid, the
  // bytes before it are already written.
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit_value(text[2 * i]);
    int lo = digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> hex_lower_decode(std::string_view text) {
  // Odd length is checked first, since the division below would otherwise drop the last digit.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!hex_lower_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace velnari_commun
