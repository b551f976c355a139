#pragma once

// Turning a server record into a working transport. The connection's reading,
// writing and description live with the server list (server.hpp).

#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/https_transport.hpp"
#include "reraderavi/store/outbox/transport.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace reraderavi {

// A shared folder gives a LocalFolderTransport, HTTPS what prepare_connection
// gives. Either way the server's user identifier must be a UUID text. The
// first forms read the server's max_file_bytes from the session; the others
// take the value their operation read.
SessionResult<std::unique_ptr<MessageTransport>> open_transport(AppState& app, const Server& server);
SessionResult<std::unique_ptr<MessageTransport>> open_transport(AppState& app, const Server& server,
                                                                std::optional<std::uint64_t> max_file_bytes);

// The HTTPS transport of a server: its client from the factory, the unlocked
// key, the server's token cache and status batch size. A shared-folder server
// fails with Transport(FileNotFound), a locked key with ContentKeyLocked.
SessionResult<std::unique_ptr<HttpsTransport>> prepare_connection(AppState& app, const Server& server);
SessionResult<std::unique_ptr<HttpsTransport>> prepare_connection(AppState& app, const Server& server,
                                                                  std::optional<std::uint64_t> max_file_bytes);

}  // namespace reraderavi
