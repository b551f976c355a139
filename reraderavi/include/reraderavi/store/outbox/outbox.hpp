#pragma once

// Every message the user sends goes through the outbox of its server: the sealed
// file handed to the server and one entry that follows its deposit and delivery.

#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/conversations/message_error.hpp"
#include "reraderavi/store/outbox/transport.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "velnari_commun/json.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reraderavi {

enum class OutboxStatus : std::uint8_t { Pending = 0, Sent = 1, Failed = 2 };

// A server's report of code n is stored as the value n + 1.
enum class DeliveryState : std::uint8_t {
  NotTracked = 0,
  Distributed = 1,
  Received = 2,
  Undeliverable = 3,
  Unknown = 4
};

std::string_view outbox_status_name(OutboxStatus status);
std::string_view delivery_state_name(DeliveryState state);

struct OutboxEntry {
  std::string local_id;
  std::string thread_id;
  OutboxStatus status = OutboxStatus::Pending;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<std::string> last_error;
  std::string message_id;
  std::string recipient_fingerprint_hex;
  std::optional<std::string> transport_id;
  DeliveryState delivery = DeliveryState::NotTracked;
  bool operator==(const OutboxEntry&) const = default;
};

// Oldest first.
struct OutboxIndex {
  std::vector<OutboxEntry> entries;
  bool operator==(const OutboxIndex&) const = default;
};

struct OutboxError {
  // InvalidServerId: the server identifier names no server folder (server_dir refuses it).
  enum class Kind : std::uint8_t { Message = 0, EntryNotFound = 1, Io = 2, Serialization = 3, InvalidServerId = 4 };

  Kind kind;
  MessageError message{};  // Message
  std::string detail;      // Io: the system's text; Serialization: the JSON text

  static OutboxError from_message(MessageError e) { return {Kind::Message, std::move(e), {}}; }
  static OutboxError entry_not_found() { return {Kind::EntryNotFound, {}, {}}; }
  static OutboxError io(std::string text) { return {Kind::Io, {}, std::move(text)}; }
  static OutboxError serialization(std::string text) { return {Kind::Serialization, {}, std::move(text)}; }
  static OutboxError invalid_server_id() { return {Kind::InvalidServerId, {}, {}}; }

  bool operator==(const OutboxError&) const = default;
};

std::string format_outbox_error(const OutboxError& error);

template <class T>
using OutboxResult = std::expected<T, OutboxError>;

// Recorded as the last error of an entry whose stored recipient cannot be read:
// nothing is handed to the server for it.
inline constexpr std::string_view kUnreadableRecipientText =
    "empreinte du destinataire illisible dans la file d'attente : message non envoyé";
// Recorded, at start-up, as the last error of an entry that a stopped run left
// Pending during its delivery attempt,
inline constexpr std::string_view kInterruptedSendText =
    "envoi interrompu par l'arrêt du programme : état inconnu, à renvoyer";
// and of one it left Pending before any attempt (the send waited for its turn).
inline constexpr std::string_view kStoppedBeforeSendText = "envoi interrompu par l'arrêt du programme avant l'envoi";
// Recorded as the last error of a deposit that a lock of the session cut:
// whether the server kept the file is not known.
inline constexpr std::string_view kLockInterruptedSendText =
    "envoi interrompu par le verrouillage : état inconnu, à renvoyer";

// Held by every writer of a data folder's outbox indexes from its reading of
// an index to its writing it back, and only then: never across a deposit or
// a wait. A send records its entry before it waits for its turn, and a lock
// lists it as failed while another operation still runs, so that nothing of a
// pressed send depends on the program living until its turn: with this lock
// they lose nobody's entry or state.
class OutboxIndexLock {
 public:
  void lock();
  void unlock();
  // How many writers wait for it now, for the tests that order them.
  std::uint64_t waiting();
  // For the tests that order the writers: runs each time a writer holds the
  // lock and has read the index it is about to write back.
  void set_seam_after_read(std::function<void()> seam);
  void after_read();

 private:
  std::mutex state_lock_;
  std::condition_variable changed_;
  bool held_ = false;
  std::uint64_t waiting_ = 0;
  std::function<void()> seam_;
};

