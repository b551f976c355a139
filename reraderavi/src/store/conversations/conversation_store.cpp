/*
 * Keeps one server's conversations as sealed files: a metadata.enc thread list plus one file per
 * thread, with their decrypted content cached between calls. Each read compares the file's current
 * stamp with the cached one and reloads when they differ, so changes made outside the store are
 * picked up. Writes change the cache only after the sealed write succeeds. Appends extend a
 * thread's cached compact JSON rather than serializing it again, and metadata saves reuse each
 * thread's known-id text while known_ids_current holds. A Published copy of contacts and file
 * stamps, under its own mutex, serves published_sealing; the free functions at the end wrap a
 * temporary store for one-shot calls.
 */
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
#include <mutex>
#include <unordered_map>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_commun::SecureBytes;

constexpr std::string_view kMetadataFileName = "metadata.enc";

bool any_from_user(const std::vector<StoredMessage>& messages) {
  return std::any_of(messages.begin(), messages.end(), [](const StoredMessage& m) { return m.from_me; });
}

bool sealed_to_another_key(const MessageError& error) {
  // No matching envelope entry means the file was sealed for another key rather than damaged;
  // loaded_metadata then sets the whole folder aside.
  return error.kind == MessageError::Kind::Envelope &&
         error.envelope.kind == rsa_enveloppe::EnvelopeError::Kind::NoMatchingEntry;
}

