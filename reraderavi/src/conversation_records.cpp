/*
 * Converts the conversation metadata file and the stored message lists to and from JSON text. The
 * readers parse strictly and open each record through RecordFields with a record label and a field
 * count. They read each field by its index and key and return the first error they meet, with no
 * partial result. The writers build Json objects with the same keys, and dump turns any exception
 * thrown while serialising into a JsonError.
 */
#include "reraderavi/conversation_records.hpp"

#include "record_fields.hpp"

#include <array>
#include <exception>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using detail::RecordFields;
using json::Json;
using json::JsonResult;

// Record labels handed to RecordFields::open together with each record's field count.
constexpr std::string_view kMetadataFile = "struct MetadataFile";
constexpr std::string_view kThreadMetadata = "struct ThreadMetadata";
constexpr std::string_view kStoredMessage = "struct StoredMessage";

JsonResult<StoredMessage> read_message(const json::Value& value) {
  // Four fields: indices 0 to 3 follow the key order that message_json writes.
  auto r = RecordFields::open(value, kStoredMessage, 4);
  if (!r) return std::unexpected(r.error());
  auto id = r->string(0, "message_id");
  if (!id) return std::unexpected(id.error());
  auto from_me = r->boolean(1, "from_me");
  if (!from_me) return std::unexpected(from_me.error());
  auto content = r->string(2, "content");
  if (!content) return std::unexpected(content.error());
  auto timestamp = r->integer(3, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  return StoredMessage{std::move(*id), *from_me, std::move(*content), *timestamp};
}

JsonResult<ThreadMetadata> read_thread(const json::Value& value) {
  auto r = RecordFields::open(value, kThreadMetadata, 7);
  if (!r) return std::unexpected(r.error());
  ThreadMetadata t;
  // The four string fields are read in a loop through pointers; texts[i], kKeys[i] and field index
  // i all line up.
  std::array<std::string*, 4> texts = {&t.id, &t.contact_file_name, &t.contact_firstname, &t.contact_lastname};
  constexpr std::array<std::string_view, 4> kKeys = {"id", "contact_file_name", "contact_firstname",
                                                     "contact_lastname"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto s = r->string(i, kKeys[i]);
    if (!s) return std::unexpected(s.error());
    *texts[i] = std::move(*s);
  }
  auto last = r->integer(4, "last_message_at");
  if (!last) return std::unexpected(last.error());
  t.last_message_at = *last;
  auto unread = r->boolean(5, "unread");
  if (!unread) return std::unexpected(unread.error());
  t.unread = *unread;
  // Field 6 is the list of known message ids. Every element must be a string, and a bad element's
  // error is passed through r->named.
  auto ids = r->array(6, "known_message_ids");
  if (!ids) return std::unexpected(ids.error());
  for (std::size_t i = 0; i < ids->size(); ++i) {
    auto s = ids->at(i).string();
    // The first element that is not a string ends the read.
    if (!s) return std::unexpected(r->named(s.error()));
    t.known_message_ids.insert(std::move(*s));
  }
  return t;
}

Json message_json(const StoredMessage& m) {
  Json j = Json::object();
  j["message_id"] = m.message_id;
  j["from_me"] = m.from_me;
  j["content"] = m.content;
  j["timestamp"] = m.timestamp;
  return j;
}

Json thread_json(const ThreadMetadata& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["contact_file_name"] = t.contact_file_name;
  j["contact_firstname"] = t.contact_firstname;
  j["contact_lastname"] = t.contact_lastname;
  j["last_message_at"] = t.last_message_at;
  j["unread"] = t.unread;
  Json ids = Json::array();
  // Ids are written in the container's own iteration order.
  for (const auto& id : t.known_message_ids) ids.push_back(id);
  j["known_message_ids"] = std::move(ids);
  return j;
}

// Any std::exception thrown by j.dump() becomes a JsonError carrying its message instead of
// leaving the function.
std::expected<std::string, JsonError> dump(const Json& j) {
  try {
    return j.dump();
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

}  // namespace

std::expected<std::string, JsonError> write_stored_message(const StoredMessage& message) {
  return dump(message_json(message));
}

// An empty vector gives an empty JSON array, not an error.
std::expected<std::string, JsonError> write_stored_messages(const std::vector<StoredMessage>& messages) {
  Json j = Json::array();
  for (const auto& m : messages) j.push_back(message_json(m));
  return dump(j);
}

// The top level is an object with a single "threads" key, which is what read_metadata_file expects
// as its one field.
std::expected<std::string, JsonError> write_metadata_file(const MetadataFile& metadata) {
  Json threads = Json::array();
  for (const auto& t : metadata.threads) threads.push_back(thread_json(t));
  Json j = Json::object();
  j["threads"] = std::move(threads);
  return dump(j);
}

std::expected<MetadataFile, JsonError> read_metadata_file(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  json::Value root(*doc, &(*doc)->value, "");
  // The metadata root is a record with exactly one field.
  auto r = RecordFields::open(root, kMetadataFile, 1);
  if (!r) return std::unexpected(r.error());
  auto threads = r->array(0, "threads");
  if (!threads) return std::unexpected(threads.error());
  MetadataFile out;
  // One metadata entry per array element; a single bad thread fails the whole file.
  out.threads.reserve(threads->size());
  for (std::size_t i = 0; i < threads->size(); ++i) {
    auto t = read_thread(threads->at(i));
    if (!t) return std::unexpected(t.error());
    out.threads.push_back(std::move(*t));
  }
  return out;
}

std::expected<std::vector<StoredMessage>, JsonError> read_stored_messages(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  json::Value root(*doc, &(*doc)->value, "");
  auto array = root.array();
  // A top level that is not an array is rejected with this message before any element is read.
  if (!array) return std::unexpected(JsonError{"type inattendu, attendu une liste de struct StoredMessage"});
  std::vector<StoredMessage> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto m = read_message(array->at(i));
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace reraderavi
