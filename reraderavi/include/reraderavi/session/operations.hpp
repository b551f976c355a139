#pragma once

// The operations that user actions call, each from a worker thread: unlocking,
// server management, conversations, sending and retrying. Those marked
// "operation lock" hold it from their first step to their last.

#include "reraderavi/store/conversations/conversation_records.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/outbox/transport.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

// Unlocking and passwords (operation lock). A password is kept only once the
// store accepted it, replacing (and wiping) the previous one. Given the lock
// count taken when the person asked, a lock since then refuses the call
// before it reads or writes anything: AppLockLocked, or ContentKeyLocked for
// the key.
SessionResult<void> unlock_with_app_password(AppState& app, std::string_view password,
                                             std::optional<LockCount> asked = std::nullopt);
SessionResult<void> define_app_password(AppState& app, std::string_view password, std::string_view confirmation,
                                        std::optional<LockCount> asked = std::nullopt);
// Seals app_lock.enc and servers.enc again under the new password, in one step.
// Succeeds once that step is done, even when a lock since then keeps the new
// password out of the session.
SessionResult<void> reencrypt_app_lock(AppState& app, std::string_view current_password, std::string_view new_password,
                                       std::string_view confirmation, std::optional<LockCount> asked = std::nullopt);
// Needs no application password. A wrong password keeps any key unlocked before.
SessionResult<void> unlock_content_key(AppState& app, std::string_view key_password,
                                       std::optional<LockCount> asked = std::nullopt);

// Servers. The list is read again only when servers.enc changed since the
// session last read it, so repeated calls cost no key derivation.
SessionResult<std::vector<Server>> list_servers(AppState& app);
// Takes no lock of its own; runs under its caller's.
SessionResult<Server> find_server(AppState& app, std::string_view server_id);

// What an operation on one server's transport holds from its first step to its
// last; the lock is released last.
struct ServerOperation {
  std::unique_lock<OperationLock> lock;    // the operation lock
  std::shared_ptr<const UnlockedKey> key;  // only when the operation needs it
  Server server;
  // From the server's last information answer, read once for the operation.
  std::optional<std::uint64_t> max_file_bytes;
  // Bounded by kMaxSyncDuration from the moment the lock was taken: a request
  // cut by the bound, or one that would begin past it, fails as TimeLimit.
  std::unique_ptr<MessageTransport> transport;
};

enum class NeedsKey : bool { No, Yes };

// The clock of a server operation's bound; tests give one of their own.
using OperationClock = velnari_commun::Deadline::Now;
inline std::chrono::steady_clock::time_point steady_clock_now() { return std::chrono::steady_clock::now(); }

// Takes the operation lock, then checks the key (when needed), finds the server
// and opens its transport, stopping at the first failure. The operation is
// under the synchronisation's bound, kMaxSyncDuration, read on `now`.
SessionResult<ServerOperation> begin_server_operation(AppState& app, std::string_view server_id, NeedsKey needs_key,
                                                      const OperationClock& now = steady_clock_now);
// The same with the operation lock already taken; it is let go on a failure.
SessionResult<ServerOperation> begin_held_operation(AppState& app, std::unique_lock<OperationLock> lock,
                                                    std::string_view server_id, NeedsKey needs_key,
                                                    const OperationClock& now = steady_clock_now);
// Waits for a running rewrite of the key files (key_files_lock), then takes the operation lock.
SessionResult<Server> import_server_folder(AppState& app, const std::filesystem::path& folder);
// Forgets the server's information values and bearer session.
SessionResult<Server> apply_server_info(AppState& app, std::string_view server_id,
                                        std::span<const std::uint8_t> document);
// Also drops the server's pending confirmations and closes it if it was open.
SessionResult<void> discard_server(AppState& app, std::string_view server_id);
SessionResult<void> relabel_server(AppState& app, std::string_view server_id, std::string_view label);

// Conversations; they need the unlocked key.
SessionResult<std::vector<ThreadSummary>> list_server_threads(AppState& app, std::string_view server_id);

