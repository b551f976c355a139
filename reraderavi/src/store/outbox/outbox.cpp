/*
 * Keeps a per-server outbox of outgoing messages: an index.json listing entries, and one sealed
 * ".enc" file per entry, both in the server's outbox folder. Changes to the index go through
 * update_outbox, which holds the OutboxIndexLock while it reads, changes and rewrites the index in
 * one replace, so concurrent senders keep each other's entries. A send has two phases.
 * prepare_send records a Pending entry, then seals the message to its file. send_prepared shows
 * the message in the thread, marks an attempt, calls the transport through attempt_delivery, and
 * merges the outcome onto the index as it then stands. Retries, failure notes, delivery reports
 * and start-up cleanup all find entries by local_id.
 */
#include "reraderavi/store/outbox/outbox.hpp"

#include "reraderavi/documents/documents.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexFile = "index.json";

// Marks the entry Failed with a readable text. The transport id and delivery state are left as
// they were.
void record_failure(OutboxEntry& entry, std::string text) {
  entry.status = OutboxStatus::Failed;
  entry.last_error = std::move(text);
}

// A fresh entry with no last attempt, which waits_for_its_turn treats as never attempted. The
// recipient is kept as the hex of its key fingerprint, which attempt_delivery parses back.
OutboxEntry pending_entry(std::string_view local_id, const PlannedMessage& plan) {
  OutboxEntry entry;
  entry.local_id = std::string(local_id);
  entry.thread_id = plan.thread_id;
  entry.status = OutboxStatus::Pending;
  entry.created_at = plan.timestamp;
  entry.message_id = plan.message_id;
  entry.recipient_fingerprint_hex = bytes_to_hex(rsa_core::public_key_fingerprint(plan.recipient));
  entry.delivery = DeliveryState::NotTracked;
  return entry;
}

// Linear search; if two entries share a local id, only the first is found.
std::vector<OutboxEntry>::iterator entry_named(OutboxIndex& index, std::string_view local_id) {
  return std::find_if(index.entries.begin(), index.entries.end(),
                      [&](const OutboxEntry& e) { return e.local_id == local_id; });
}

// What an attempt changes of an entry, onto the entry as the index holds it now.
void take_attempt(OutboxEntry& held, const OutboxEntry& attempted) {
  // Only the fields an attempt changes are copied, so the held entry keeps its thread, ids and
  // creation time as the index has them.
  held.status = attempted.status;
  held.last_attempt_at = attempted.last_attempt_at;
  held.last_error = attempted.last_error;
  held.transport_id = attempted.transport_id;
  held.delivery = attempted.delivery;
}

// The attempt's outcome recorded on its entry; an entry gone meanwhile is put back.
OutboxResult<void> record_attempt(OutboxIndexLock& index_lock, const fs::path& data_folder, std::string_view server_id,
                                  const OutboxEntry& attempted) {
  auto updated = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    auto it = entry_named(index, attempted.local_id);
    if (it == index.entries.end())
      index.entries.push_back(attempted);
    else
      take_attempt(*it, attempted);
    // Always true, so the index is rewritten even when the held entry already had these values.
    return true;
  });
  if (!updated) return std::unexpected(updated.error());
  return {};
}

}  // namespace

// waiting_ counts threads blocked here, for waiting(). The predicate absorbs spurious wakeups. The
// lock goes to whichever woken waiter first sees held_ false, with no order among waiters.
void OutboxIndexLock::lock() {
  std::unique_lock guard(state_lock_);
  ++waiting_;
  changed_.wait(guard, [&] { return !held_; });
  --waiting_;
  held_ = true;
}

// held_ is cleared under state_lock_ and the notify runs after it is released, so woken waiters
// are not blocked at once on the mutex. notify_all wakes every waiter; all but one find held_ set
// again and wait on.
void OutboxIndexLock::unlock() {
  {
    std::lock_guard guard(state_lock_);
    held_ = false;
  }
  changed_.notify_all();
}

