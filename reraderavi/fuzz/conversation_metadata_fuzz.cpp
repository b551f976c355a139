// metadata.enc's thread list: read_metadata_file on the input as given. An
// accepted list is always written (its texts are UTF-8), as the JSON library's
// compact text of its records byte for byte; that text and the array form of
// the records read back the same. The summaries keep each thread's order and
// shown fields.

#include "reraderavi/store/conversations/conversation_records.hpp"

#include "conversation_records.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reraderavi;
  using namespace conversation_fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto metadata = read_metadata_file(text);
  if (!metadata) {
    FUZZ_CHECK(!metadata.error().message.empty());
    return 0;
  }
  const auto written = write_metadata_file(*metadata);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(written->view() == metadata_tree(*metadata, false).dump());
  const auto again = read_metadata_file(written->view());
  FUZZ_CHECK(again && *again == *metadata);
  const auto from_arrays = read_metadata_file(metadata_tree(*metadata, true).dump());
  FUZZ_CHECK(from_arrays && *from_arrays == *metadata);

  const auto summaries = to_thread_summaries(metadata->threads);
  FUZZ_CHECK(summaries.size() == metadata->threads.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const ThreadMetadata& t = metadata->threads[i];
    FUZZ_CHECK(summaries[i] ==
               (ThreadSummary{t.id, t.contact_firstname, t.contact_lastname, t.last_message_at, t.unread}));
  }
  return 0;
}
