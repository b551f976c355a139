#pragma once

// What an unlocked session knows, in memory only: the passwords, the unlocked
// key, the open server and thread, the messages held for the user's decision
// and a few values per server.

#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/outbox/transport.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "reraderavi_protocole/client/api.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include "velnari_commun/stop.hpp"
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace reraderavi {

// The bearer session of one server, shared by every HTTPS transport of it.
// Requests share the session rather than copy its token; the lock is held only
// to take or replace it, never during a request.
class TokenCache {
 public:
  std::shared_ptr<const reraderavi_protocole::client::ApiSession> get() const;
  void set(std::shared_ptr<const reraderavi_protocole::client::ApiSession> session);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const reraderavi_protocole::client::ApiSession> session_;
};

// Why a listed message was left on the server without being kept.
enum class SetAside : std::uint8_t {
  TooLarge,     // beyond the largest message file the client downloads
  TooManyHeld,  // from an unknown sender while the pending confirmations were full
  // Refused, which a shared folder leaves where it is: not read and decrypted
  // again in this session.
  Refused,
  // A shared folder's file this program may not read, or no longer a regular
  // file: not tried again in this session.
  Unreadable,
};

struct ServerSession {
  // From the server's last /v1/info answer; absent until one was received.
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<std::uint32_t> status_batch_max;
  std::shared_ptr<TokenCache> token_cache = std::make_shared<TokenCache>();
  // Messages left on the server that the synchronisations do not download
  // again, by waiting_message_key; a held message is known by its pending
  // confirmation instead.
  std::unordered_map<std::string, SetAside> set_aside;
  // Counted up at each change of the server's directory, which voids the
  // refusals decided before it (forget_refused_files).
  std::uint64_t directory_changes = 0;
  // This server's conversation store, kept from one operation to the next so
  // that a send or a synchronisation does not read the threads and
  // metadata.enc again (it still reads a file that changed on disk). Made
  // for `conversations_key`; used under the operation lock only.
  std::shared_ptr<ConversationStore> conversations;
  std::shared_ptr<const UnlockedKey> conversations_key;
};

// A verified message from a sender not yet in the directory, held with its
// downloaded file, unacknowledged, until the user decides.
struct PendingConfirmation {
  WaitingMessage item;
  std::string server_id;
  HeldMessage held;
};

// The server list as last read, with the stamp of servers.enc it was read from.
struct ServerListSnapshot;

// Where the next home summary begins: after the server the last one began
// with, at the first one it did not finish (not begun, or cut by its bound).
struct SummaryProgress {
  // The servers in the order the last summary took them, the one it began with first.
  std::vector<std::string> order;
  std::unordered_set<std::string> unfinished;
};

struct SessionState {
  // In the order the synchronisations produced them, all servers mixed.
  std::vector<PendingConfirmation> pending_confirmations;
  std::optional<velnari_commun::SecretText> app_password;
  // The encryption key counts as unlocked exactly while this is present.
  std::optional<velnari_commun::SecretText> content_key_password;
  std::optional<std::string> open_server_id;
  std::optional<std::string> open_thread_id;
  std::unordered_map<std::string, ServerSession> server_sessions;
  std::shared_ptr<const UnlockedKey> unlocked_key;
  // Read under app_password; dropped whenever that password changes.
  std::shared_ptr<const ServerListSnapshot> server_list;
  SummaryProgress last_summary;
  // Stopped when a lock takes this state away: the operations that began in
  // it, and their requests, end instead of running on for nobody.
  velnari_commun::StopSource stop;

  // The server's values, created when missing.
  ServerSession& server_session(const std::string& server_id);
};

}  // namespace reraderavi