// A snapshot only: the count may change as soon as state_lock_ is released.
std::uint64_t OutboxIndexLock::waiting() {
  std::lock_guard guard(state_lock_);
  return waiting_;
}

void OutboxIndexLock::set_seam_after_read(std::function<void()> seam) {
  std::lock_guard guard(state_lock_);
  seam_ = std::move(seam);
}

// The seam is copied under state_lock_ and run outside it, so it may call waiting() or
// set_seam_after_read without deadlocking. update_outbox runs it while the index lock is held.
void OutboxIndexLock::after_read() {
  std::function<void()> seam;
  {
    std::lock_guard guard(state_lock_);
    seam = seam_;
  }
  if (seam) seam();
}

// True only for a Pending entry with no last_attempt_at. send_prepared stamps last_attempt_at
// before the transport is called, so a Pending entry with a time had its attempt begun.
bool waits_for_its_turn(const OutboxEntry& entry) {
  return entry.status == OutboxStatus::Pending && !entry.last_attempt_at;
}

// A kind outside the switch yields an empty text.
std::string format_outbox_error(const OutboxError& error) {
  switch (error.kind) {
    case OutboxError::Kind::Message: return "reraderavi : " + format_message_error(error.message);
    case OutboxError::Kind::EntryNotFound: return "entrée introuvable dans la file d'attente";
    case OutboxError::Kind::Io: return "erreur système : " + error.detail;
    case OutboxError::Kind::Serialization: return "erreur de sérialisation : " + error.detail;
    case OutboxError::Kind::InvalidServerId: return std::string(kInvalidServerIdText);
  }
  return {};
}

// Every path in this file comes through here, so an id that server_dir rejects fails before
// anything touches the disk.
OutboxResult<fs::path> outbox_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = server_dir(data_folder, server_id);
  if (!folder) return std::unexpected(OutboxError::invalid_server_id());
  return *folder / "outbox";
}

OutboxResult<fs::path> outbox_message_path(const fs::path& data_folder, std::string_view server_id,
                                           std::string_view local_id) {
  VELNARI_TRY(folder, outbox_dir(data_folder, server_id));
  // No entry is made under another name: "../x" read from a damaged index names no entry.
  if (!is_valid_local_id(local_id)) return std::unexpected(OutboxError::entry_not_found());
  return folder / (std::string(local_id) + ".enc");
}

// A missing index is an empty outbox, but a read or parse failure is an error. update_outbox then
// stops before saving, so a damaged index is never overwritten as if it were empty.
OutboxResult<OutboxIndex> load_outbox(const fs::path& data_folder, std::string_view server_id) {
  VELNARI_TRY(folder, outbox_dir(data_folder, server_id));
  const fs::path path = folder / kIndexFile;
  if (!path_exists(path)) return OutboxIndex{};
  auto text = velnari_commun::read_whole_file(path);
  if (!text) return std::unexpected(OutboxError::io(text.error().message));
  auto index = read_outbox_index(*text);
  if (!index) return std::unexpected(OutboxError::serialization(index.error().message));
  return std::move(*index);
}

OutboxResult<void> save_outbox(const fs::path& data_folder, std::string_view server_id, const OutboxIndex& index) {
  VELNARI_TRY(folder, outbox_dir(data_folder, server_id));
  // The folder is made first, since the first save for a server can come before any message file
  // exists.
  if (auto made = create_folders(folder); !made) return std::unexpected(OutboxError::io(made.error()));
  auto text = write_outbox_index(index);
  if (!text) return std::unexpected(OutboxError::serialization(text.error().message));
  // Replaced in one step, so that a reader never meets half an index; it names
  // the user's correspondents in the clear, so it is the user's alone.
  auto written = velnari_commun::replace_file_atomically(folder / kIndexFile, velnari_commun::as_bytes(*text), 0600);
  if (!written) return std::unexpected(OutboxError::io(written.error()));
  return {};
}