// index.json, pretty-printed with two-space indentation.
std::expected<std::string, velnari_commun::json::JsonError> write_outbox_index(const OutboxIndex& index);
std::expected<OutboxIndex, velnari_commun::json::JsonError> read_outbox_index(std::string_view text);

// data/servers/<server_id>/outbox and the sealed file <local_id>.enc in it,
// from server_dir: InvalidServerId for a malformed identifier. Every path of
// the outbox is built here.
OutboxResult<std::filesystem::path> outbox_dir(const std::filesystem::path& data_folder, std::string_view server_id);
OutboxResult<std::filesystem::path> outbox_message_path(const std::filesystem::path& data_folder,
                                                        std::string_view server_id, std::string_view local_id);

// A missing index reads as an empty outbox.
OutboxResult<OutboxIndex> load_outbox(const std::filesystem::path& data_folder, std::string_view server_id);
// For a writer that holds the index lock, or the only one there is.
OutboxResult<void> save_outbox(const std::filesystem::path& data_folder, std::string_view server_id,
                               const OutboxIndex& index);
// Reads the index under the lock, lets `change` work on it, and writes it
// back when `change` answers true. Answers what `change` answered.
OutboxResult<bool> update_outbox(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                 std::string_view server_id, const std::function<bool(OutboxIndex&)>& change);

// What a send leaves: the entry, and whether the message went without the
// organisation certificate it should have carried, identity.json not
// certifying the signing key (SealedOutgoingMessage::certificate_left_out).
struct SendOutcome {
  OutboxEntry entry;
  bool certificate_left_out = false;
  bool operator==(const SendOutcome&) const = default;
};

// Recorded as the last error of a message sealed for sending while the
// application was locked before its delivery could begin.
inline constexpr std::string_view kLockedBeforeSendText = "application verrouillée avant l'envoi";

// A message with its entry in the index, Pending and never attempted, and
// built, signed and sealed into its outbox file; not yet in its thread.
struct PreparedSend {
  std::string local_id;
  std::filesystem::path sealed_path;
  SealedOutgoingMessage sealed;
  OutboxEntry entry;  // as recorded
};

// Whether an entry is that of a send waiting for its turn in this run: made,
// and never attempted. At start-up none is left (fail_interrupted_sends).
bool waits_for_its_turn(const OutboxEntry& entry);

// Records the entry, Pending, then builds, signs and seals the message into
// its outbox file: from the moment the file exists, the next start lists it
// whatever stops the program. Reads the directory, and the thread as
// `sealing` (or the store) says; writes nothing else. A failure leaves no
// entry and no file. Its content stays in memory (for the thread) until it is
// recorded or dropped.
OutboxResult<PreparedSend> prepare_send(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                        std::string_view server_id, const UnlockedKey& key, std::string_view thread_id,
                                        const ThreadSealing& sealing, std::string_view content);
OutboxResult<PreparedSend> prepare_send(OutboxIndexLock& index_lock, std::shared_ptr<ConversationStore> store,
                                        std::string_view thread_id, std::string_view content);
// Appends the message to the thread through `store` (the session's, which
// may hold a newer thread than the one it was sealed from), marks the entry
// as being attempted, makes one delivery attempt and records its outcome. A
// deposit failed once `stop` was asked says kLockInterruptedSendText.
OutboxResult<SendOutcome> send_prepared(OutboxIndexLock& index_lock, PreparedSend prepared,
                                        std::shared_ptr<ConversationStore> store, MessageTransport& transport,
                                        std::optional<std::uint64_t> max_file_bytes,
                                        const velnari_commun::StopToken& stop = {});
// Wipes what the prepared message holds in the clear, keeping only what its
// entry needs.
void forget_prepared_content(PreparedSend& prepared);
// Records the prepared message's entry as Failed with `why`, without an
// attempt and without touching its thread (record_unrecorded_sent_messages
// puts it there once the key reads it again).
OutboxResult<SendOutcome> record_unsent(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                        std::string_view server_id, const PreparedSend& prepared, std::string_view why);
// Removes the entry, then the sealed file, of a prepared message that will never be sent.
void discard_prepared(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder, std::string_view server_id,
                      const PreparedSend& prepared);

