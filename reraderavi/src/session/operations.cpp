#include "reraderavi/session/operations.hpp"

#include "store/file_stamp.hpp"
#include "reraderavi/store/servers/admin_import.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/session/connections.hpp"
#include "reraderavi/session/sync.hpp"
#include "velnari_commun/try.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <unordered_set>

namespace reraderavi {

struct ServerListSnapshot {
  detail::FileStamp stamp;
  velnari_commun::SecretText password;
  std::vector<Server> servers;
};

namespace {

using velnari_commun::SecretText;

// Stores the new application password; the server list read under the old one
// is dropped. A lock since the operation began keeps it out of the session.
SessionResult<void> keep_app_password(AppState& app, std::string_view password, const velnari_commun::StopToken& stop) {
  const bool kept = app.with_session([&](SessionState& s) {
    if (stop.stop_requested()) return false;
    s.app_password = SecretText(password);
    s.server_list.reset();
    return true;
  });
  if (!kept) return std::unexpected(SessionError::app_lock_locked());
  return {};
}

// A server operation's transport under its bound. The transport's own
// requests end by the deadline; one cut by it fails as Unreachable, like one
// the bound kept from beginning, and is told as the bound's doing.
class BoundedTransport final : public MessageTransport {
 public:
  BoundedTransport(std::unique_ptr<MessageTransport> inner, velnari_commun::Deadline deadline)
      : inner_(std::move(inner)), deadline_(std::move(deadline)) {
    inner_->limit_requests_to(deadline_);
  }

  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                             const rsa_core::Fingerprint& recipient) override {
    return bounded([&] { return inner_->submit_message(file_bytes, recipient); });
  }
  bool addresses_by_fingerprint() const override { return inner_->addresses_by_fingerprint(); }
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override {
    return bounded([&] { return inner_->list_waiting_messages(); });
  }
  TransportResult<WaitingListing> list_for_sync(const std::unordered_set<std::string>& kept_aside,
                                                const ListingBounds& bounds) override {
    return bounded([&] { return inner_->list_for_sync(kept_aside, bounds); });
  }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) override {
    return bounded([&] { return inner_->fetch_message(message); });
  }
  TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) override {
    return bounded([&] { return inner_->acknowledge_message(message, refuse); });
  }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> transport_ids) override {
    return bounded([&] { return inner_->query_delivery_states(transport_ids); });
  }
  void limit_requests_to(const velnari_commun::Deadline& deadline) override { inner_->limit_requests_to(deadline); }

 private:
  template <class Call>
  auto bounded(Call&& call) -> decltype(call()) {
    using Kind = MessageTransportError::Kind;
    if (deadline_.passed()) return std::unexpected(MessageTransportError::of(Kind::TimeLimit));
    auto result = call();
    if (!result && result.error().kind == Kind::Unreachable && deadline_.passed())
      return std::unexpected(MessageTransportError::of(Kind::TimeLimit));
    return result;
  }

  std::unique_ptr<MessageTransport> inner_;
  velnari_commun::Deadline deadline_;
};

// Whether the message a retry tried had left out the certificate it was due,
// delivered or not; told only when the session's key reads its thread.
bool retry_left_certificate_out(AppState& app, std::string_view server_id, const OutboxEntry& entry) {
  auto key = require_content_key(app);
  if (!key) return false;
  return left_certificate_out(*session_conversations(app, server_id, *key), entry.thread_id, entry.message_id)
      .value_or(false);
}

// A send the lock overtook before it could begin: its message, sealed, is
// listed as failed with why at once, whatever operation still runs, and goes
// into its thread once the key reads it again; nothing of it stays in the
// clear meanwhile.
SessionResult<SendOutcome> record_locked_out_send(AppState& app, std::string_view server_id, PreparedSend& prepared) {
  forget_prepared_content(prepared);
  auto entry = record_unsent(app.outbox_lock, app.data_dir, server_id, prepared, kLockedBeforeSendText);
  if (!entry) return std::unexpected(SessionError::outbox(entry.error()));
  return std::move(*entry);
}

