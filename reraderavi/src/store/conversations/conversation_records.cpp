#include "reraderavi/store/conversations/conversation_records.hpp"

#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"

#include <optional>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using json::Json;
using json::JsonResult;
using json::Record;
using json::RecordForm;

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
  for (auto [key, field] : {std::pair{"id", &t.id}, std::pair{"contact_file_name", &t.contact_file_name},
                            std::pair{"contact_firstname", &t.contact_firstname},
                            std::pair{"contact_lastname", &t.contact_lastname}}) {
    VELNARI_TRY(text, r.string(key));
    *field = std::move(text);
  }
  VELNARI_TRY(last, r.integer<std::int64_t>("last_message_at"));
  t.last_message_at = last;
  VELNARI_TRY(unread, r.boolean("unread"));
  t.unread = unread;
  VELNARI_TRY(ids, r.list<std::string>("known_message_ids", [&r](const json::Value& id) -> JsonResult<std::string> {
    auto text = id.string();
    if (!text) return std::unexpected(r.named(text.error()));
    return text;
  }));
  t.known_message_ids.insert(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  return t;
}

// The compact writers build the text directly, byte for byte what the JSON
// library's compact dump gives: a thread of thousands of messages is written at
// every append, and building a tree of it first would cost more than sealing it.
class CompactWriter {
 public:
  void raw(std::string_view text) { out_.append(text); }
  void key(std::string_view name) {
    out_.append("\"");
    out_.append(name);
    out_.append("\":");
  }
  void boolean(bool v) { out_.append(v ? "true" : "false"); }
  void integer(std::int64_t v) { out_.append(std::to_string(v)); }
  // Printable ASCII without quote or backslash is written as it stands; any
  // other text goes through the library, which escapes it and refuses text
  // that is not UTF-8.
  bool string(std::string_view v) {
    bool plain = true;
    for (unsigned char c : v) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    if (plain) {
      out_.append("\"");
      out_.append(v);
      out_.append("\"");
      return true;
    }
    Json value = std::string(v);
    auto text = json::dump<SecretText>(value);
    json::wipe_strings(value);
    if (!text) {
      error_ = std::move(text.error().message);
      return false;
    }
    out_.append(text->view());
    return true;
  }
  std::expected<SecretText, JsonError> finish() {
    if (error_) return std::unexpected(JsonError{*error_});
    return std::move(out_);
  }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  SecretText out_;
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

std::expected<SecretText, JsonError> write_stored_message(const StoredMessage& message) {
  CompactWriter w;
  put_message(w, message);
  return w.finish();
}

std::expected<SecretText, JsonError> write_stored_messages(const std::vector<StoredMessage>& messages) {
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

std::expected<SecretText, JsonError> write_metadata_file(const MetadataFile& metadata) {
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
  VELNARI_TRY(root, json::Value::parse(text));
  VELNARI_TRY(r, Record::open(root, "struct MetadataFile", {"threads"}, RecordForm::Stored));
  VELNARI_TRY(threads, r.list<ThreadMetadata>("threads", read_thread));
  return MetadataFile{std::move(threads)};
}

std::expected<std::vector<StoredMessage>, JsonError> read_stored_messages(std::string_view text) {
  VELNARI_TRY(root, json::Value::parse(text));
  auto array = root.array();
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
    out.push_back(ThreadSummary{std::move(t.id), std::move(t.contact_firstname), std::move(t.contact_lastname),
                                t.last_message_at, t.unread});
  }
  return out;
}

}  // namespace reraderavi