// If the change returns false, the index file is left untouched and the result is false. A load or
// save failure comes back as an error and the change's edits are lost. The lock covers the read,
// the change and the save alike.
OutboxResult<bool> update_outbox(OutboxIndexLock& index_lock, const fs::path& data_folder, std::string_view server_id,
                                 const std::function<bool(OutboxIndex&)>& change) {
  std::lock_guard held(index_lock);
  VELNARI_TRY(index, load_outbox(data_folder, server_id));
  // Runs between the read and the change, while the lock is still held.
  index_lock.after_read();
  if (!change(index)) return false;
  if (auto saved = save_outbox(data_folder, server_id, index); !saved) return std::unexpected(saved.error());
  return true;
}

void attempt_delivery(MessageTransport& transport, const fs::path& sealed_file_path,
                      std::optional<std::uint64_t> max_file_bytes, OutboxEntry& entry,
                      const velnari_commun::StopToken& stop) {
  // Stamped before anything can fail, so every failure below carries the time of this attempt.
  entry.last_attempt_at = now_unix_seconds();
  auto file = velnari_commun::read_whole_file(sealed_file_path);
  if (!file) {
    record_failure(entry, fmt_transport_error(MessageTransportError::io(file.error().message)));
    return;
  }
  // The limit applies only when one is given. With a limit of 1000, a 1001-byte file fails as
  // MessageTooLarge and is never submitted.
  if (max_file_bytes && file->size() > *max_file_bytes) {
    record_failure(entry, fmt_transport_error(MessageTransportError::of(MessageTransportError::Kind::MessageTooLarge)));
    return;
  }
  auto recipient = reraderavi_protocole::wire::bytes32_from_hex(entry.recipient_fingerprint_hex);
  // An unreadable fingerprint fails the entry only for a transport that addresses by fingerprint.
  // For any other, the submit goes ahead with a default-constructed recipient.
  if (!recipient && transport.addresses_by_fingerprint()) {
    record_failure(entry, std::string(kUnreadableRecipientText));
    return;
  }
  if (!recipient) recipient.emplace();
  auto submitted = transport.submit_message(velnari_commun::as_bytes(*file), *recipient);
  if (!submitted) {
    // The person's lock cut the request, whatever the server had done with it.
    record_failure(
        entry, stop.stop_requested() ? std::string(kLockInterruptedSendText) : fmt_transport_error(submitted.error()));
    return;
  }
  entry.status = OutboxStatus::Sent;
  entry.last_error.reset();
  entry.transport_id = std::move(*submitted);
  // Without a transport id, no later status report can match this entry, so its delivery stays
  // NotTracked.
  entry.delivery = entry.transport_id ? DeliveryState::Distributed : DeliveryState::NotTracked;
}

OutboxResult<SendOutcome> enqueue_and_send(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                           std::string_view server_id, const UnlockedKey& key,
                                           std::string_view thread_id, std::string_view content,
                                           MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes) {
  // Builds a ConversationStore for this one call; send_prepared hands it to the sealed message.
  return enqueue_and_send(index_lock, std::make_shared<ConversationStore>(data_folder, std::string(server_id), key),
                          thread_id, content, transport, max_file_bytes);
}

OutboxResult<SendOutcome> enqueue_and_send(OutboxIndexLock& index_lock, std::shared_ptr<ConversationStore> store,
                                           std::string_view thread_id, std::string_view content,
                                           MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes) {
  // Prepare and send run back to back. A prepare failure leaves no entry behind, unless the
  // cleanup write in discard_prepared itself fails.
  VELNARI_TRY(prepared, prepare_send(index_lock, store, thread_id, content));
  return send_prepared(index_lock, std::move(prepared), std::move(store), transport, max_file_bytes);
}