// The store's folder renamed after the key it was sealed to; a second one for
// the same key gets a number.
std::optional<fs::path> set_aside_name(const fs::path& store_folder, const fs::path& metadata_path) {
  // If the file cannot be inspected or lists no entry, the name uses "inconnue" in place of a key
  // id.
  auto kind = aes_core::inspect_sealed_file(metadata_path);
  std::string key_hex = "inconnue";
  if (kind && !kind->entries.empty()) key_hex = velnari_commun::hex_lower(kind->entries.front().id);
  const std::string base = store_folder.filename().string() + "-ancienne-cle-" + key_hex;
  for (int n = 1; n < 1000; ++n) {
    // For example, folder msgs and key id 0f1e give msgs-ancienne-cle-0f1e, then
    // msgs-ancienne-cle-0f1e-2 and so on up to 999; after that no name is returned.
    fs::path candidate = store_folder.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (!path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Held through a unique_ptr, so a moved store keeps the same Cache object and Published's mutex
// never has to move.
struct ConversationStore::Cache {
  struct Thread {
    // Holds nullopt when no file existed at the last read or write.
    std::optional<detail::FileStamp> stamp;
    std::vector<StoredMessage> messages;
    // The compact JSON of `messages`, made on the first append, so that later
    // appends only add the new message's text to it.
    std::optional<SecureBytes> json;
    // Whether `messages` holds one from the user.
    bool user_wrote = false;
  };

  // What a send outside the operation may read (published_sealing): each
  // thread's contact, from the list, and, for each thread file the store
  // knows, its stamp and whether it holds a message from the user. Guarded by
  // its own lock, held only to read or replace these values.
  struct Published {
    mutable std::mutex lock;
    // Maps each thread id to its contact's file name.
    std::unordered_map<std::string, std::string> contacts;
    struct ThreadFile {
      std::optional<detail::FileStamp> stamp;
      bool user_wrote = false;
    };
    std::unordered_map<std::string, ThreadFile> threads;
  };
  Published published;

  void publish_contacts(const std::vector<ThreadMetadata>& list) {
    // The new map is built outside the lock, so the lock is held only for the move.
    std::unordered_map<std::string, std::string> contacts;
    for (const ThreadMetadata& t : list) contacts.emplace(t.id, t.contact_file_name);
    std::lock_guard guard(published.lock);
    published.contacts = std::move(contacts);
  }
  void publish_contact(const ThreadMetadata& thread) {
    std::lock_guard guard(published.lock);
    published.contacts.insert_or_assign(thread.id, thread.contact_file_name);
  }
  void publish_thread(std::string_view id, std::optional<detail::FileStamp> stamp, bool user_wrote) {
    std::lock_guard guard(published.lock);
    published.threads.insert_or_assign(std::string(id), Published::ThreadFile{stamp, user_wrote});
  }
  void unpublish_thread(std::string_view id) {
    std::lock_guard guard(published.lock);
    published.threads.erase(std::string(id));
  }

  // The cached metadata stands for the file only while loaded is set and the stored stamp equals
  // the file's current stamp.
  bool metadata_loaded = false;
  std::optional<detail::FileStamp> metadata_stamp;
  MetadataFile metadata;
  // The known_message_ids of each thread of `metadata`, in the same order, as
  // metadata.enc holds them between the brackets. They stand for the sets only
  // while known_ids_current: a caller that took the list for writing may have
  // changed any set, so the next full save writes them all again.
  std::vector<SecureBytes> known_ids;
  bool known_ids_current = false;
  // The plaintext of the last save, its storage kept for the next one.
  SecureBytes metadata_text;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, Thread, std::less<>> threads;

  // The decrypted messages a store keeps between operations are wiped before
  // their memory goes back, whether one thread is dropped or the whole store.
  using ThreadEntry = std::map<std::string, Thread, std::less<>>::iterator;
  void forget_thread(ThreadEntry entry) {
    // Unpublished first, so published_sealing stops reporting a file the cache no longer tracks.
    unpublish_thread(entry->first);
    for (StoredMessage& message : entry->second.messages) velnari_commun::wipe(message.content);
    threads.erase(entry);
  }
  void forget_threads() {
    while (!threads.empty()) forget_thread(threads.begin());
  }
  ~Cache() { forget_threads(); }
};

ConversationStore::ConversationStore(fs::path data_folder, std::string server_id, UnlockedKey key)
    : data_folder_(std::move(data_folder)),
      server_id_(std::move(server_id)),
      key_(std::move(key)),
      cache_(std::make_unique<Cache>()) {}
ConversationStore::~ConversationStore() = default;
ConversationStore::ConversationStore(ConversationStore&&) noexcept = default;
ConversationStore& ConversationStore::operator=(ConversationStore&&) noexcept = default;

// Compares the unlocked key with the key file in data_folder_; a mismatch is reported as a wrong
// key password.
MessageResult<void> ConversationStore::check_key() const {
  if (!key_.matches_key_file(data_folder_))
    return std::unexpected(MessageError::of(MessageError::Kind::WrongKeyPassword));
  return {};
}

MessageResult<MetadataFile*> ConversationStore::metadata() {
  auto loaded = loaded_metadata();
  // The caller gets a writable list and may change any thread's id set, so the cached id text no
  // longer counts.
  if (loaded) cache_->known_ids_current = false;
  return loaded;
}

MessageResult<const MetadataFile*> ConversationStore::read_only_metadata() {
  auto loaded = loaded_metadata();
  if (!loaded) return std::unexpected(loaded.error());
  return *loaded;
}

MessageResult<MetadataFile*> ConversationStore::loaded_metadata() {
  auto folder = messages_dir(data_folder_, server_id_);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = *folder / kMetadataFileName;
  auto stamp = detail::stamp_of(path);
  // The cache is reused when the stamps match, including when both are nullopt: the file is absent
  // and the empty list is already loaded.
  if (cache_->metadata_loaded && stamp == cache_->metadata_stamp) return &cache_->metadata;
  // Both flags are cleared before loading, so a failed read leaves nothing marked as loaded.
  cache_->metadata_loaded = false;
  cache_->known_ids_current = false;
  if (!stamp) {
    // With no file there are no threads, and the stamp stays nullopt.
    cache_->metadata = MetadataFile{};
  } else {
    auto plain = open_sealed_file(data_folder_, server_id_, path, key_.private_key());
    if (!plain && sealed_to_another_key(plain.error())) return set_aside_and_start_empty(path);
    if (!plain) return std::unexpected(plain.error());
    auto parsed = read_metadata_file(velnari_commun::as_text(*plain));
    if (!parsed) return std::unexpected(MessageError::serialization(parsed.error().message));
    cache_->metadata = std::move(*parsed);
  }
  // Readers outside the operation get the contacts of whatever list was just loaded.
  cache_->publish_contacts(cache_->metadata.threads);
  cache_->metadata_stamp = stamp;
  cache_->metadata_loaded = true;
  return &cache_->metadata;
}

MessageResult<MetadataFile*> ConversationStore::set_aside_and_start_empty(const fs::path& metadata_path) {
  auto messages = messages_dir(data_folder_, server_id_);
  if (!messages) return std::unexpected(messages.error());
  const fs::path& folder = *messages;
  auto aside = set_aside_name(folder, metadata_path);
  if (!aside)
    return std::unexpected(
        MessageError::io("conversations scellées pour une autre clé : aucun nom libre pour les mettre de côté"));
  std::error_code ec;
  // The whole messages folder is renamed, so every thread file goes with metadata.enc; all cached
  // threads are then dropped.
  fs::rename(folder, *aside, ec);
  if (ec) return std::unexpected(MessageError::io(system_error_text(ec)));
  cache_->forget_threads();
  cache_->publish_contacts({});
  cache_->metadata = MetadataFile{};
  cache_->known_ids_current = false;
  // With the stamp reset and loaded set, a later call that finds no metadata file reuses this
  // empty list without reading.
  cache_->metadata_stamp.reset();
  cache_->metadata_loaded = true;
  return &cache_->metadata;
}

MessageResult<void> ConversationStore::save_metadata() {
  // A full save rebuilds every thread's id text from the sets.
  cache_->known_ids_current = false;
  return write_metadata();
}

MessageResult<void> ConversationStore::write_metadata() {
  auto folder = messages_dir(data_folder_, server_id_);
  if (!folder) return std::unexpected(folder.error());
  const fs::path path = *folder / kMetadataFileName;
  // Whatever happens, the copy in memory no longer stands for the file unless the write succeeds.
  cache_->metadata_loaded = false;
  const auto& threads = cache_->metadata.threads;
  // Recorded before the rebuild below sets known_ids_current, because contacts are republished
  // only after a successful write.
  const bool list_handed_out = !cache_->known_ids_current;
  if (!cache_->known_ids_current) {
    // The text is rebuilt from the sets, one buffer per thread. If an id cannot be written, the
    // error returns with known_ids_current still false.
    cache_->known_ids.clear();
    cache_->known_ids.resize(threads.size());
    for (std::size_t i = 0; i < threads.size(); ++i)
      if (auto ids = append_known_ids(threads[i].known_message_ids, cache_->known_ids[i]); !ids)
        return std::unexpected(MessageError::serialization(ids.error().message));
    cache_->known_ids_current = true;
  }
  // The last save's buffer is reused so its capacity carries over.
  SecureBytes& plain = cache_->metadata_text;
  plain.clear();
  if (auto text = append_metadata_file(cache_->metadata, cache_->known_ids, plain); !text)
    return std::unexpected(MessageError::serialization(text.error().message));
  // Sealed to the store's own public key only.
  auto written = write_sealed_file(data_folder_, server_id_, plain, path, std::span(&key_.public_key(), 1));
  if (!written) return std::unexpected(written.error());
  // A list handed out for writing may have changed any thread's contact.
  if (list_handed_out) cache_->publish_contacts(threads);
  // If the file cannot be stamped after writing, the list stays unloaded and the next read reloads
  // it.
  cache_->metadata_stamp = detail::stamp_of(path);
  cache_->metadata_loaded = cache_->metadata_stamp.has_value();
  return {};
}

MessageResult<void> ConversationStore::save_metadata(MetadataFile metadata) {
  cache_->metadata = std::move(metadata);
  return save_metadata();
}

// The pointer refers into the cache and holds only until this thread's entry is dropped or
// replaced by a later call.
MessageResult<const std::vector<StoredMessage>*> ConversationStore::thread(std::string_view thread_id) {
  auto file = thread_file_path(data_folder_, server_id_, thread_id);
  if (!file) return std::unexpected(file.error());
  const fs::path& path = *file;
  auto stamp = detail::stamp_of(path);
  if (auto it = cache_->threads.find(thread_id); it != cache_->threads.end()) {
    // Same stamp: the cached messages still match the file. Otherwise the stale entry is wiped and
    // the thread is read again.
    if (it->second.stamp == stamp) return &it->second.messages;
    cache_->forget_thread(it);
  }
  Cache::Thread entry;
  entry.stamp = stamp;
  // With no file the thread is cached as empty with a nullopt stamp, so a later file is detected
  // by its stamp.
  if (stamp) {
    auto plain = open_sealed_file(data_folder_, server_id_, path, key_.private_key());
    if (!plain) return std::unexpected(plain.error());
    auto parsed = read_stored_messages(velnari_commun::as_text(*plain));
    if (!parsed) return std::unexpected(MessageError::serialization(parsed.error().message));
    entry.messages = std::move(*parsed);
  }
  entry.user_wrote = any_from_user(entry.messages);
  cache_->publish_thread(thread_id, entry.stamp, entry.user_wrote);
  auto [it, _] = cache_->threads.emplace(std::string(thread_id), std::move(entry));
  return &it->second.messages;
}

MessageResult<void> ConversationStore::save_thread(std::string_view thread_id, std::vector<StoredMessage> messages) {
  auto file = thread_file_path(data_folder_, server_id_, thread_id);
  if (!file) return std::unexpected(file.error());
  const fs::path& path = *file;
  // The old entry is dropped before writing, so a failed write leaves no stale cache.
  if (auto it = cache_->threads.find(thread_id); it != cache_->threads.end()) cache_->forget_thread(it);
  SecureBytes plain;
  if (auto text = append_stored_messages(messages, plain); !text)
    return std::unexpected(MessageError::serialization(text.error().message));
  auto written = write_sealed_file(data_folder_, server_id_, plain, path, std::span(&key_.public_key(), 1));
  if (!written) return std::unexpected(written.error());
  // The serialized text becomes the entry's cached json for later appends, and it is cached only
  // when the file can be stamped.
  if (auto stamp = detail::stamp_of(path)) {
    plain.reserve(plain.size() + plain.size() / 4 + 256);  // room for the appends that usually follow
    const bool user_wrote = any_from_user(messages);
    cache_->publish_thread(thread_id, stamp, user_wrote);
    cache_->threads.emplace(std::string(thread_id),
                            Cache::Thread{stamp, std::move(messages), std::move(plain), user_wrote});
  }
  return {};
}

MessageResult<void> ConversationStore::append_to_thread(std::string_view thread_id, StoredMessage message) {
  auto path = thread_file_path(data_folder_, server_id_, thread_id);
  if (!path) return std::unexpected(path.error());
  // Loads or refreshes the thread, so the find below always hits the entry.
  if (auto loaded = thread(thread_id); !loaded) return std::unexpected(loaded.error());
  auto it = cache_->threads.find(thread_id);
  Cache::Thread& entry = it->second;
  // A stop after the thread file and before metadata.enc brings the same
  // message back at the next synchronisation: it is kept once.
  if (std::any_of(entry.messages.begin(), entry.messages.end(),
                  [&](const StoredMessage& m) { return m.message_id == message.message_id; }))
    return {};
  // The first append serializes the whole thread once; later appends reuse this text.
  if (!entry.json) {
    SecureBytes all;
    if (auto text = append_stored_messages(entry.messages, all); !text)
      return std::unexpected(MessageError::serialization(text.error().message));
    entry.json = std::move(all);
  }
  // Compact JSON of a list is "[" + items joined by "," + "]": the new item goes before the bracket.
  SecureBytes& json = *entry.json;
  // For example, "[]" gives 1, keeping "[". A longer list keeps everything up to the final "}".
  const std::size_t kept = json.size() - 1;
  // Room to spare, so that the appends of a synchronisation rarely move the text.
  const std::size_t needed = json.size() + message.message_id.size() + message.content.size() + 96;
  // When room runs out, it grows by half again over what is needed, so a run of appends rarely
  // copies the text.
  if (json.capacity() < needed) json.reserve(needed + needed / 2);
  json.pop_back();
  // With messages: "[{a}]" becomes "[{a},{b}]". With none: "[]" becomes "[{b}]".
  if (!entry.messages.empty()) json.push_back(',');
  if (auto one = append_stored_message(message, json); !one) {
    // Cuts off the partial item and any comma, then restores the closing bracket, giving back the
    // text from before the attempt.
    json.resize(kept);
    json.push_back(']');
    return std::unexpected(MessageError::serialization(one.error().message));
  }
  json.push_back(']');

  auto written = write_sealed_file(data_folder_, server_id_, json, *path, std::span(&key_.public_key(), 1));
  if (!written) {
    // The cached text now includes a message the file lacks, so the entry is dropped and the next
    // read reloads from disk.
    cache_->forget_thread(it);
    return std::unexpected(written.error());
  }
  entry.user_wrote = entry.user_wrote || message.from_me;
  entry.messages.push_back(std::move(message));
  entry.stamp = detail::stamp_of(*path);
  if (!entry.stamp) {
    // Without a stamp the entry could not be matched with the file later, so it is dropped while
    // the append still counts as done.
    cache_->forget_thread(it);
    return {};
  }
  cache_->publish_thread(thread_id, entry.stamp, entry.user_wrote);
  return {};
}

// Returns the first thread already tied to this contact file. Otherwise it creates one, which
// needs the contact key to load.
MessageResult<std::string> ConversationStore::ensure_thread(std::string_view contact_file_name) {
  auto meta = loaded_metadata();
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
  // Keeps known_ids aligned with threads; a new thread has no ids, so an empty buffer is already
  // its correct text.
  if (cache_->known_ids_current) cache_->known_ids.emplace_back();
  if (auto saved = write_metadata(); !saved) return std::unexpected(saved.error());
  // write_metadata republishes contacts only when the list was handed out, so the new thread's
  // contact is published here.
  cache_->publish_contact(created);
  return created.id;
}

MessageResult<ThreadSealing> ConversationStore::thread_sealing(std::string_view thread_id) {
  // The key first: a list sealed to another key is set aside when read.
  if (auto checked = check_key(); !checked) return std::unexpected(checked.error());
  auto meta = read_only_metadata();
  if (!meta) return std::unexpected(meta.error());
  const auto& threads = (*meta)->threads;
  auto found = std::find_if(threads.begin(), threads.end(), [&](const ThreadMetadata& t) { return t.id == thread_id; });
  if (found == threads.end()) return std::unexpected(MessageError::of(MessageError::Kind::ThreadNotFound));
  ThreadSealing sealing{found->contact_file_name, false};
  // Loads the thread file, or takes it from the cache, to learn whether the user ever wrote in it.
  auto messages = thread(thread_id);
  if (!messages) return std::unexpected(messages.error());
  sealing.user_wrote = any_from_user(**messages);
  return sealing;
}

// Reads only Published and the file's stamp, never the sealed files. nullopt means unknown, either
// no contact for the thread or a file the store has not read.
std::optional<ThreadSealing> ConversationStore::published_sealing(std::string_view thread_id) const {
  auto file = thread_file_path(data_folder_, server_id_, thread_id);
  if (!file) return std::nullopt;
  ThreadSealing sealing;
  std::optional<Cache::Published::ThreadFile> known;
  {
    const Cache::Published& published = cache_->published;
    std::lock_guard guard(published.lock);
    auto contact = published.contacts.find(std::string(thread_id));
    if (contact == published.contacts.end()) return std::nullopt;
    sealing.contact_file_name = contact->second;
    if (auto it = published.threads.find(std::string(thread_id)); it != published.threads.end()) known = it->second;
  }
  // Stamped after the values were read: a file the store replaced since then
  // no longer matches them.
  const auto stamp = detail::stamp_of(*file);
  // A missing file is read without checking known, so user_wrote stays at its default.
  if (!stamp) return sealing;  // no file yet: no message of anyone
  // A file the store never read, or one changed since, cannot be vouched for.
  if (!known || known->stamp != stamp) return std::nullopt;
  sealing.user_wrote = known->user_wrote;
  return sealing;
}

MessageResult<void> ConversationStore::append_received_message(std::string_view thread_id, std::string_view message_id,
                                                               std::string_view content, std::int64_t timestamp) {
  // Written to the thread file first, then to the list; a stop between the two is absorbed by the
  // duplicate check in append_to_thread.
  StoredMessage message{std::string(message_id), false, std::string(content), timestamp};
  if (auto appended = append_to_thread(thread_id, std::move(message)); !appended)
    return std::unexpected(appended.error());
  return record_appended(thread_id, message_id, timestamp, true);
}

MessageResult<void> ConversationStore::append_sent_message(std::string_view thread_id, StoredMessage message) {
  // The id and timestamp are copied before the message is moved into the append.
  const std::string message_id = message.message_id;
  const std::int64_t timestamp = message.timestamp;
  if (auto appended = append_to_thread(thread_id, std::move(message)); !appended)
    return std::unexpected(appended.error());
  return record_appended(thread_id, message_id, timestamp, false);
}

MessageResult<void> ConversationStore::record_appended(std::string_view thread_id, std::string_view message_id,
                                                       std::int64_t timestamp, bool received) {
  auto meta = loaded_metadata();
  if (!meta) return std::unexpected(meta.error());
  auto& threads = (*meta)->threads;
  // A thread id missing from the list changes nothing here, but the list is still written.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ThreadMetadata& t = threads[i];
    if (t.id != thread_id) continue;
    if (received) {
      // A received message only moves the time forward: last 100 and timestamp 90 keeps 100. It
      // also marks the thread unread.
      t.last_message_at = std::max(t.last_message_at, timestamp);
      t.unread = true;
    } else {
      // A sent message sets the time outright, even to an earlier value.
      t.last_message_at = timestamp;
    }
    const bool added = t.known_message_ids.insert(std::string(message_id)).second;
    // Only a new id is appended to the cached text. If that fails, the text is marked stale so the
    // full write rebuilds it and reports the error.
    if (added && cache_->known_ids_current && !append_known_id(message_id, cache_->known_ids[i]))
      cache_->known_ids_current = false;  // the full write reports the text it cannot write
    break;
  }
  return write_metadata();
}

MessageResult<void> ConversationStore::mark_read(std::string_view thread_id) {
  auto meta = loaded_metadata();
  if (!meta) return std::unexpected(meta.error());
  auto& threads = (*meta)->threads;
  auto it = std::find_if(threads.begin(), threads.end(), [&](const ThreadMetadata& t) { return t.id == thread_id; });
  if (it == threads.end()) return std::unexpected(MessageError::of(MessageError::Kind::ThreadNotFound));
  // An already-read thread writes nothing.
  if (!it->unread) return {};
  it->unread = false;
  // The known ids are unchanged: their written form still stands.
  return write_metadata();
}

MessageResult<std::vector<ThreadSummary>> list_threads(const fs::path& data_folder, std::string_view server_id,
                                                       const UnlockedKey& key) {
  // A temporary store, so nothing is cached past this call.
  ConversationStore store(data_folder, std::string(server_id), key);
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  auto meta = store.metadata();
  if (!meta) return std::unexpected(meta.error());
  auto summaries = to_thread_summaries(std::move((*meta)->threads));
  // Newest first; stable_sort keeps list order among equal timestamps.
  std::stable_sort(summaries.begin(), summaries.end(), [](const ThreadSummary& a, const ThreadSummary& b) {
    return a.last_message_at > b.last_message_at;
  });
  return summaries;
}

MessageResult<std::vector<StoredMessage>> open_thread_messages(const fs::path& data_folder, std::string_view server_id,
                                                               const UnlockedKey& key, std::string_view thread_id) {
  ConversationStore store(data_folder, std::string(server_id), key);
  return open_thread_messages(store, thread_id);
}

MessageResult<std::vector<StoredMessage>> open_thread_messages(ConversationStore& store, std::string_view thread_id) {
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  auto loaded = store.thread(thread_id);
  if (!loaded) return std::unexpected(loaded.error());
  // A copy is sorted oldest first, leaving the cached order as stored.
  std::vector<StoredMessage> messages = **loaded;
  std::stable_sort(messages.begin(), messages.end(),
                   [](const StoredMessage& a, const StoredMessage& b) { return a.timestamp < b.timestamp; });
  // Marks the thread read after loading; a failure here returns the error instead of the messages.
  if (auto read = store.mark_read(thread_id); !read) return std::unexpected(read.error());
  return messages;
}

MessageResult<std::string> start_conversation(const fs::path& data_folder, std::string_view server_id,
                                              const UnlockedKey& key, std::string_view contact_file_name) {
  ConversationStore store(data_folder, std::string(server_id), key);
  return start_conversation(store, contact_file_name);
}

MessageResult<std::string> start_conversation(ConversationStore& store, std::string_view contact_file_name) {
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  return store.ensure_thread(contact_file_name);
}

MessageResult<MetadataFile> load_metadata(const fs::path& data_folder, std::string_view server_id,
                                          const UnlockedKey& key) {
  ConversationStore store(data_folder, std::string(server_id), key);
  // Fetching the writable list clears known_ids_current, and the list is then moved out of the
  // temporary store's cache.
  auto meta = store.metadata();
  if (!meta) return std::unexpected(meta.error());
  return std::move(**meta);
}

MessageResult<void> save_metadata(const fs::path& data_folder, std::string_view server_id, const UnlockedKey& key,
                                  const MetadataFile& metadata) {
  ConversationStore store(data_folder, std::string(server_id), key);
  // The metadata is copied into the store, then written in full.
  return store.save_metadata(metadata);
}

MessageResult<std::vector<StoredMessage>> load_thread(const fs::path& data_folder, std::string_view server_id,
                                                      const UnlockedKey& key, std::string_view thread_id) {
  ConversationStore store(data_folder, std::string(server_id), key);
  auto loaded = store.thread(thread_id);
  if (!loaded) return std::unexpected(loaded.error());
  // The messages are copied out of the temporary store's cache before it is destroyed.
  return **loaded;
}

MessageResult<void> save_thread(const fs::path& data_folder, std::string_view server_id, const UnlockedKey& key,
                                std::string_view thread_id, const std::vector<StoredMessage>& messages) {
  ConversationStore store(data_folder, std::string(server_id), key);
  // Each message is copied into the parameter; the write replaces the thread's whole file.
  return store.save_thread(thread_id, messages);
}

}  // namespace reraderavi
