#include "reraderavi/store/conversations/conversation_records.hpp"

#include "store/record_fields.hpp"

#include "velnari_commun/secure_buffer.hpp"

#include <array>
#include <exception>
#include <optional>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using detail::RecordFields;
using json::Json;
using json::JsonResult;

constexpr std::string_view kMetadataFile = "struct MetadataFile";
constexpr std::string_view kThreadMetadata = "struct ThreadMetadata";
constexpr std::string_view kStoredMessage = "struct StoredMessage";

JsonResult<StoredMessage> read_message(const json::Value& value) {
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
  auto ids = r->array(6, "known_message_ids");
  if (!ids) return std::unexpected(ids.error());
  for (std::size_t i = 0; i < ids->size(); ++i) {
    auto s = ids->at(i).string();
    if (!s) return std::unexpected(r->named(s.error()));
    t.known_message_ids.insert(std::move(*s));
  }
  return t;
}

// The compact writers build the text directly, byte for byte what the JSON
// library's compact dump gives: a thread of thousands of messages is written at
// every append, and building a tree of it first would cost more than sealing it.
class CompactWriter {
 public:
  void raw(std::string_view text) { out_ += text; }
  void key(std::string_view name) {
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void integer(std::int64_t v) { out_ += std::to_string(v); }
  // Printable ASCII without quote or backslash is written as it stands; any
  // other text goes through the library, which escapes it and refuses text
  // that is not UTF-8.
  bool string(std::string_view v) {
    bool plain = true;
    for (unsigned char c : v) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    if (plain) {
      out_ += '"';
      out_ += v;
      out_ += '"';
      return true;
    }
    try {
      out_ += Json(std::string(v)).dump();
      return true;
    } catch (const std::exception& e) {
      error_ = e.what();
      return false;
    }
  }
  std::expected<std::string, JsonError> finish() {
    if (error_) {
      velnari_commun::wipe(out_);
      return std::unexpected(JsonError{*error_});
    }
    return std::move(out_);
  }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  std::string out_;
  std::optional<std::string> error_;
};

void put_message(CompactWriter& w, const StoredMessage& m) {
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

void put_thread(CompactWriter& w, const ThreadMetadata& t) {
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
  bool first = true;
  for (const auto& id : t.known_message_ids) {
    if (!first) w.raw(",");
    first = false;
    w.string(id);
  }
  w.raw("]}");
}

}  // namespace

std::expected<std::string, JsonError> write_stored_message(const StoredMessage& message) {
  CompactWriter w;
  put_message(w, message);
  return w.finish();
}

std::expected<std::string, JsonError> write_stored_messages(const std::vector<StoredMessage>& messages) {
  CompactWriter w;
  std::size_t estimate = 2;
  for (const auto& m : messages) estimate += 80 + m.message_id.size() + m.content.size();
  w.reserve(estimate);
  w.raw("[");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) w.raw(",");
    put_message(w, messages[i]);
  }
  w.raw("]");
  return w.finish();
}

std::expected<std::string, JsonError> write_metadata_file(const MetadataFile& metadata) {
  CompactWriter w;
  std::size_t estimate = 16;
  for (const auto& t : metadata.threads) estimate += 200 + t.known_message_ids.size() * 35;
  w.reserve(estimate);
  w.raw("{");
  w.key("threads");
  w.raw("[");
  for (std::size_t i = 0; i < metadata.threads.size(); ++i) {
    if (i > 0) w.raw(",");
    put_thread(w, metadata.threads[i]);
  }
  w.raw("]}");
  return w.finish();
}

std::expected<MetadataFile, JsonError> read_metadata_file(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  json::Value root(*doc, &(*doc)->value, "");
  auto r = RecordFields::open(root, kMetadataFile, 1);
  if (!r) return std::unexpected(r.error());
  auto threads = r->array(0, "threads");
  if (!threads) return std::unexpected(threads.error());
  MetadataFile out;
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

std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads) {
  std::vector<ThreadSummary> out;
  out.reserve(threads.size());
  for (auto& t : threads) {
    out.push_back(ThreadSummary{std::move(t.id), std::move(t.contact_firstname), std::move(t.contact_lastname),
                                t.last_message_at, t.unread});
  }
  return out;
}

}  // namespace reraderavi