OutboxResult<PreparedSend> prepare_send(OutboxIndexLock& index_lock, std::shared_ptr<ConversationStore> store,
                                        std::string_view thread_id, std::string_view content) {
  // The server id is checked first, so an invalid id fails before the content check or the thread
  // read.
  if (auto folder = outbox_dir(store->data_folder(), store->server_id()); !folder)
    return std::unexpected(folder.error());
  // Content made only of white space is refused as an empty message.
  if (!velnari_commun::has_non_white_space(content))
    return std::unexpected(OutboxError::from_message(MessageError::of(MessageError::Kind::EmptyMessage)));
  auto sealing = store->thread_sealing(thread_id);
  if (!sealing) return std::unexpected(OutboxError::from_message(sealing.error()));
  return prepare_send(index_lock, store->data_folder(), store->server_id(), store->key(), thread_id, *sealing, content);
}

OutboxResult<PreparedSend> prepare_send(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                        std::string_view server_id, const UnlockedKey& key, std::string_view thread_id,
                                        const ThreadSealing& sealing, std::string_view content) {
  std::string local_id = new_local_id();
  // The fresh id also passes the same check as ids read from the index.
  VELNARI_TRY(sealed_path, outbox_message_path(data_folder, server_id, local_id));
  if (auto made = create_folders(sealed_path.parent_path()); !made)
    return std::unexpected(OutboxError::io(made.error()));
  auto plan = plan_outgoing_message(data_folder, server_id, key, thread_id, sealing, content);
  if (!plan) return std::unexpected(OutboxError::from_message(plan.error()));

  // The entry first: once the file is written, nothing of the message depends
  // on the program living on. A stop between the two leaves an entry without
  // a file, which the next start removes.
  OutboxEntry entry = pending_entry(local_id, *plan);
  auto recorded = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    index.entries.push_back(entry);
    return true;
  });
  if (!recorded) return std::unexpected(recorded.error());
  // Sealing writes the file at sealed_path. On failure, discard_prepared removes the entry just
  // recorded and any partial file.
  auto sealed = seal_planned_message(data_folder, server_id, key, *plan, content, sealed_path);
  // Built even when sealing failed, with an empty placeholder, so discard_prepared can read its
  // local id and path.
  PreparedSend prepared{std::move(local_id), std::move(sealed_path),
                        sealed ? std::move(*sealed) : SealedOutgoingMessage{{}, {}, {}, nullptr, false},
                        std::move(entry)};
  if (!sealed) {
    discard_prepared(index_lock, data_folder, server_id, prepared);
    return std::unexpected(OutboxError::from_message(sealed.error()));
  }
  return prepared;
}

OutboxResult<SendOutcome> send_prepared(OutboxIndexLock& index_lock, PreparedSend prepared,
                                        std::shared_ptr<ConversationStore> store, MessageTransport& transport,
                                        std::optional<std::uint64_t> max_file_bytes,
                                        const velnari_commun::StopToken& stop) {
  const fs::path data_folder = store->data_folder();
  const std::string server_id = store->server_id();
  SealedOutgoingMessage& sealed = prepared.sealed;
  // The sealed message takes the store and holds it for the life of the prepared send, until
  // forget_prepared_content drops it.
  sealed.store = std::move(store);

  // The entry is on disk, Pending, since the message was sealed: the thread
  // shows it from here on, then the entry says an attempt begins, before the
  // server sees the file. A stop after that leaves a state to be asked again.
  if (auto recorded = record_outgoing_message(sealed); !recorded)
    return std::unexpected(OutboxError::from_message(recorded.error()));
  OutboxEntry& entry = prepared.entry;
  // Written before the transport is called, so a stop during the call shows at the next start as
  // an interrupted send, not as a send stopped before it began.
  entry.last_attempt_at = now_unix_seconds();
  if (auto marked = record_attempt(index_lock, data_folder, server_id, entry); !marked)
    return std::unexpected(marked.error());

  // Stamps last_attempt_at again, with the moment of the call itself.
  attempt_delivery(transport, prepared.sealed_path, max_file_bytes, entry, stop);
  // Written onto the index as it stands now: entries recorded meanwhile stay.
  if (auto saved = record_attempt(index_lock, data_folder, server_id, entry); !saved)
    return std::unexpected(saved.error());
  // certificate_left_out is carried through from sealing to the caller.
  return SendOutcome{std::move(entry), sealed.certificate_left_out};
}