// A retry the lock overtook: its entry stays failed, and says why.
SessionResult<SendOutcome> note_locked_out_retry(AppState& app, std::string_view server_id, std::string_view local_id) {
  auto entry = note_unsent(app.outbox_lock, app.data_dir, server_id, local_id, kLockedBeforeSendText);
  if (!entry) return std::unexpected(SessionError::outbox(entry.error()));
  return SendOutcome{std::move(*entry), false};
}

// What the message is sealed by: what the session's store of the server last
// read or wrote of the thread, while its file is unchanged since (the store
// is otherwise its operation's, and a send seals before it waits for its
// turn); read from the files with a store of its own otherwise.
MessageResult<ThreadSealing> sealing_of(AppState& app, std::string_view server_id,
                                        const std::shared_ptr<const UnlockedKey>& key, std::string_view thread_id) {
  if (auto kept = kept_conversations(app, server_id, key))
    if (auto published = kept->published_sealing(thread_id)) return std::move(*published);
  ConversationStore own(app.data_dir, std::string(server_id), *key);
  return own.thread_sealing(thread_id);
}

// The thread's messages with the delivery of each, the outbox as just read:
// a message of the user's that it lists but the thread lacks (sealed, then
// overtaken by a lock) is read back from its file first. A failure to put one
// back hides nothing the thread holds: the thread is read anyway.
SessionResult<std::vector<ThreadMessage>> messages_with_outbox(AppState& app, std::string_view server_id,
                                                               std::string_view thread_id,
                                                               std::span<const OutboxEntry> outbox) {
  VELNARI_TRY(key, require_content_key(app));
  ConversationStore& store = *session_conversations(app, server_id, key);
  (void)record_unrecorded_sent_messages(store, thread_id, outbox);
  auto messages = open_thread_messages(store, thread_id);
  if (!messages) return std::unexpected(SessionError::messages(messages.error()));
  const auto deliveries = delivery_by_message_id(outbox);
  std::vector<ThreadMessage> result;
  result.reserve(messages->size());
  for (auto& message : *messages) {
    std::optional<DeliveryState> delivery;
    if (auto found = deliveries.find(message.message_id); found != deliveries.end()) delivery = found->second;
    result.push_back(ThreadMessage{std::move(message), delivery});
  }
  return result;
}

}  // namespace

SessionResult<void> unlock_with_app_password(AppState& app, std::string_view password, std::optional<LockCount> asked) {
  // A lock while this waits ends the wait: nothing is done behind it.
  const velnari_commun::StopToken stop = session_stop_token(app);
  if (!app.operation_lock.lock_unless_stopped(stop)) return std::unexpected(SessionError::app_lock_locked());
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  if (asked && locked_since(app, *asked)) return std::unexpected(SessionError::app_lock_locked());
  if (auto unlocked = unlock_app_lock(app.data_dir, password); !unlocked)
    return std::unexpected(SessionError::app_lock(unlocked.error()));
  // The first moment the list can be read since the start.
  settle_interrupted_imports(app.data_dir, password);
  return keep_app_password(app, password, stop);
}

SessionResult<void> define_app_password(AppState& app, std::string_view password, std::string_view confirmation,
                                        std::optional<LockCount> asked) {
  // A lock while this waits ends the wait: nothing is done behind it.
  const velnari_commun::StopToken stop = session_stop_token(app);
  if (!app.operation_lock.lock_unless_stopped(stop)) return std::unexpected(SessionError::app_lock_locked());
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  if (asked && locked_since(app, *asked)) return std::unexpected(SessionError::app_lock_locked());
  if (auto set = set_app_password(app.data_dir, password, confirmation); !set)
    return std::unexpected(SessionError::app_lock(set.error()));
  return keep_app_password(app, password, stop);
}

SessionResult<void> reencrypt_app_lock(AppState& app, std::string_view current_password, std::string_view new_password,
                                       std::string_view confirmation, std::optional<LockCount> asked) {
  // A lock while this waits ends the wait: nothing is done behind it.
  const velnari_commun::StopToken stop = session_stop_token(app);
  if (!app.operation_lock.lock_unless_stopped(stop)) return std::unexpected(SessionError::app_lock_locked());
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  if (asked && locked_since(app, *asked)) return std::unexpected(SessionError::app_lock_locked());
  if (auto changed = change_app_password(app.data_dir, current_password, new_password, confirmation); !changed)
    return std::unexpected(SessionError::app_lock(changed.error()));
  // The new password is on disk: a lock since the check keeps it out of the
  // session, but the change itself succeeded, and the caller must say so.
  (void)keep_app_password(app, new_password, stop);
  return {};
}

