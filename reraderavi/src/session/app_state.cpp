/*
 * Builds the application state and provides small accessors that read or change the session
 * through app.with_session, holding the session lock only for a short lambda. On creation the data
 * folder is made, and leftovers of interrupted writes and server folders are cleared. Locking
 * takes the whole session out, drops its secrets and server sessions outside the lock, then
 * deletes held confirmation files under the operation lock. Conversation stores are cached per
 * server with the exact key object they were built from. A store is reused only while that same
 * object is the unlocked key.
 */
#include "reraderavi/session/app_state.hpp"

#include "reraderavi/store/leftovers.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "reraderavi/store/servers/server.hpp"

#include <system_error>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;

// Works only on server folders that have an incoming folder. For each one it resets the tmp
// folder, calls fail_interrupted_sends and ignores its result, then removes the incoming folder.
void clean_server_folders(const fs::path& data_folder) {
  std::error_code ec;
  fs::directory_iterator entries(data_folder / kServersFolder, ec);
  if (ec) return;
  // Errors come back through ec instead of being thrown. A listing error ends the pass silently at
  // the next check.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return;
    const std::string server_id = entries->path().filename().string();
    // Staged folders of an import wait for the unlock, which settles them.
    auto incoming = incoming_dir(data_folder, server_id);
    if (!incoming) continue;
    reset_tmp_dir(data_folder, server_id);
    (void)fail_interrupted_sends(data_folder, server_id);
    std::error_code ignored;
    fs::remove_all(*incoming, ignored);
  }
}

}  // namespace

std::shared_ptr<const reraderavi_protocole::client::ApiSession> TokenCache::get() const {
  std::lock_guard guard(lock_);
  return session_;
}

void TokenCache::set(std::shared_ptr<const reraderavi_protocole::client::ApiSession> session) {
  std::lock_guard guard(lock_);
  session_ = std::move(session);
}

ServerSession& SessionState::server_session(const std::string& server_id) { return server_sessions[server_id]; }

AppState::AppState(fs::path data_folder)
    : data_dir(std::move(data_folder)), client_factory(std::make_shared<HttpsClientFactory>()) {}

// The folder is created first so the cleanup steps have somewhere to look. Creation errors are
// ignored, and the later steps work with whatever exists.
std::shared_ptr<AppState> new_app_state(const fs::path& data_folder) {
  auto app = std::make_shared<AppState>(data_folder);
  std::error_code ignored;
  fs::create_directories(data_folder, ignored);
  remove_interrupted_writes(data_folder);
  clean_server_folders(data_folder);
  return app;
}

SessionResult<velnari_commun::SecretText> require_app_password(AppState& app) {
  auto copy = app.with_session([](SessionState& s) { return s.app_password; });
  if (!copy) return std::unexpected(SessionError::app_lock_locked());
  return std::move(*copy);
}

// A key is handed out only while its password is also held. An unlocked key without a password
// therefore still counts as locked.
SessionResult<std::shared_ptr<const UnlockedKey>> require_content_key(AppState& app) {
  auto key = app.with_session(
      [](SessionState& s) { return s.content_key_password ? s.unlocked_key : std::shared_ptr<const UnlockedKey>{}; });
  if (!key) return std::unexpected(SessionError::content_key_locked());
  return key;
}

SessionResult<velnari_commun::SecretText> require_content_key_password(AppState& app) {
  auto copy = app.with_session([](SessionState& s) { return s.content_key_password; });
  if (!copy) return std::unexpected(SessionError::content_key_locked());
  return std::move(*copy);
}

bool content_key_unlocked(AppState& app) {
  return app.with_session([](SessionState& s) { return s.content_key_password.has_value(); });
}

std::optional<std::string> get_open_server(AppState& app) {
  return app.with_session([](SessionState& s) { return s.open_server_id; });
}

std::optional<std::string> get_open_thread(AppState& app) {
  return app.with_session([](SessionState& s) { return s.open_thread_id; });
}

