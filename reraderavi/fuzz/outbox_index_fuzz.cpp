// An outbox's index.json: read_outbox_index on the input as given. An accepted
// index is always written (its texts are UTF-8) and the written text reads back
// the same index.

#include "reraderavi/store/outbox/outbox.hpp"

#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reraderavi;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto index = read_outbox_index(text);
  if (!index) {
    FUZZ_CHECK(!index.error().message.empty());
    return 0;
  }
  const auto written = write_outbox_index(*index);
  FUZZ_CHECK(written.has_value());
  const auto again = read_outbox_index(*written);
  FUZZ_CHECK(again && *again == *index);
  return 0;
}
