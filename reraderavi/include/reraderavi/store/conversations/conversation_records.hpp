#pragma once

// The records of the conversation store and their compact JSON forms: the
// thread list of metadata.enc and the messages of one thread file.

#include "velnari_commun/json.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace reraderavi {

struct StoredMessage {
  std::string message_id;
  bool from_me = false;
  std::string content;
  std::int64_t timestamp = 0;
  bool operator==(const StoredMessage&) const = default;
};

struct ThreadMetadata {
  std::string id;
  std::string contact_file_name;
  std::string contact_firstname;
  std::string contact_lastname;
  std::int64_t last_message_at = 0;
  bool unread = false;
  // Written in no particular order; duplicates read from a file collapse.
  std::unordered_set<std::string> known_message_ids;
  bool operator==(const ThreadMetadata&) const = default;
};

// The threads in the order in which they were created.
struct MetadataFile {
  std::vector<ThreadMetadata> threads;
  bool operator==(const MetadataFile&) const = default;
};

// What the conversation list receives of a thread.
struct ThreadSummary {
  std::string id;
  std::string contact_firstname;
  std::string contact_lastname;
  std::int64_t last_message_at = 0;
  bool unread = false;
  bool operator==(const ThreadSummary&) const = default;
};

using velnari_commun::SecretText;
using velnari_commun::json::JsonError;

// Compact JSON, keys in declaration order, written into a buffer wiped on
// release. A text that is not valid UTF-8 cannot be written and gives the
// writer's error.
std::expected<SecretText, JsonError> write_metadata_file(const MetadataFile& metadata);
std::expected<SecretText, JsonError> write_stored_messages(const std::vector<StoredMessage>& messages);
std::expected<SecretText, JsonError> write_stored_message(const StoredMessage& message);

// The same texts added at the end of `out`, the byte buffer that is then sealed
// as it stands. On an error `out` may hold part of the text.
using velnari_commun::SecureBytes;
std::expected<void, JsonError> append_stored_message(const StoredMessage& message, SecureBytes& out);
std::expected<void, JsonError> append_stored_messages(const std::vector<StoredMessage>& messages, SecureBytes& out);
// A thread's known_message_ids as they stand between the brackets: the JSON
// strings joined by ",". Kept per thread, this text grows by one id at a time
// instead of being written again whole at every received message.
std::expected<void, JsonError> append_known_ids(const std::unordered_set<std::string>& ids, SecureBytes& out);
// Adds one id to such a text, after a "," unless the text is empty.
std::expected<void, JsonError> append_known_id(std::string_view id, SecureBytes& out);
// metadata.enc's text with the known ids of thread i taken from known_ids[i]
// (one text per thread, in the form above).
std::expected<void, JsonError> append_metadata_file(const MetadataFile& metadata,
                                                    std::span<const SecureBytes> known_ids, SecureBytes& out);

// Strict readers: one value, known keys given once, unknown keys skipped, every
// key required; the array of the values in declaration order is accepted in
// place of an object.
std::expected<MetadataFile, JsonError> read_metadata_file(std::string_view text);
std::expected<std::vector<StoredMessage>, JsonError> read_stored_messages(std::string_view text);

// Same order and length; contact_file_name and known_message_ids are dropped.
std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads);

}  // namespace reraderavi
