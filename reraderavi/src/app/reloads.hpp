#pragma once

// The list reloads that several callbacks and result closures start. Each
// starts its worker and returns at once; it sets no busy flag and does not
// change the page.

#include "app/worker.hpp"
#include "reraderavi/session/app_state.hpp"

#include <functional>
#include <memory>
#include <string>

namespace reraderavi::app {

// The server list and whether the encryption key is unlocked (read under the
// session lock after the list). The result sets content_key_unlocked in every
// case; then either replaces servers_model, in list order, or writes the
// error's text into servers_status and keeps the rows.
void reload_servers(const InterfaceLink& link, std::shared_ptr<AppState> app);
using ReloadServers = std::function<void(const InterfaceLink&, std::shared_ptr<AppState>)>;

// The threads and pending confirmations of a server, started by the
// conversation handlers' reload. Empty while they are not registered: the
// callers then reload nothing.
using ReloadConversations = std::function<void(const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id)>;

}  // namespace reraderavi::app
