// Strict base64, both alphabets: the input read as text must decode only when
// it is the canonical encoding of what it decodes to, and the input read as
// bytes must encode to text that decodes back to it.

#include "velnari_commun/base64.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  using namespace velnari_commun;

  if (const auto decoded = base64_decode(text)) FUZZ_CHECK(base64_encode(*decoded) == text);
  if (const auto decoded = base64url_decode(text)) FUZZ_CHECK(base64url_encode(*decoded) == text);

  const std::string standard = base64_encode(bytes);
  FUZZ_CHECK(standard.size() == (size + 2) / 3 * 4);
  const auto standard_back = base64_decode(standard);
  FUZZ_CHECK(standard_back && std::ranges::equal(*standard_back, bytes));

  const std::string url = base64url_encode(bytes);
  FUZZ_CHECK(url.size() == (size * 4 + 2) / 3);
  FUZZ_CHECK(url.find_first_of("+/=") == std::string::npos);
  const auto url_back = base64url_decode(url);
  FUZZ_CHECK(url_back && std::ranges::equal(*url_back, bytes));
  return 0;
}