SessionResult<void> unlock_content_key(AppState& app, std::string_view key_password, std::optional<LockCount> asked) {
  // A lock while this waits ends the wait: nothing is done behind it.
  const velnari_commun::StopToken stop = session_stop_token(app);
  if (!app.operation_lock.lock_unless_stopped(stop)) return std::unexpected(SessionError::content_key_locked());
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  if (asked && locked_since(app, *asked)) return std::unexpected(SessionError::content_key_locked());
  auto key = UnlockedKey::unlock(app.data_dir, key_password);
  if (!key) return std::unexpected(SessionError::content_key(key.error()));
  auto shared = std::make_shared<const UnlockedKey>(std::move(*key));
  const bool kept = app.with_session([&](SessionState& s) {
    if (stop.stop_requested()) return false;
    s.content_key_password = SecretText(key_password);
    s.unlocked_key = std::move(shared);
    return true;
  });
  if (!kept) return std::unexpected(SessionError::content_key_locked());
  return {};
}

SessionResult<std::vector<Server>> list_servers(AppState& app) {
  VELNARI_TRY(password, require_app_password(app));
  // The stamp is taken before the file is read: a file replaced in between
  // leaves a snapshot that never matches again.
  const auto stamp = detail::stamp_of(app.data_dir / kServersFileName);
  auto snapshot = app.with_session([](SessionState& s) { return s.server_list; });
  if (stamp && snapshot && snapshot->stamp == *stamp && snapshot->password == password) return snapshot->servers;

  auto loaded = load_servers(app.data_dir, password.view());
  if (!loaded) return std::unexpected(SessionError::servers(loaded.error()));
  if (stamp) {
    auto fresh = std::make_shared<const ServerListSnapshot>(ServerListSnapshot{*stamp, password, loaded->servers});
    app.with_session([&](SessionState& s) {
      if (s.app_password && *s.app_password == password) s.server_list = std::move(fresh);
    });
  }
  return std::move(loaded->servers);
}

SessionResult<Server> find_server(AppState& app, std::string_view server_id) {
  VELNARI_TRY(servers, list_servers(app));
  auto found = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.server_id == server_id; });
  if (found == servers.end()) return std::unexpected(SessionError::server_not_found());
  return std::move(*found);
}

SessionResult<ServerOperation> begin_server_operation(AppState& app, std::string_view server_id, NeedsKey needs_key,
                                                      const OperationClock& now) {
  return begin_held_operation(app, std::unique_lock(app.operation_lock), server_id, needs_key, now);
}

SessionResult<ServerOperation> begin_held_operation(AppState& app, std::unique_lock<OperationLock> lock,
                                                    std::string_view server_id, NeedsKey needs_key,
                                                    const OperationClock& now) {
  // From the moment the lock is held: that is what the bound keeps short.
  velnari_commun::Deadline deadline(now() + kMaxSyncDuration, now);
  std::shared_ptr<const UnlockedKey> key;
  if (needs_key == NeedsKey::Yes) {
    VELNARI_TRY(unlocked, require_content_key(app));
    key = std::move(unlocked);
  }
  VELNARI_TRY(server, find_server(app, server_id));
  const auto max_file_bytes = server_info_value(app, server_id);
  VELNARI_TRY(transport, open_transport(app, server, max_file_bytes));
  return ServerOperation{std::move(lock), std::move(key), std::move(server), max_file_bytes,
                         std::make_unique<BoundedTransport>(std::move(transport), std::move(deadline))};
}

SessionResult<Server> import_server_folder(AppState& app, const std::filesystem::path& folder) {
  // The organisation certificate is checked against the user's key: a key
  // creation or import holds the key files' lock until the unlock that
  // follows it, so waiting for it here checks against the key it leaves.
  std::lock_guard key_files(app.key_files_lock);
  std::lock_guard operation(app.operation_lock);
  VELNARI_TRY(password, require_app_password(app));
  auto imported = import_admin_folder(app.data_dir, password.view(), folder);
  if (!imported) return std::unexpected(SessionError::servers(imported.error()));
  return std::move(*imported);
}