// The content is overwritten, then its buffer released, so no copy of the plaintext stays in this
// PreparedSend.
void forget_prepared_content(PreparedSend& prepared) {
  std::string& content = prepared.sealed.stored.content;
  velnari_commun::wipe(content);
  content.clear();
  content.shrink_to_fit();
  // The store keeps what it read of the thread, and with it the key.
  prepared.sealed.store.reset();
}

// Three cases: an entry gone from the index is put back as Failed, a Sent entry is returned
// unchanged, and any other entry is marked Failed with why. The returned entry is the one the
// index now holds.
OutboxResult<SendOutcome> record_unsent(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                        std::string_view server_id, const PreparedSend& prepared,
                                        std::string_view why) {
  OutboxEntry unsent = prepared.entry;
  auto updated = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    auto it = entry_named(index, prepared.local_id);
    if (it == index.entries.end()) {
      record_failure(unsent, std::string(why));
      index.entries.push_back(unsent);
      return true;
    }
    if (it->status != OutboxStatus::Sent) record_failure(*it, std::string(why));
    unsent = *it;
    return true;
  });
  if (!updated) return std::unexpected(updated.error());
  return SendOutcome{std::move(unsent), prepared.sealed.certificate_left_out};
}

void discard_prepared(OutboxIndexLock& index_lock, const fs::path& data_folder, std::string_view server_id,
                      const PreparedSend& prepared) {
  // The entry before the file: an entry never stands without its file but for
  // a stop in between, which the next start settles.
  (void)update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    // True only when an entry was removed, so the index is not rewritten when none matched. An
    // update failure is ignored and the file is removed all the same.
    return std::erase_if(index.entries, [&](const OutboxEntry& e) { return e.local_id == prepared.local_id; }) > 0;
  });
  std::error_code ignored;
  fs::remove(prepared.sealed_path, ignored);
}

// Appends to the thread any sent message that the outbox holds for it but the thread lacks, for
// example after a stop between sealing and record_outgoing_message. A candidate is skipped when it
// was never attempted or its file is missing. It is also skipped if it fails to open with the
// user's private key or to parse. A differing message id or a sender other than the user's own key
// skips it too. Only an append failure ends the call with an error.
MessageResult<std::uint32_t> record_unrecorded_sent_messages(ConversationStore& store, std::string_view thread_id,
                                                             std::span<const OutboxEntry> outbox) {
  const fs::path& data_folder = store.data_folder();
  const std::string& server_id = store.server_id();
  auto messages = store.thread(thread_id);
  if (!messages) return std::unexpected(messages.error());
  std::unordered_set<std::string> held;
  for (const StoredMessage& message : **messages) held.insert(message.message_id);
  // The sender check compares base64 text of the user's DER public key with the sender key read
  // from the message.
  const std::string own_key = velnari_commun::base64_encode(store.key().public_der());
  std::uint32_t appended = 0;
  for (const OutboxEntry& entry : outbox) {
    if (entry.thread_id != thread_id || entry.message_id.empty() || held.contains(entry.message_id)) continue;
    if (waits_for_its_turn(entry)) continue;
    auto path = outbox_message_path(data_folder, server_id, entry.local_id);
    if (!path || !path_exists(*path)) continue;
    auto bytes = open_sealed_file(data_folder, server_id, *path, store.key().private_key());
    if (!bytes) continue;
    auto message =
        read_exchanged_message(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!message || message->message_id != entry.message_id || message->sender_public_key != own_key) continue;
    StoredMessage stored{message->message_id, true, message->content, message->timestamp};
    // The content was copied into stored, so the decoded copy is wiped.
    velnari_commun::wipe(message->content);
    if (auto recorded = store.append_sent_message(thread_id, std::move(stored)); !recorded)
      return std::unexpected(recorded.error());
    // Recorded so that a second outbox entry with the same message id is not appended again.
    held.insert(entry.message_id);
    ++appended;
  }
  return appended;
}

