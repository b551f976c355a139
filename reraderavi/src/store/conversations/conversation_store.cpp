#include "reraderavi/store/conversations/conversation_store.hpp"

#include "store/file_stamp.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/documents/documents.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "aes_core/stream.hpp"
#include "velnari_commun/hex.hpp"

#include <algorithm>
#include <map>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_commun::SecureBytes;

constexpr std::string_view kMetadataFileName = "metadata.enc";

bool sealed_to_another_key(const MessageError& error) {
  return error.kind == MessageError::Kind::Envelope &&
         error.envelope.kind == rsa_enveloppe::EnvelopeError::Kind::NoMatchingEntry;
}

// The store's folder renamed after the key it was sealed to; a second one for
// the same key gets a number.
std::optional<fs::path> set_aside_name(const fs::path& store_folder, const fs::path& metadata_path) {
  auto kind = aes_core::inspect_sealed_file(metadata_path);
  std::string key_hex = "inconnue";
  if (kind && !kind->entries.empty()) key_hex = velnari_commun::hex_lower(kind->entries.front().id);
  const std::string base = store_folder.filename().string() + "-ancienne-cle-" + key_hex;
  for (int n = 1; n < 1000; ++n) {
    fs::path candidate = store_folder.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (!path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

SecureBytes secure_copy(const velnari_commun::SecretText& text) {
  const auto bytes = text.bytes();
  return SecureBytes(bytes.begin(), bytes.end());
}

}  // namespace

struct ConversationStore::Cache {
  struct Thread {
    std::optional<detail::FileStamp> stamp;
    std::vector<StoredMessage> messages;
    // The compact JSON of `messages`, made on the first append, so that later
    // appends only add the new message's text to it.
    std::optional<SecureBytes> json;
  };

  bool metadata_loaded = false;
  std::optional<detail::FileStamp> metadata_stamp;
  MetadataFile metadata;
  std::map<std::string, Thread, std::less<>> threads;
};

ConversationStore::ConversationStore(fs::path data_folder, std::string server_id, UnlockedKey key)
    : data_folder_(std::move(data_folder)),
      server_id_(std::move(server_id)),
      key_(std::move(key)),
      cache_(std::make_unique<Cache>()) {}
ConversationStore::~ConversationStore() = default;
ConversationStore::ConversationStore(ConversationStore&&) noexcept = default;
ConversationStore& ConversationStore::operator=(ConversationStore&&) noexcept = default;

MessageResult<void> ConversationStore::check_key() const {
  if (!key_.matches_key_file(data_folder_)) return std::unexpected(MessageError::of(MessageError::Kind::WrongKeyPassword));
  return {};
}

MessageResult<MetadataFile*> ConversationStore::metadata() {
  auto folder = messages_dir(data_folder_, server_id_);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = *folder / kMetadataFileName;
  auto stamp = detail::stamp_of(path);
  if (cache_->metadata_loaded && stamp == cache_->metadata_stamp) return &cache_->metadata;
  cache_->metadata_loaded = false;
  if (!stamp) {
    cache_->metadata = MetadataFile{};
  } else {
    auto plain = open_sealed_file(data_folder_, server_id_, path, key_.private_key());
    if (!plain && sealed_to_another_key(plain.error())) return set_aside_and_start_empty(path);
    if (!plain) return std::unexpected(plain.error());
    auto parsed = read_metadata_file(velnari_commun::as_text(*plain));
    if (!parsed) return std::unexpected(MessageError::serialization(parsed.error().message));
    cache_->metadata = std::move(*parsed);
  }
  cache_->metadata_stamp = stamp;
  cache_->metadata_loaded = true;
  return &cache_->metadata;
}

MessageResult<MetadataFile*> ConversationStore::set_aside_and_start_empty(const fs::path& metadata_path) {
  auto messages = messages_dir(data_folder_, server_id_);
  if (!messages) return std::unexpected(messages.error());
  const fs::path& folder = *messages;
  auto aside = set_aside_name(folder, metadata_path);
  if (!aside) return std::unexpected(MessageError::io("conversations scellées pour une autre clé : aucun nom libre pour les mettre de côté"));
  std::error_code ec;
  fs::rename(folder, *aside, ec);
  if (ec) return std::unexpected(MessageError::io(system_error_text(ec)));
  cache_->threads.clear();
  cache_->metadata = MetadataFile{};
  cache_->metadata_stamp.reset();
  cache_->metadata_loaded = true;
  return &cache_->metadata;
}

MessageResult<void> ConversationStore::save_metadata() {
  auto folder = messages_dir(data_folder_, server_id_);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = *folder / kMetadataFileName;
  // Whatever happens, the copy in memory no longer stands for the file unless the write succeeds.
  cache_->metadata_loaded = false;
  auto text = write_metadata_file(cache_->metadata);
  if (!text) return std::unexpected(MessageError::serialization(text.error().message));
  SecureBytes plain = secure_copy(*text);
  auto written = write_sealed_file(data_folder_, server_id_, plain, path, std::span(&key_.public_key(), 1));
  if (!written) return std::unexpected(written.error());
  cache_->metadata_stamp = detail::stamp_of(path);
  cache_->metadata_loaded = cache_->metadata_stamp.has_value();
  return {};
}

MessageResult<void> ConversationStore::save_metadata(MetadataFile metadata) {
  cache_->metadata = std::move(metadata);
  return save_metadata();
}

MessageResult<const std::vector<StoredMessage>*> ConversationStore::thread(std::string_view thread_id) {
  auto file = thread_file_path(data_folder_, server_id_, thread_id);
  if (!file) return std::unexpected(file.error());
  const fs::path& path = *file;
  auto stamp = detail::stamp_of(path);
  if (auto it = cache_->threads.find(thread_id); it != cache_->threads.end()) {
    if (it->second.stamp == stamp) return &it->second.messages;
    cache_->threads.erase(it);
  }
  Cache::Thread entry;
  entry.stamp = stamp;
  if (stamp) {
    auto plain = open_sealed_file(data_folder_, server_id_, path, key_.private_key());
    if (!plain) return std::unexpected(plain.error());
    auto parsed = read_stored_messages(velnari_commun::as_text(*plain));
    if (!parsed) return std::unexpected(MessageError::serialization(parsed.error().message));
    entry.messages = std::move(*parsed);
  }
  auto [it, _] = cache_->threads.emplace(std::string(thread_id), std::move(entry));
  return &it->second.messages;
}

MessageResult<void> ConversationStore::save_thread(std::string_view thread_id, std::vector<StoredMessage> messages) {
  auto file = thread_file_path(data_folder_, server_id_, thread_id);
  if (!file) return std::unexpected(file.error());
  const fs::path& path = *file;
  if (auto it = cache_->threads.find(thread_id); it != cache_->threads.end()) cache_->threads.erase(it);
  auto text = write_stored_messages(messages);
  if (!text) return std::unexpected(MessageError::serialization(text.error().message));
  SecureBytes plain = secure_copy(*text);
  auto written = write_sealed_file(data_folder_, server_id_, plain, path, std::span(&key_.public_key(), 1));
  if (!written) return std::unexpected(written.error());
  if (auto stamp = detail::stamp_of(path)) {
    plain.reserve(plain.size() + plain.size() / 4 + 256);  // room for the appends that usually follow
    cache_->threads.emplace(std::string(thread_id), Cache::Thread{stamp, std::move(messages), std::move(plain)});
  }
  return {};
}

MessageResult<void> ConversationStore::append_to_thread(std::string_view thread_id, StoredMessage message) {
  auto path = thread_file_path(data_folder_, server_id_, thread_id);
  if (!path) return std::unexpected(path.error());
  if (auto loaded = thread(thread_id); !loaded) return std::unexpected(loaded.error());
  auto it = cache_->threads.find(thread_id);
  Cache::Thread& entry = it->second;
  // A stop after the thread file and before metadata.enc brings the same
  // message back at the next synchronisation: it is kept once.
  if (std::any_of(entry.messages.begin(), entry.messages.end(),
                  [&](const StoredMessage& m) { return m.message_id == message.message_id; }))
    return {};
  auto one = write_stored_message(message);
  if (!one) return std::unexpected(MessageError::serialization(one.error().message));
  if (!entry.json) {
    auto all = write_stored_messages(entry.messages);
    if (!all) return std::unexpected(MessageError::serialization(all.error().message));
    entry.json = secure_copy(*all);
  }
  // Compact JSON of a list is "[" + items joined by "," + "]": the new item goes before the bracket.
  SecureBytes& json = *entry.json;
  if (json.capacity() < json.size() + one->size() + 1) json.reserve((json.size() + one->size()) * 3 / 2 + 64);
  json.pop_back();
  if (!entry.messages.empty()) json.push_back(',');
  json.insert(json.end(), one->bytes().begin(), one->bytes().end());
  json.push_back(']');

  auto written = write_sealed_file(data_folder_, server_id_, json, *path, std::span(&key_.public_key(), 1));
  if (!written) {
    cache_->threads.erase(it);
    return std::unexpected(written.error());
  }
  entry.messages.push_back(std::move(message));
  entry.stamp = detail::stamp_of(*path);
  if (!entry.stamp) cache_->threads.erase(it);
  return {};
}

MessageResult<std::string> ConversationStore::ensure_thread(std::string_view contact_file_name) {
  auto meta = metadata();
  if (!meta) return std::unexpected(meta.error());
  for (const auto& t : (*meta)->threads)
    if (t.contact_file_name == contact_file_name) return t.id;
  auto contact = load_contact_key(data_folder_, server_id_, contact_file_name);
  if (!contact) return std::unexpected(MessageError::contact_not_found(std::string(contact_file_name)));
  ThreadMetadata created;
  created.id = new_local_id();
  created.contact_file_name = std::string(contact_file_name);
  created.contact_firstname = contact->firstname;
  created.contact_lastname = contact->lastname;
  created.last_message_at = now_unix_seconds();
  (*meta)->threads.push_back(created);
  if (auto saved = save_metadata(); !saved) return std::unexpected(saved.error());
  return created.id;
}

MessageResult<void> ConversationStore::append_received_message(std::string_view thread_id,
                                                               std::string_view message_id,
                                                               std::string_view content, std::int64_t timestamp) {
  StoredMessage message{std::string(message_id), false, std::string(content), timestamp};
  if (auto appended = append_to_thread(thread_id, std::move(message)); !appended)
    return std::unexpected(appended.error());
  auto meta = metadata();
  if (!meta) return std::unexpected(meta.error());
  for (auto& t : (*meta)->threads) {
    if (t.id != thread_id) continue;
    t.last_message_at = std::max(t.last_message_at, timestamp);
    t.unread = true;
    t.known_message_ids.insert(std::string(message_id));
    break;
  }
  return save_metadata();
}

MessageResult<std::vector<ThreadSummary>> list_threads(const fs::path& data_folder, std::string_view server_id,
                                                       const UnlockedKey& key) {
  ConversationStore store(data_folder, std::string(server_id), key);
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  auto meta = store.metadata();
  if (!meta) return std::unexpected(meta.error());
  auto summaries = to_thread_summaries(std::move((*meta)->threads));
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const ThreadSummary& a, const ThreadSummary& b) { return a.last_message_at > b.last_message_at; });
  return summaries;
}

