/*
 * Converts conversation data between stored JSON text and the StoredMessage, ThreadMetadata and
 * MetadataFile structs. Reading parses the text with the JSON library and opens each object as a
 * Record with a fixed key list. Typed fields are pulled out, and the first failure is returned
 * through VELNARI_TRY. Writing builds no tree: a CompactWriter emits compact JSON piece by piece
 * into a SecretText or a SecureBytes buffer. It keeps the first string it cannot encode, and
 * status() reports that error once writing ends. The append_ functions extend an existing byte
 * buffer, so the store can keep a thread's text and each thread's known-id text and grow them in
 * place.
 */
#include "reraderavi/store/conversations/conversation_records.hpp"

#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"

#include <charconv>
#include <iterator>
#include <optional>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using json::Json;
using json::JsonResult;
using json::Record;
using json::RecordForm;
using velnari_commun::SecureBytes;

// The record must hold these four keys. A missing or wrongly typed field returns its error at
// once, so no partial message is ever produced.
JsonResult<StoredMessage> read_message(const json::Value& value) {
  VELNARI_TRY(r, Record::open(value, "struct StoredMessage", {"message_id", "from_me", "content", "timestamp"},
                              RecordForm::Stored));
  VELNARI_TRY(id, r.string("message_id"));
  VELNARI_TRY(from_me, r.boolean("from_me"));
  VELNARI_TRY(content, r.string("content"));
  VELNARI_TRY(timestamp, r.integer<std::int64_t>("timestamp"));
  return StoredMessage{std::move(id), from_me, std::move(content), timestamp};
}