SessionResult<Server> apply_server_info(AppState& app, std::string_view server_id,
                                        std::span<const std::uint8_t> document) {
  std::lock_guard operation(app.operation_lock);
  VELNARI_TRY(password, require_app_password(app));
  auto updated = import_server_info(app.data_dir, password.view(), server_id, document);
  if (!updated) return std::unexpected(SessionError::servers(updated.error()));
  app.with_session([&](SessionState& s) { s.server_sessions.erase(std::string(server_id)); });
  return std::move(*updated);
}

SessionResult<void> discard_server(AppState& app, std::string_view server_id) {
  std::lock_guard operation(app.operation_lock);
  VELNARI_TRY(password, require_app_password(app));
  if (auto removed = remove_server(app.data_dir, password.view(), server_id); !removed)
    return std::unexpected(SessionError::servers(removed.error()));
  app.with_session([&](SessionState& s) {
    s.server_sessions.erase(std::string(server_id));
    // Their held files went with the server's folder.
    std::erase_if(s.pending_confirmations, [&](const PendingConfirmation& c) { return c.server_id == server_id; });
    if (s.open_server_id && *s.open_server_id == server_id) {
      s.open_server_id.reset();
      s.open_thread_id.reset();
    }
  });
  return {};
}

SessionResult<void> relabel_server(AppState& app, std::string_view server_id, std::string_view label) {
  if (!app.operation_lock.lock_unless_stopped(session_stop_token(app)))
    return std::unexpected(SessionError::app_lock_locked());
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  VELNARI_TRY(password, require_app_password(app));
  if (auto renamed = rename_server(app.data_dir, password.view(), server_id, label); !renamed)
    return std::unexpected(SessionError::servers(renamed.error()));
  return {};
}

SessionResult<std::vector<ThreadSummary>> list_server_threads(AppState& app, std::string_view server_id) {
  VELNARI_TRY(key, require_content_key(app));
  auto threads = list_threads(app.data_dir, server_id, *key);
  if (!threads) return std::unexpected(SessionError::messages(threads.error()));
  return std::move(*threads);
}

SessionResult<std::vector<ThreadMessage>> load_thread_messages(AppState& app, std::string_view server_id,
                                                               std::string_view thread_id) {
  std::lock_guard operation(app.operation_lock);
  // An unreadable outbox gives no delivery and puts nothing back.
  auto outbox = load_outbox(app.data_dir, server_id);
  if (!outbox) return messages_with_outbox(app, server_id, thread_id, {});
  return messages_with_outbox(app, server_id, thread_id, outbox->entries);
}

ThreadView thread_view_held(AppState& app, std::string_view server_id, std::string_view thread_id) {
  // Read once for the messages' deliveries and for the failed sends.
  auto outbox = load_outbox(app.data_dir, server_id);
  std::vector<OutboxEntry> entries = outbox ? std::move(outbox->entries) : std::vector<OutboxEntry>{};
  ThreadView view{messages_with_outbox(app, server_id, thread_id, entries), {}};
  view.outbox = newest_first(std::move(entries));
  return view;
}

ThreadView read_thread_view(AppState& app, std::string_view server_id, std::string_view thread_id) {
  std::lock_guard operation(app.operation_lock);
  return thread_view_held(app, server_id, thread_id);
}

SessionResult<std::string> open_contact_thread(AppState& app, std::string_view server_id,
                                               std::string_view contact_file_name) {
  std::lock_guard operation(app.operation_lock);
  VELNARI_TRY(key, require_content_key(app));
  auto thread = start_conversation(*session_conversations(app, server_id, key), contact_file_name);
  if (!thread) return std::unexpected(SessionError::messages(thread.error()));
  return std::move(*thread);
}

SessionResult<SendOutcome> send_thread_message(AppState& app, std::string_view server_id, std::string_view thread_id,
                                               std::string_view text, const OperationClock& now,
                                               ThreadViewAfter* after) {
  VELNARI_TRY(asked, ask_send(app));
  VELNARI_TRY(prepared, prepare_thread_message(app, std::move(asked), server_id, thread_id, text));
  return finish_thread_message(app, std::move(prepared), now, after);
}

