#pragma once

// Turning a server record into a working transport. The connection's reading,
// writing and description live with the server list (server.hpp).

#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/https_transport.hpp"
#include "reraderavi/store/outbox/transport.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace reraderavi {

// A shared folder gives a LocalFolderTransport, HTTPS what prepare_connection
// gives. Either way the server's user identifier must be a UUID text.
SessionResult<std::unique_ptr<MessageTransport>> open_transport(AppState& app, const Server& server);

// The HTTPS transport of a server: its client from the factory, the unlocked
// key, the server's token cache and status batch size. A shared-folder server
// fails with Transport(FileNotFound), a locked key with ContentKeyLocked.
SessionResult<std::unique_ptr<HttpsTransport>> prepare_connection(AppState& app, const Server& server);

// What an operation on one server's transport holds from its first step to its
// last; the lock is released last.
struct ServerOperation {
  std::unique_lock<std::mutex> lock;       // the operation lock
  std::shared_ptr<const UnlockedKey> key;  // only when the operation needs it
  Server server;
  std::unique_ptr<MessageTransport> transport;
};

enum class NeedsKey : bool { No, Yes };

// Takes the operation lock, then checks the key (when needed), finds the server
// and opens its transport, stopping at the first failure.
SessionResult<ServerOperation> begin_server_operation(AppState& app, std::string_view server_id, NeedsKey needs_key);

}  // namespace reraderavi