MessageResult<std::vector<StoredMessage>> open_thread_messages(const fs::path& data_folder,
                                                               std::string_view server_id, const UnlockedKey& key,
                                                               std::string_view thread_id) {
  ConversationStore store(data_folder, std::string(server_id), key);
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  auto loaded = store.thread(thread_id);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<StoredMessage> messages = **loaded;
  std::stable_sort(messages.begin(), messages.end(),
                   [](const StoredMessage& a, const StoredMessage& b) { return a.timestamp < b.timestamp; });
  auto meta = store.metadata();
  if (!meta) return std::unexpected(meta.error());
  auto& threads = (*meta)->threads;
  auto it = std::find_if(threads.begin(), threads.end(), [&](const ThreadMetadata& t) { return t.id == thread_id; });
  if (it == threads.end()) return std::unexpected(MessageError::of(MessageError::Kind::ThreadNotFound));
  if (it->unread) {
    it->unread = false;
    if (auto saved = store.save_metadata(); !saved) return std::unexpected(saved.error());
  }
  return messages;
}

MessageResult<std::string> start_conversation(const fs::path& data_folder, std::string_view server_id,
                                              const UnlockedKey& key, std::string_view contact_file_name) {
  ConversationStore store(data_folder, std::string(server_id), key);
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  return store.ensure_thread(contact_file_name);
}

