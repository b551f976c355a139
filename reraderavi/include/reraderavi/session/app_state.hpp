#pragma once

// The one object through which every user action and background thread
// reaches the user's data: the data folder, the shared HTTPS clients and two
// locks. The operation lock is held for a whole session operation; the session
// lock guards SessionState and is held only while its fields are read or
// written, never during a request or a store operation. When both are needed,
// the operation lock comes first.

#include "reraderavi/session/errors.hpp"
#include "reraderavi/session/https_client_factory.hpp"
#include "reraderavi/session/operation_lock.hpp"
#include "reraderavi/session/session_state.hpp"
#include "reraderavi/store/outbox/outbox.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace reraderavi {

class AppState {
 public:
  // Builds the state only; new_app_state also cleans the server folders.
  explicit AppState(std::filesystem::path data_folder);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path data_dir;
  const std::shared_ptr<HttpsClientFactory> client_factory;
  OperationLock operation_lock;
  // Held around every change of an outbox index of this data folder, by the
  // operations and by the sends that record their entry outside them; only
  // for the index's reading and writing.
  OutboxIndexLock outbox_lock;
  // Held by whoever rewrites the encryption key's two files (creating,
  // importing or re-protecting the key) together with the unlock that
  // follows, so that content_key.enc and public_key_reference.pem always come
  // from one key, and by the administrator's folder import, which checks a
  // certificate against that key. Taken before the operation lock, never
  // while holding it.
  std::mutex key_files_lock;

  // Runs `f` on the session state under the session lock.
  template <class F>
  decltype(auto) with_session(F&& f) {
    std::lock_guard guard(session_lock_);
    return std::forward<F>(f)(session_);
  }

  // Answers the session state and leaves an empty one in its place, counted
  // as one more lock; the operations of the taken state are told to stop.
  SessionState take_session() {
    std::lock_guard guard(session_lock_);
    SessionState taken;
    std::swap(taken, session_);
    taken.stop.request_stop();
    ++locks_;
    return taken;
  }
  // How many times the session was emptied by a lock.
  std::uint64_t locks() {
    std::lock_guard guard(session_lock_);
    return locks_;
  }

 private:
  std::mutex session_lock_;
  SessionState session_;
  std::uint64_t locks_ = 0;
};

// Creates the data folder, removes what interrupted writes left, empties
// every server's staging folder, deletes its incoming folder (held files of an
// earlier run included) and marks the sends an earlier run left Pending as
// Failed; failures are ignored.
std::shared_ptr<AppState> new_app_state(const std::filesystem::path& data_folder);

// A copy of the application password, or AppLockLocked.
SessionResult<velnari_commun::SecretText> require_app_password(AppState& app);
// The unlocked encryption key, or ContentKeyLocked.
SessionResult<std::shared_ptr<const UnlockedKey>> require_content_key(AppState& app);
// A copy of the encryption key's password, or ContentKeyLocked.
SessionResult<velnari_commun::SecretText> require_content_key_password(AppState& app);
// Whether the encryption key is unlocked (its password is held).
bool content_key_unlocked(AppState& app);

std::optional<std::string> get_open_server(AppState& app);
std::optional<std::string> get_open_thread(AppState& app);
// Opens the server and closes any open thread.
void select_server(AppState& app, std::string_view server_id);
void select_thread(AppState& app, std::optional<std::string> thread_id);
// Stopped by the next lock. An operation takes it before it reads any secret:
// whatever it reads afterwards belongs to this session or a later one.
velnari_commun::StopToken session_stop_token(AppState& app);

// The max_file_bytes of the server's last information answer in this session.
std::optional<std::uint64_t> server_info_value(AppState& app, std::string_view server_id);

// The conversation store the session keeps for the server, made for `key`
// when it has none for that key. Under the operation lock only. A store made
// for a key the session no longer holds (locked meanwhile) is not kept.
std::shared_ptr<ConversationStore> session_conversations(AppState& app, std::string_view server_id,
                                                         const std::shared_ptr<const UnlockedKey>& key);

// The store the session keeps for the server and `key`, if any, without
// making one: outside the operation lock, only its published values may be read.
std::shared_ptr<const ConversationStore> kept_conversations(AppState& app, std::string_view server_id,
                                                            const std::shared_ptr<const UnlockedKey>& key);

// Empties the session at once and tells its running operation to stop; then
// waits for that operation to end and deletes the held files of every pending
// confirmation. Nothing is sent to any server.
void lock_session(AppState& app);

// The two halves of lock_session, for a caller that must not wait. The first
// empties the session at once (the passwords and the session's share of the
// key go with the answer); the second waits for the operation lock, so that
// no operation still reads a held file, and deletes the held files.
SessionState take_locked_session(AppState& app);
void delete_held_files(AppState& app, SessionState taken);

// The session's count of locks, taken when a person asks for an unlock: the
// unlock then keeps nothing if the session was locked in between (the person
// sees the lock screen by then), however late its worker starts.
struct LockCount {
  std::uint64_t locks = 0;
};
LockCount lock_count(AppState& app);
// Whether the session was locked since `asked`.
bool locked_since(AppState& app, LockCount asked);

}  // namespace reraderavi