// Switching server always clears the open thread, so no thread of the previous server stays
// selected.
void select_server(AppState& app, std::string_view server_id) {
  app.with_session([&](SessionState& s) {
    s.open_server_id = std::string(server_id);
    s.open_thread_id.reset();
  });
}

void select_thread(AppState& app, std::optional<std::string> thread_id) {
  app.with_session([&](SessionState& s) { s.open_thread_id = std::move(thread_id); });
}

// Empty when the server has no session entry yet. An existing entry may also hold no size.
std::optional<std::uint64_t> server_info_value(AppState& app, std::string_view server_id) {
  return app.with_session([&](SessionState& s) -> std::optional<std::uint64_t> {
    auto found = s.server_sessions.find(std::string(server_id));
    if (found == s.server_sessions.end()) return std::nullopt;
    return found->second.max_file_bytes;
  });
}

std::shared_ptr<ConversationStore> session_conversations(AppState& app, std::string_view server_id,
                                                         const std::shared_ptr<const UnlockedKey>& key) {
  const std::string id(server_id);
  // A cached store is reused only if it was built with this very key object. Comparing shared_ptrs
  // compares objects, so a key unlocked again gets a new store.
  auto kept = app.with_session([&](SessionState& s) -> std::shared_ptr<ConversationStore> {
    auto found = s.server_sessions.find(id);
    if (found == s.server_sessions.end() || found->second.conversations_key != key) return nullptr;
    return found->second.conversations;
  });
  if (kept) return kept;
  // Made outside the session lock, which the interface thread takes.
  auto made = std::make_shared<ConversationStore>(app.data_dir, id, *key);
  // If the session was locked, or another key was unlocked meanwhile, the new store is still
  // returned to this caller but is not cached.
  app.with_session([&](SessionState& s) {
    if (s.unlocked_key != key) return;
    ServerSession& values = s.server_session(id);
    values.conversations = made;
    values.conversations_key = key;
  });
  return made;
}

// Unlike session_conversations, this never builds a store. It returns null when none is cached for
// this key.
std::shared_ptr<const ConversationStore> kept_conversations(AppState& app, std::string_view server_id,
                                                            const std::shared_ptr<const UnlockedKey>& key) {
  const std::string id(server_id);
  return app.with_session([&](SessionState& s) -> std::shared_ptr<const ConversationStore> {
    auto found = s.server_sessions.find(id);
    if (found == s.server_sessions.end() || found->second.conversations_key != key) return nullptr;
    return found->second.conversations;
  });
}

velnari_commun::StopToken session_stop_token(AppState& app) {
  return app.with_session([](SessionState& s) { return s.stop.get_token(); });
}

// Split in two so the session is taken quickly. Deleting files then waits for the operation lock.
void lock_session(AppState& app) { delete_held_files(app, take_locked_session(app)); }

// Pending confirmations stay in the returned state, so delete_held_files can remove their held
// files.
SessionState take_locked_session(AppState& app) {
  SessionState taken = app.take_session();
  // The secrets go now, outside the session lock; they wipe themselves on release.
  taken.app_password.reset();
  taken.content_key_password.reset();
  taken.unlocked_key.reset();
  taken.server_list.reset();
  taken.server_sessions.clear();
  return taken;
}

void delete_held_files(AppState& app, SessionState taken) {
  // Waits until no operation holds operation_lock before removing files. Failed removals are
  // ignored.
  std::lock_guard operation(app.operation_lock);
  for (const auto& confirmation : taken.pending_confirmations) {
    std::error_code ignored;
    std::filesystem::remove(confirmation.held.held_file, ignored);
  }
}

LockCount lock_count(AppState& app) { return LockCount{app.locks()}; }

// A count taken before some work is compared with the current one; any change reads as a lock
// since, e.g. 3 taken and 4 now gives true.
bool locked_since(AppState& app, LockCount asked) { return app.locks() != asked.locks; }

}  // namespace reraderavi