MessageResult<MetadataFile> load_metadata(const fs::path& data_folder, std::string_view server_id,
                                          const UnlockedKey& key) {
  ConversationStore store(data_folder, std::string(server_id), key);
  auto meta = store.metadata();
  if (!meta) return std::unexpected(meta.error());
  return std::move(**meta);
}

MessageResult<void> save_metadata(const fs::path& data_folder, std::string_view server_id, const UnlockedKey& key,
                                  const MetadataFile& metadata) {
  ConversationStore store(data_folder, std::string(server_id), key);
  return store.save_metadata(metadata);
}

MessageResult<std::vector<StoredMessage>> load_thread(const fs::path& data_folder, std::string_view server_id,
                                                      const UnlockedKey& key, std::string_view thread_id) {
  ConversationStore store(data_folder, std::string(server_id), key);
  auto loaded = store.thread(thread_id);
  if (!loaded) return std::unexpected(loaded.error());
  return **loaded;
}

MessageResult<void> save_thread(const fs::path& data_folder, std::string_view server_id, const UnlockedKey& key,
                                std::string_view thread_id, const std::vector<StoredMessage>& messages) {
  ConversationStore store(data_folder, std::string(server_id), key);
  return store.save_thread(thread_id, messages);
}

}  // namespace reraderavi