struct ThreadMessage {
  StoredMessage message;
  // The delivery of the outbox entry that sent it; none for a received message.
  std::optional<DeliveryState> delivery;
  bool operator==(const ThreadMessage&) const = default;
};
// Oldest first; clears the thread's unread flag (operation lock). A message
// of the user's that its outbox lists but the thread lacks (sealed, then
// overtaken by a lock) is put back in the thread first.
SessionResult<std::vector<ThreadMessage>> load_thread_messages(AppState& app, std::string_view server_id,
                                                               std::string_view thread_id);

// What the thread page shows of a thread: its messages and the server's outbox.
struct ThreadView {
  SessionResult<std::vector<ThreadMessage>> messages;
  // Newest first; empty when the outbox cannot be read.
  std::vector<OutboxEntry> outbox;
};
// Under the operation lock, as a person's operation.
ThreadView read_thread_view(AppState& app, std::string_view server_id, std::string_view thread_id);
// Under the caller's operation lock.
ThreadView thread_view_held(AppState& app, std::string_view server_id, std::string_view thread_id);

// Asks a send or a retry for the thread as it leaves it, read before the
// operation lock goes to anything else (a waiting background
// synchronisation): what the person sees next comes first.
struct ThreadViewAfter {
  std::string thread_id;
  std::optional<ThreadView> view;  // absent when the operation did not begin
};
SessionResult<std::string> open_contact_thread(AppState& app, std::string_view server_id,
                                               std::string_view contact_file_name);

// A failed delivery is no failure: the entry comes back Failed with its text.
// The outcome also tells a message that left a stale certificate out. Both
// are bounded as begin_server_operation says.
//
// The message is sealed into the outbox as soon as the send is asked, before
// the wait for the operation lock. When the session is locked while it waits
// (or as it begins), its text is wiped and the message is listed Failed with
// kLockedBeforeSendText: it goes into its thread at the next load with the key.
SessionResult<SendOutcome> send_thread_message(AppState& app, std::string_view server_id, std::string_view thread_id,
                                               std::string_view text, const OperationClock& now = steady_clock_now,
                                               ThreadViewAfter* after = nullptr);
// The two halves of send_thread_message, for a caller that lets its own copy
// of the text go once the message is sealed: the first seals it at once, the
// second waits for the operation lock and sends it, or lists it as the lock
// left it.
//
// What a send holds from the moment the person asks for it: the session's stop
// token and its key, taken then (on the interface thread, briefly under the
// session lock), so that a lock that comes before the worker seals the
// message still finds it sealed and listed. ContentKeyLocked without a key.
struct SendAsked {
  velnari_commun::StopToken stop;
  std::shared_ptr<const UnlockedKey> key;
};
SessionResult<SendAsked> ask_send(AppState& app);
struct PreparedThreadSend {
  velnari_commun::StopToken stop;  // the session's when the send was asked
  std::string server_id;
  PreparedSend prepared;
};
// The server is checked first, as every server operation does, unless the
// session was locked since the send was asked: the message is sealed then all
// the same. `asked`, and its share of the key, go with the call.
SessionResult<PreparedThreadSend> prepare_thread_message(AppState& app, SendAsked asked, std::string_view server_id,
                                                         std::string_view thread_id, std::string_view text);
SessionResult<SendOutcome> finish_thread_message(AppState& app, PreparedThreadSend send,
                                                 const OperationClock& now = steady_clock_now,
                                                 ThreadViewAfter* after = nullptr);
// The retry of a message sealed without the certificate it was due tells it
// as the send did, when the session's key is unlocked. A retry overtaken by a
// lock leaves its entry Failed, with kLockedBeforeSendText.
// `asked`: the session's stop token when the person asked (by default, when
// the call begins).
SessionResult<SendOutcome> retry_failed_send(AppState& app, std::string_view server_id, std::string_view local_id,
                                             const OperationClock& now = steady_clock_now,
                                             ThreadViewAfter* after = nullptr,
                                             std::optional<velnari_commun::StopToken> asked = std::nullopt);

}  // namespace reraderavi