SessionResult<SendAsked> ask_send(AppState& app) {
  // Whatever is read from here on belongs to this session; its lock stops the wait that comes later.
  velnari_commun::StopToken stop = session_stop_token(app);
  VELNARI_TRY(key, require_content_key(app));
  return SendAsked{std::move(stop), std::move(key)};
}

SessionResult<PreparedThreadSend> prepare_thread_message(AppState& app, SendAsked asked, std::string_view server_id,
                                                         std::string_view thread_id, std::string_view text) {
  // The server first, as every server operation checks it. Once locked, the
  // list cannot be read: the message is kept all the same, listed as failed.
  if (!asked.stop.stop_requested()) {
    auto server = find_server(app, server_id);
    if (!server && !asked.stop.stop_requested()) return std::unexpected(server.error());
  }
  if (!velnari_commun::has_non_white_space(text))
    return std::unexpected(
        SessionError::outbox(OutboxError::from_message(MessageError::of(MessageError::Kind::EmptyMessage))));
  auto sealing = sealing_of(app, server_id, asked.key, thread_id);
  if (!sealing) return std::unexpected(SessionError::outbox(OutboxError::from_message(sealing.error())));
  auto prepared = prepare_send(app.outbox_lock, app.data_dir, server_id, *asked.key, thread_id, *sealing, text);
  if (!prepared) return std::unexpected(SessionError::outbox(prepared.error()));
  return PreparedThreadSend{std::move(asked.stop), std::string(server_id), std::move(*prepared)};
}

SessionResult<SendOutcome> finish_thread_message(AppState& app, PreparedThreadSend send, const OperationClock& now,
                                                 ThreadViewAfter* after) {
  const std::string& server_id = send.server_id;
  PreparedSend& prepared = send.prepared;
  if (!app.operation_lock.lock_unless_stopped(send.stop)) return record_locked_out_send(app, server_id, prepared);
  auto operation =
      begin_held_operation(app, std::unique_lock(app.operation_lock, std::adopt_lock), server_id, NeedsKey::Yes, now);
  if (!operation) {
    // Locked just as the operation began: the message is kept, as if it had waited.
    if (send.stop.stop_requested()) return record_locked_out_send(app, server_id, prepared);
    discard_prepared(app.outbox_lock, app.data_dir, server_id, prepared);
    return std::unexpected(operation.error());
  }
  auto store = session_conversations(app, server_id, operation->key);
  auto entry = send_prepared(app.outbox_lock, std::move(prepared), std::move(store), *operation->transport,
                             operation->max_file_bytes, send.stop);
  // What the thread shows next is read before the lock goes to anyone else.
  if (after) after->view = thread_view_held(app, server_id, after->thread_id);
  if (!entry) return std::unexpected(SessionError::outbox(entry.error()));
  return std::move(*entry);
}

SessionResult<SendOutcome> retry_failed_send(AppState& app, std::string_view server_id, std::string_view local_id,
                                             const OperationClock& now, ThreadViewAfter* after,
                                             std::optional<velnari_commun::StopToken> asked) {
  const velnari_commun::StopToken stop = asked ? std::move(*asked) : session_stop_token(app);
  if (!app.operation_lock.lock_unless_stopped(stop)) return note_locked_out_retry(app, server_id, local_id);
  auto operation =
      begin_held_operation(app, std::unique_lock(app.operation_lock, std::adopt_lock), server_id, NeedsKey::No, now);
  if (!operation) {
    if (stop.stop_requested()) return note_locked_out_retry(app, server_id, local_id);
    return std::unexpected(operation.error());
  }
  auto entry = retry_outbox_entry(app.outbox_lock, app.data_dir, server_id, local_id, *operation->transport,
                                  operation->max_file_bytes, stop);
  std::optional<SendOutcome> outcome;
  if (entry) outcome = SendOutcome{*entry, retry_left_certificate_out(app, server_id, *entry)};
  if (after) after->view = thread_view_held(app, server_id, after->thread_id);
  if (!entry) return std::unexpected(SessionError::outbox(entry.error()));
  return std::move(*outcome);
}

}  // namespace reraderavi
