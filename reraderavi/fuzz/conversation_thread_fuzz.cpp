// A thread file's messages: read_stored_messages on the input as given. Every
// text of an accepted list is UTF-8, so the list can always be written; the
// writers give byte for byte the JSON library's compact text of the records,
// and that text, like the array form of each record, reads back the same.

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
  const auto messages = read_stored_messages(text);
  if (!messages) {
    FUZZ_CHECK(!messages.error().message.empty());
    return 0;
  }
  const auto written = write_stored_messages(*messages);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(written->view() == messages_tree(*messages, false).dump());
  for (const StoredMessage& m : *messages) {
    const auto one = write_stored_message(m);
    FUZZ_CHECK(one && one->view() == message_tree(m, false).dump());
  }
  const auto again = read_stored_messages(written->view());
  FUZZ_CHECK(again && *again == *messages);
  const auto from_arrays = read_stored_messages(messages_tree(*messages, true).dump());
  FUZZ_CHECK(from_arrays && *from_arrays == *messages);
  return 0;
}