// Appends to the thread the user's messages that have an entry of this
// thread in `outbox` (the server's outbox as just read) but are missing from
// it (recorded without the thread, or stopped between the two), read back
// from their sealed files; a send still waiting for its turn puts its own
// there. A file that this key does not open, or that is not the user's own
// message, is left alone. Gives the number of messages appended.
MessageResult<std::uint32_t> record_unrecorded_sent_messages(ConversationStore& store, std::string_view thread_id,
                                                             std::span<const OutboxEntry> outbox);

// Builds, signs and seals the message, records the entry as Pending, appends
// the message to the thread, makes one delivery attempt and records its outcome. A failed
// deposit is no failure of this operation: the entry comes back Failed. The
// second form works through the server's conversation store given.
OutboxResult<SendOutcome> enqueue_and_send(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                           std::string_view server_id, const UnlockedKey& key,
                                           std::string_view thread_id, std::string_view content,
                                           MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes);
OutboxResult<SendOutcome> enqueue_and_send(OutboxIndexLock& index_lock, std::shared_ptr<ConversationStore> store,
                                           std::string_view thread_id, std::string_view content,
                                           MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes);

// One attempt: the entry becomes Sent or Failed in place. A deposit that
// fails once `stop` was asked (a lock of the session cut it) says
// kLockInterruptedSendText.
void attempt_delivery(MessageTransport& transport, const std::filesystem::path& sealed_file_path,
                      std::optional<std::uint64_t> max_file_bytes, OutboxEntry& entry,
                      const velnari_commun::StopToken& stop = {});

// Attempts a Pending or Failed entry again (a Sent one is left as it is) and
// rewrites the index in every case, as read again after the attempt.
OutboxResult<OutboxEntry> retry_outbox_entry(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                             std::string_view server_id, std::string_view local_id,
                                             MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes,
                                             const velnari_commun::StopToken& stop = {});

// Records `why` as the last error of a Pending or Failed entry, which becomes
// Failed; a Sent one is left as it is. Gives the entry.
OutboxResult<OutboxEntry> note_unsent(OutboxIndexLock& index_lock, const std::filesystem::path& data_folder,
                                      std::string_view server_id, std::string_view local_id, std::string_view why);

// The transport identifiers of the Distributed entries, in index order.
OutboxResult<std::vector<std::string>> tracked_transport_ids(const std::filesystem::path& data_folder,
                                                             std::string_view server_id);

// The delivery a reported state code stands for: 0 Distributed, 1 Received,
// 2 Undeliverable; 3 and the codes that do not occur count as an unknown answer.
DeliveryState delivery_state_of_code(std::uint8_t code);

// The number of entries whose delivery changed; the index is written only then.
OutboxResult<std::uint32_t> apply_delivery_statuses(OutboxIndexLock& index_lock,
                                                    const std::filesystem::path& data_folder,
                                                    std::string_view server_id,
                                                    std::span<const ReportedDelivery> reports);

// message_id -> delivery of every entry that has a message_id (a later entry
// wins); an unreadable outbox gives an empty map.
std::unordered_map<std::string, DeliveryState> delivery_by_message_id(const std::filesystem::path& data_folder,
                                                                      std::string_view server_id);

// The same of entries already read.
std::unordered_map<std::string, DeliveryState> delivery_by_message_id(std::span<const OutboxEntry> entries);

// Newest first; equal times keep their index order.
std::vector<OutboxEntry> newest_first(std::vector<OutboxEntry> entries);
OutboxResult<std::vector<OutboxEntry>> load_outbox_sorted(const std::filesystem::path& data_folder,
                                                          std::string_view server_id);

// At start-up, before any writer: a Pending entry was left by a run that
// stopped during its delivery attempt (kInterruptedSendText), or before it (a
// send that waited for its turn, kStoppedBeforeSendText), so it counts as
// Failed and can be retried (a copy that reached the recipient anyway is
// dropped there by its message identifier). An entry made for a message
// whose sealing the stop cut, never attempted, has no file and goes; so do
// the sealed files that no entry names. Gives the number of entries changed;
// the index is written only then.
OutboxResult<std::uint32_t> fail_interrupted_sends(const std::filesystem::path& data_folder,
                                                   std::string_view server_id);

// The transport_id of each Distributed entry that has one, in order.
std::vector<std::string> select_distributed_entries(std::vector<OutboxEntry> entries);

}  // namespace reraderavi