JsonResult<ThreadMetadata> read_thread(const json::Value& value) {
  VELNARI_TRY(r, Record::open(value, "struct ThreadMetadata",
                              {"id", "contact_file_name", "contact_firstname", "contact_lastname", "last_message_at",
                               "unread", "known_message_ids"},
                              RecordForm::Stored));
  ThreadMetadata t;
  // Each pair names a key and the member it fills, so the four text fields share one loop. A
  // failure on any of them stops the read with that key's error.
  for (auto [key, field] :
       {std::pair{"id", &t.id}, std::pair{"contact_file_name", &t.contact_file_name},
        std::pair{"contact_firstname", &t.contact_firstname}, std::pair{"contact_lastname", &t.contact_lastname}}) {
    VELNARI_TRY(text, r.string(key));
    *field = std::move(text);
  }
  VELNARI_TRY(last, r.integer<std::int64_t>("last_message_at"));
  t.last_message_at = last;
  VELNARI_TRY(unread, r.boolean("unread"));
  t.unread = unread;
  // Every item of known_message_ids must be a JSON string; r.named attaches the record's context
  // to an item's error.
  VELNARI_TRY(ids, r.list<std::string>("known_message_ids", [&r](const json::Value& id) -> JsonResult<std::string> {
    auto text = id.string();
    if (!text) return std::unexpected(r.named(text.error()));
    return text;
  }));
  // Duplicate ids in the stored list collapse into one set entry. Order is not kept, so a later
  // write may list the ids in a different order.
  t.known_message_ids.insert(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  return t;
}

// The compact writers build the text directly, byte for byte what the JSON
// library's compact dump gives: a thread of thousands of messages is written at
// every append, and building a tree of it first would cost more than sealing it.
// They write into a SecretText for callers that keep text, or straight into the
// byte buffer that the store then seals as it stands.
void put(SecretText& out, std::string_view text) { out.append(text); }
// Appends the text's raw bytes at the end of the buffer that the store later seals.
void put(SecureBytes& out, std::string_view text) {
  const auto bytes = velnari_commun::as_bytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes no separators of its own, so callers emit every comma, colon and bracket through raw and
// key. Only string can fail. After a failure, later string calls write nothing, while the other
// calls keep writing.
template <class Out>
class CompactWriter {
 public:
  explicit CompactWriter(Out& out) : out_(out) {}
  void raw(std::string_view text) { put(out_, text); }
  void key(std::string_view name) {
    put(out_, "\"");
    put(out_, name);
    put(out_, "\":");
  }
  void boolean(bool v) { put(out_, v ? "true" : "false"); }
  void integer(std::int64_t v) {
    // Twenty-four chars hold any int64 in decimal; the longest, -9223372036854775808, takes 20, so
    // to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), v).ptr;
    put(out_, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // Printable ASCII without quote or backslash is written as it stands; any
  // other text goes through the library, which escapes it and refuses text
  // that is not UTF-8.
  bool string(std::string_view v) {
    if (error_) return false;
    bool plain = true;
    // For example, abc is plain and written as "abc", while a"b, a tab or any byte at or above
    // 0x7f takes the library path below.
    for (unsigned char c : v) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    if (plain) {
      put(out_, "\"");
      put(out_, v);
      put(out_, "\"");
      return true;
    }
    // A one-string Json is dumped through the library, and wipe_strings is called on that
    // temporary before it goes out of scope.
    Json value = std::string(v);
    auto text = json::dump<SecretText>(value);
    json::wipe_strings(value);
    if (!text) {
      // The opening quote of this string was never written, so the partial output is not valid
      // JSON; callers must drop it when status() fails.
      error_ = std::move(text.error().message);
      return false;
    }
    put(out_, text->view());
    return true;
  }
  std::expected<void, JsonError> status() {
    if (error_) return std::unexpected(JsonError{*error_});
    return {};
  }

 private:
  Out& out_;
  std::optional<std::string> error_;
};

template <class Out>
void put_message(CompactWriter<Out>& w, const StoredMessage& m) {
  // Writes one object with keys in fixed order, e.g.
  // {"message_id":"m1","from_me":true,"content":"hi","timestamp":5}.
  w.raw("{");
  w.key("message_id");
  w.string(m.message_id);
  w.raw(",");
  w.key("from_me");
  w.boolean(m.from_me);
  w.raw(",");
  w.key("content");
  w.string(m.content);
  w.raw(",");
  w.key("timestamp");
  w.integer(m.timestamp);
  w.raw("}");
}

template <class Out>
void put_messages(CompactWriter<Out>& w, const std::vector<StoredMessage>& messages) {
  // An empty vector gives "[]". append_to_thread relies on this shape, with the closing bracket as
  // the last byte.
  w.raw("[");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) w.raw(",");
    put_message(w, messages[i]);
  }
  w.raw("]");
}

std::size_t messages_estimate(const std::vector<StoredMessage>& messages) {
  // This only sizes a reservation: 2 for the brackets plus a fixed allowance per message on top of
  // its id and content lengths. A low guess costs a reallocation, not correctness.
  std::size_t estimate = 2;
  for (const auto& m : messages) estimate += 80 + m.message_id.size() + m.content.size();
  return estimate;
}

template <class Out>
void put_known_ids(CompactWriter<Out>& w, const std::unordered_set<std::string>& ids) {
  // Writes only the comma-joined items, without brackets, so the text can be kept per thread and
  // dropped between the brackets by put_metadata. Item order follows the unordered_set's
  // iteration.
  bool first = true;
  for (const auto& id : ids) {
    if (!first) w.raw(",");
    first = false;
    w.string(id);
  }
}

// Everything of the thread up to the opening bracket of known_message_ids.
template <class Out>
void put_thread_head(CompactWriter<Out>& w, const ThreadMetadata& t) {
  w.raw("{");
  w.key("id");
  w.string(t.id);
  w.raw(",");
  w.key("contact_file_name");
  w.string(t.contact_file_name);
  w.raw(",");
  w.key("contact_firstname");
  w.string(t.contact_firstname);
  w.raw(",");
  w.key("contact_lastname");
  w.string(t.contact_lastname);
  w.raw(",");
  w.key("last_message_at");
  w.integer(t.last_message_at);
  w.raw(",");
  w.key("unread");
  w.boolean(t.unread);
  w.raw(",");
  w.key("known_message_ids");
  w.raw("[");
}

// `known_ids(i, w)` writes the items of thread i's known_message_ids.
template <class Out, class KnownIds>
void put_metadata(CompactWriter<Out>& w, const MetadataFile& metadata, const KnownIds& known_ids) {
  // The callback must write only list items; put_metadata itself closes each thread's id list and
  // object with "]}", and the outer list and root with the final "]}".
  w.raw("{");
  w.key("threads");
  w.raw("[");
  for (std::size_t i = 0; i < metadata.threads.size(); ++i) {
    if (i > 0) w.raw(",");
    put_thread_head(w, metadata.threads[i]);
    known_ids(i, w);
    w.raw("]}");
  }
  w.raw("]}");
}

std::size_t metadata_estimate(const MetadataFile& metadata) {
  // Reservation guess: a fixed allowance per thread plus a per-id allowance.
  std::size_t estimate = 16;
  for (const auto& t : metadata.threads) estimate += 200 + t.known_message_ids.size() * 35;
  return estimate;
}

template <class Out>
std::expected<Out, JsonError> finished(CompactWriter<Out>& w, Out& out) {
  // On failure the partial text stays in out and is discarded with it; on success the buffer is
  // moved out to the caller.
  if (auto ok = w.status(); !ok) return std::unexpected(ok.error());
  return std::move(out);
}

}  // namespace

std::expected<SecretText, JsonError> write_stored_message(const StoredMessage& message) {
  SecretText out;
  CompactWriter w(out);
  put_message(w, message);
  return finished(w, out);
}

std::expected<SecretText, JsonError> write_stored_messages(const std::vector<StoredMessage>& messages) {
  SecretText out;
  // The reservation is sized up front so the text rarely reallocates while it is written.
  out.reserve(messages_estimate(messages));
  CompactWriter w(out);
  put_messages(w, messages);
  return finished(w, out);
}

std::expected<SecretText, JsonError> write_metadata_file(const MetadataFile& metadata) {
  SecretText out;
  out.reserve(metadata_estimate(metadata));
  CompactWriter w(out);
  put_metadata(w, metadata,
               [&](std::size_t i, auto& writer) { put_known_ids(writer, metadata.threads[i].known_message_ids); });
  return finished(w, out);
}

std::expected<void, JsonError> append_stored_message(const StoredMessage& message, SecureBytes& out) {
  // Writes one object at the end of out with no comma or bracket; the caller places those.
  CompactWriter w(out);
  put_message(w, message);
  return w.status();
}

std::expected<void, JsonError> append_stored_messages(const std::vector<StoredMessage>& messages, SecureBytes& out) {
  out.reserve(out.size() + messages_estimate(messages));
  CompactWriter w(out);
  put_messages(w, messages);
  return w.status();
}

std::expected<void, JsonError> append_known_ids(const std::unordered_set<std::string>& ids, SecureBytes& out) {
  // Writes the ids comma-joined after whatever out holds, adding no leading comma, so out should
  // start empty.
  out.reserve(out.size() + ids.size() * 35);
  CompactWriter w(out);
  put_known_ids(w, ids);
  return w.status();
}

std::expected<void, JsonError> append_known_id(std::string_view id, SecureBytes& out) {
  CompactWriter w(out);
  // A comma goes in only when the buffer already has items. For example, "a" then "b" gives
  // "a","b", and the first id into an empty buffer gets none.
  if (!out.empty()) w.raw(",");
  w.string(id);
  return w.status();
}

std::expected<void, JsonError> append_metadata_file(const MetadataFile& metadata,
                                                    std::span<const SecureBytes> known_ids, SecureBytes& out) {
  // Each known_ids buffer is copied verbatim between its thread's brackets, so one buffer per
  // thread, in thread order, is required. Each must hold comma-joined JSON strings as
  // append_known_ids or append_known_id produce.
  if (known_ids.size() != metadata.threads.size())
    return std::unexpected(JsonError{"known_message_ids : une liste par fil attendue"});
  std::size_t estimate = 16;
  // The size of the ready-made id text is known here, so it replaces the per-id guess of
  // metadata_estimate.
  for (std::size_t i = 0; i < known_ids.size(); ++i) estimate += 200 + known_ids[i].size();
  out.reserve(out.size() + estimate);
  CompactWriter w(out);
  put_metadata(w, metadata,
               [&](std::size_t i, auto&) { out.insert(out.end(), known_ids[i].begin(), known_ids[i].end()); });
  return w.status();
}

std::expected<MetadataFile, JsonError> read_metadata_file(std::string_view text) {
  VELNARI_TRY(root, json::Value::parse(text));
  VELNARI_TRY(r, Record::open(root, "struct MetadataFile", {"threads"}, RecordForm::Stored));
  // Every thread is read with read_thread; the first bad thread fails the whole file.
  VELNARI_TRY(threads, r.list<ThreadMetadata>("threads", read_thread));
  return MetadataFile{std::move(threads)};
}

std::expected<std::vector<StoredMessage>, JsonError> read_stored_messages(std::string_view text) {
  VELNARI_TRY(root, json::Value::parse(text));
  auto array = root.array();
  // The root must be a JSON array; elements are read in order, and the first bad element stops the
  // read.
  if (!array) return std::unexpected(JsonError{"type inattendu, attendu une liste de struct StoredMessage"});
  std::vector<StoredMessage> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    VELNARI_TRY(m, read_message(array->at(i)));
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads) {
  std::vector<ThreadSummary> out;
  out.reserve(threads.size());
  for (auto& t : threads) {
    // Fields are moved out of the input vector; contact_file_name and known_message_ids are left
    // behind.
    out.push_back(ThreadSummary{std::move(t.id), std::move(t.contact_firstname), std::move(t.contact_lastname),
                                t.last_message_at, t.unread});
  }
  return out;
}

}  // namespace reraderavi