OutboxResult<OutboxEntry> retry_outbox_entry(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                             std::string_view server_id, std::string_view local_id,
                                             MessageTransport& transport, std::optional<std::uint64_t> max_file_bytes,
                                             const velnari_commun::StopToken& stop) {
  // A missing sealed file gives EntryNotFound even when the index still lists the entry.
  VELNARI_TRY(sealed, outbox_message_path(data_folder, server_id, local_id));
  if (!path_exists(sealed)) return std::unexpected(OutboxError::entry_not_found());
  // Read without the lock, and the attempt also runs outside it. The merge below works on the
  // index reloaded under the lock.
  VELNARI_TRY(index, load_outbox(data_folder, server_id));
  auto it = entry_named(index, local_id);
  if (it == index.entries.end()) return std::unexpected(OutboxError::entry_not_found());
  OutboxEntry entry = *it;
  // A Sent entry is never resent; it is returned as the index then holds it.
  const bool attempted = entry.status != OutboxStatus::Sent;
  if (attempted) attempt_delivery(transport, sealed, max_file_bytes, entry, stop);
  // The index as it stands after the attempt, which may have taken long.
  auto saved = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& now) {
    auto held = entry_named(now, local_id);
    if (held == now.entries.end())
      now.entries.push_back(entry);
    else if (attempted)
      take_attempt(*held, entry);
    else
      entry = *held;
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  return entry;
}

// The change returns false when the entry is already Sent, so the file is rewritten only when an
// unsent entry is marked Failed. A missing entry gives EntryNotFound.
OutboxResult<OutboxEntry> note_unsent(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                      std::string_view server_id, std::string_view local_id, std::string_view why) {
  std::optional<OutboxEntry> noted;
  auto updated = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    auto it = entry_named(index, local_id);
    if (it == index.entries.end()) return false;
    const bool changes = it->status != OutboxStatus::Sent;
    if (changes) record_failure(*it, std::string(why));
    noted = *it;
    return changes;
  });
  if (!updated) return std::unexpected(updated.error());
  if (!noted) return std::unexpected(OutboxError::entry_not_found());
  return std::move(*noted);
}

// Only entries still at Distributed with a transport id are listed; Received, Undeliverable and
// untracked entries are left out.
OutboxResult<std::vector<std::string>> tracked_transport_ids(const fs::path& data_folder, std::string_view server_id) {
  VELNARI_TRY(index, load_outbox(data_folder, server_id));
  return select_distributed_entries(std::move(index.entries));
}

// Codes 0, 1 and 2 give Distributed, Received and Undeliverable; code 1, for example, is Received.
// Any code of 3 or more gives Unknown.
DeliveryState delivery_state_of_code(std::uint8_t code) {
  constexpr std::array<DeliveryState, 3> kByCode = {DeliveryState::Distributed, DeliveryState::Received,
                                                    DeliveryState::Undeliverable};
  return code < kByCode.size() ? kByCode[code] : DeliveryState::Unknown;
}

// Each report goes to the first entry with an equal transport id, and unmatched reports are
// ignored. A report that repeats the current state changes nothing. The index is written only when
// at least one state changed.
OutboxResult<std::uint32_t> apply_delivery_statuses(OutboxIndexLock& index_lock, const fs::path& data_folder,
                                                    std::string_view server_id,
                                                    std::span<const ReportedDelivery> reports) {
  std::uint32_t changed = 0;
  auto updated = update_outbox(index_lock, data_folder, server_id, [&](OutboxIndex& index) {
    for (const auto& report : reports) {
      auto it = std::find_if(index.entries.begin(), index.entries.end(), [&](const OutboxEntry& e) {
        return e.transport_id && *e.transport_id == report.transport_id;
      });
      if (it == index.entries.end()) continue;
      const DeliveryState state = delivery_state_of_code(report.state);
      if (it->delivery != state) {
        it->delivery = state;
        ++changed;
      }
    }
    return changed > 0;
  });
  if (!updated) return std::unexpected(updated.error());
  return changed;
}

