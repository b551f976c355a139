#pragma once

// A server's conversation threads: metadata.enc lists them, one file per thread
// holds its messages; both are sealed to the user's own key. The operations
// take the key the session unlocked and check, each time, that the key file
// it came from is still in place.

#include "reraderavi/store/conversations/conversation_records.hpp"
#include "reraderavi/store/conversations/message_error.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

// What sealing a message into a thread takes from the thread: whose it is, and
// whether it holds a message from the user yet (the organisation certificate
// rides on the user's messages until it does).
struct ThreadSealing {
  std::string contact_file_name;
  bool user_wrote = false;
  bool operator==(const ThreadSealing&) const = default;
};

// The store of one server, for one operation or kept by the session from one
// operation to the next. It keeps what it last read or wrote of metadata.enc
// and of each thread file, and reads a file again only when the file on disk
// is no longer the one it knows (its stamp changed: every write replaces the
// file). One operation at a time uses it.
class ConversationStore {
 public:
  ConversationStore(std::filesystem::path data_folder, std::string server_id, UnlockedKey key);
  ~ConversationStore();
  ConversationStore(ConversationStore&&) noexcept;
  ConversationStore& operator=(ConversationStore&&) noexcept;

  const std::filesystem::path& data_folder() const noexcept { return data_folder_; }
  const std::string& server_id() const noexcept { return server_id_; }
  const UnlockedKey& key() const noexcept { return key_; }

  // WrongKeyPassword when content_key.enc is no longer the file of the key.
  MessageResult<void> check_key() const;

  // The thread list; a missing file reads as no threads. The reference stays
  // valid until the next call on this store.
  MessageResult<MetadataFile*> metadata();
  // The same list for a caller that only reads it: the store then keeps what it
  // knows of the written form of each thread's known_message_ids.
  MessageResult<const MetadataFile*> read_only_metadata();
  // Writes the thread list as it stands in memory.
  MessageResult<void> save_metadata();
  // Replaces the thread list and writes it.
  MessageResult<void> save_metadata(MetadataFile metadata);

  // The messages in file order; a missing file reads as none.
  MessageResult<const std::vector<StoredMessage>*> thread(std::string_view thread_id);
  MessageResult<void> save_thread(std::string_view thread_id, std::vector<StoredMessage> messages);
  // Adds one message at the end of the thread file; a message whose
  // message_id the thread already holds is not added again.
  MessageResult<void> append_to_thread(std::string_view thread_id, StoredMessage message);

  // What a message sealed into the thread takes from it: checks the key, then
  // reads the list and the thread as needed. ThreadNotFound for an unknown thread.
  MessageResult<ThreadSealing> thread_sealing(std::string_view thread_id);
  // The same from what this store last read or wrote, for a send that seals
  // its message before it waits for its turn, while another operation may be
  // using the store: safe from any thread. None unless the list named the
  // thread and the thread file is still the one the store knows (a missing
  // file holds no message).
  std::optional<ThreadSealing> published_sealing(std::string_view thread_id) const;

  // The id of the first thread of this contact, or a new thread made from the
  // directory entry and saved.
  MessageResult<std::string> ensure_thread(std::string_view contact_file_name);

  // Appends a received message to the thread, then marks the thread unread,
  // raises last_message_at and records the message_id in the metadata.
  MessageResult<void> append_received_message(std::string_view thread_id, std::string_view message_id,
                                              std::string_view content, std::int64_t timestamp);
  // Appends a message the user sent to the thread, then sets last_message_at
  // to its time and records its message_id in the metadata.
  MessageResult<void> append_sent_message(std::string_view thread_id, StoredMessage message);
  // Clears the thread's unread flag, writing the list only when it was set;
  // ThreadNotFound when the list has no such thread.
  MessageResult<void> mark_read(std::string_view thread_id);

 private:
  struct Cache;

  // Applies a message just appended to the thread's entry of the metadata and
  // writes the list, keeping the written form of the known ids current.
  MessageResult<void> record_appended(std::string_view thread_id, std::string_view message_id, std::int64_t timestamp,
                                      bool received);

  MessageResult<MetadataFile*> loaded_metadata();
  // Writes the list from the known ids the store keeps, when they are current.
  MessageResult<void> write_metadata();

  // A store sealed to a key the user no longer holds (the key was replaced)
  // can never be opened again: it is renamed after that key, beside the new
  // empty one, so that new messages are kept instead of dropped.
  MessageResult<MetadataFile*> set_aside_and_start_empty(const std::filesystem::path& metadata_path);

  std::filesystem::path data_folder_;
  std::string server_id_;
  UnlockedKey key_;
  std::unique_ptr<Cache> cache_;
};

// Operations the session calls.

// Newest first; equal times keep their order in metadata.enc. Writes nothing.
MessageResult<std::vector<ThreadSummary>> list_threads(const std::filesystem::path& data_folder,
                                                       std::string_view server_id, const UnlockedKey& key);

// Oldest first (stable); clears the thread's unread flag.
MessageResult<std::vector<StoredMessage>> open_thread_messages(const std::filesystem::path& data_folder,
                                                               std::string_view server_id, const UnlockedKey& key,
                                                               std::string_view thread_id);
MessageResult<std::vector<StoredMessage>> open_thread_messages(ConversationStore& store, std::string_view thread_id);

// The id of the contact's thread, created when missing.
MessageResult<std::string> start_conversation(const std::filesystem::path& data_folder, std::string_view server_id,
                                              const UnlockedKey& key, std::string_view contact_file_name);
MessageResult<std::string> start_conversation(ConversationStore& store, std::string_view contact_file_name);

// One-call forms of the store for callers that hold no store.
MessageResult<MetadataFile> load_metadata(const std::filesystem::path& data_folder, std::string_view server_id,
                                          const UnlockedKey& key);
MessageResult<void> save_metadata(const std::filesystem::path& data_folder, std::string_view server_id,
                                  const UnlockedKey& key, const MetadataFile& metadata);
MessageResult<std::vector<StoredMessage>> load_thread(const std::filesystem::path& data_folder,
                                                      std::string_view server_id, const UnlockedKey& key,
                                                      std::string_view thread_id);
MessageResult<void> save_thread(const std::filesystem::path& data_folder, std::string_view server_id,
                                const UnlockedKey& key, std::string_view thread_id,
                                const std::vector<StoredMessage>& messages);

}  // namespace reraderavi
