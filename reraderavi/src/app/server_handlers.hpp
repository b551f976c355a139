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

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace reraderavi::app {

// What the server detail page's lines (connection, identity, update status),
// its rename form and its deletion confirmation were filled for, and the
// servers whose connection update is running; interface thread only.
struct ServerPageShown {
  std::optional<QString> server_id;
  std::multiset<QString> updating;
};

struct ServerHandlersContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<PickedPathSlot> picked_admin_folder;
  std::shared_ptr<FileDialogs> file_dialogs;
  ReloadServers reload_servers = &app::reload_servers;
  std::shared_ptr<ServerPageShown> page = std::make_shared<ServerPageShown>();
  // What the lock overtook; a server's page tells its rename.
  std::shared_ptr<OvertakenNotices> notices = std::make_shared<OvertakenNotices>();
};

// choose_admin_folder, add_server_from_folder, delete_server,
// rename_open_server, open_server, update_server_connection and
// load_home_servers.
class ServerHandlers : public std::enable_shared_from_this<ServerHandlers> {
 public:
  explicit ServerHandlers(ServerHandlersContext context) : context_(std::move(context)) {}

  void choose_admin_folder(AppWindow& window);
  void add_server_from_folder(AppWindow& window);
  void delete_server(AppWindow& window, const QString& server_id);
  void rename_open_server(AppWindow& window, const QString& server_id, const QString& label);
  void open_server(AppWindow& window, const QString& server_id, const QString& label);
  void update_server_connection(AppWindow& window);
  void load_home_servers(AppWindow& window);

  // Before the detail page is shown again without open_server (back from the
  // directory, the theme or the information page): when its lines were
  // filled for another server than the one it names (current_server_id,
  // reached through the home page or the conversations), fills them for that
  // server and closes the other server's rename form and confirmation.
  void refill_server_page(AppWindow& window);

 private:
  // The detail page's own lines and panels, for `server_id`.
  void fill_server_page(AppWindow& window, const QString& server_id);
  // A rename of `server_id` the lock overtook, told once on that server's
  // page; one not done opens the form again on the label typed.
  void show_rename_notice(AppWindow& window, const QString& server_id);
  void reload_servers() const { context_.reload_servers(context_.link, context_.app); }

  ServerHandlersContext context_;
};

std::shared_ptr<ServerHandlers> register_server_handlers(AppWindow& window, ServerHandlersContext context);

}  // namespace reraderavi::app