std::unordered_map<std::string, DeliveryState> delivery_by_message_id(const fs::path& data_folder,
                                                                      std::string_view server_id) {
  // A load failure gives an empty map, not an error.
  auto index = load_outbox(data_folder, server_id);
  if (!index) return {};
  return delivery_by_message_id(index->entries);
}

// If two entries share a message id, the one later in the index wins.
std::unordered_map<std::string, DeliveryState> delivery_by_message_id(std::span<const OutboxEntry> entries) {
  std::unordered_map<std::string, DeliveryState> out;
  for (const auto& e : entries)
    if (!e.message_id.empty()) out[e.message_id] = e.delivery;
  return out;
}

OutboxResult<std::vector<OutboxEntry>> load_outbox_sorted(const fs::path& data_folder, std::string_view server_id) {
  VELNARI_TRY(index, load_outbox(data_folder, server_id));
  return newest_first(std::move(index.entries));
}

std::vector<OutboxEntry> newest_first(std::vector<OutboxEntry> entries) {
  // Stable, so entries with the same created_at keep their index order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const OutboxEntry& a, const OutboxEntry& b) { return a.created_at > b.created_at; });
  return entries;
}

// Settles the outbox left by a stopped run in three steps. It removes never-attempted entries
// whose sealed file is missing. It marks every remaining Pending entry Failed, with a text telling
// whether an attempt had begun. It then deletes ".enc" files that no entry names. Example: A is
// Pending, never attempted and has no file; B is Pending with a time; C is Sent. A goes, B fails,
// C stays, and the result is 2.
OutboxResult<std::uint32_t> fail_interrupted_sends(const fs::path& data_folder, std::string_view server_id) {
  VELNARI_TRY(folder, outbox_dir(data_folder, server_id));
  VELNARI_TRY(index, load_outbox(data_folder, server_id));
  std::uint32_t failed = 0;
  // Made, then stopped before its message was sealed: nothing to send, and the thread never showed it.
  failed += static_cast<std::uint32_t>(std::erase_if(index.entries, [&](const OutboxEntry& entry) {
    if (!waits_for_its_turn(entry)) return false;
    auto sealed = outbox_message_path(data_folder, server_id, entry.local_id);
    // An invalid local id yields no path, so its entry is kept here and marked Failed in the loop
    // below if still Pending.
    return sealed && !path_exists(*sealed);
  }));
  for (auto& entry : index.entries) {
    if (entry.status != OutboxStatus::Pending) continue;
    record_failure(entry, std::string(entry.last_attempt_at ? kInterruptedSendText : kStoppedBeforeSendText));
    ++failed;
  }
  // The index is written only when something changed, and before any file is deleted.
  if (failed > 0) {
    if (auto saved = save_outbox(data_folder, server_id, index); !saved) return std::unexpected(saved.error());
  }
  // A run stopped before its entry was recorded leaves a sealed file that no
  // entry names: the thread never showed it, and nothing will ever send it.
  std::unordered_set<std::string> named;
  for (const auto& entry : index.entries) named.insert(entry.local_id + ".enc");
  std::error_code ec;
  fs::directory_iterator files(folder, ec);
  // Iteration stops at the first error. Only regular files ending in ".enc" are removed, so
  // index.json stays.
  for (const fs::directory_iterator end; !ec && files != end; files.increment(ec)) {
    const std::string name = files->path().filename().string();
    std::error_code ignored;
    if (name.ends_with(".enc") && !named.contains(name) && files->is_regular_file(ignored))
      fs::remove(files->path(), ignored);
  }
  return failed;
}

// Moves each id out, which the by-value parameter allows.
std::vector<std::string> select_distributed_entries(std::vector<OutboxEntry> entries) {
  std::vector<std::string> out;
  for (auto& entry : entries)
    if (entry.delivery == DeliveryState::Distributed && entry.transport_id)
      out.push_back(std::move(*entry.transport_id));
  return out;
}

}  // namespace reraderavi
