// Lowercase hexadecimal: the input read as text decodes only when it is the
// encoding of what it decodes to (so the fixed-size form agrees), and the
// input read as bytes encodes to text that decodes back to it.

#include "velnari_commun/hex.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  using namespace velnari_commun;

  const auto decoded = hex_lower_decode(text);
  if (decoded) FUZZ_CHECK(hex_lower(*decoded) == text);

  // The fixed-size form takes exactly size / 2 bytes and agrees with the other one;
  // any other size is refused.
  std::vector<std::uint8_t> exact(size / 2, 0xAA);
  const bool into = hex_lower_decode_into(text, exact);
  FUZZ_CHECK(into == decoded.has_value());
  if (into) FUZZ_CHECK(exact == *decoded);
  std::vector<std::uint8_t> wrong(size / 2 + 1);
  FUZZ_CHECK(!hex_lower_decode_into(text, wrong));

  const std::string encoded = hex_lower(bytes);
  FUZZ_CHECK(encoded.size() == 2 * size);
  const auto back = hex_lower_decode(encoded);
  FUZZ_CHECK(back && std::ranges::equal(*back, bytes));
  return 0;
}
