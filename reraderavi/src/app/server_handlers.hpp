#pragma once

// The callbacks of the servers page, the server detail page and the home
// page's synchronise button: choosing the administrator's folder and adding
// the server from it, opening a server, renaming and deleting it, replacing
// its connection with new server information, and synchronising every server.

#include "app/file_dialogs.hpp"
#include "app/reloads.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <memory>
#include <string>

namespace reraderavi::app {

struct ServerHandlersContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<PickedPathSlot> picked_admin_folder;
  std::shared_ptr<FileDialogs> file_dialogs;
  ReloadServers reload_servers = &app::reload_servers;
};

// choose_admin_folder, add_server_from_folder, delete_server,
// rename_open_server, open_server, update_server_connection and
// load_home_servers.
void register_server_handlers(AppWindow& window, const ServerHandlersContext& context);

// The detail page's identity line for the stored identity.json of a server
// (none when it cannot be read).
QString server_identity_line(const std::optional<std::vector<std::uint8_t>>& identity_document);

}  // namespace reraderavi::app
