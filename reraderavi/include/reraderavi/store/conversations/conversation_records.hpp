#pragma once

// The records of the conversation store and their compact JSON forms: the
// thread list of metadata.enc and the messages of one thread file.

#include "velnari_commun/json.hpp"

#include <cstdint>
#include <expected>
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

// Strict readers: one value, known keys given once, unknown keys skipped, every
// key required; the array of the values in declaration order is accepted in
// place of an object.
std::expected<MetadataFile, JsonError> read_metadata_file(std::string_view text);
std::expected<std::vector<StoredMessage>, JsonError> read_stored_messages(std::string_view text);

// Same order and length; contact_file_name and known_message_ids are dropped.
std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads);

}  // namespace reraderavi
