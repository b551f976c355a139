#include "app/server_handlers.hpp"

#include "app/rows.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/atomic_file.hpp"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;

const QString kNoFolderChosen = QStringLiteral("Choisissez d'abord le dossier remis par l'admin.");
const QString kConnectionUpdated = QStringLiteral("Connexion mise à jour.");
const QString kNoServerConfigured = QStringLiteral("Aucun serveur configuré.");
const QString kNoOrgCertificate = QStringLiteral("Aucun certificat d'organisation pour ce serveur");

QString path_text(const fs::path& path) { return QString::fromUtf8(path.native()); }
QString error_text(const SessionError& error) { return to_qstring(fmt_session_error(error)); }

void choose_admin_folder(const ServerHandlersContext& context) {
  spawn_worker([sink = context.link.result_sink(), dialogs = context.file_dialogs, slot = context.picked_admin_folder] {
    auto folder = dialogs->choose_folder(QStringLiteral("Choisir le dossier remis par l'admin pour ce serveur"));
    if (!folder) return;
    sink.post([folder = std::move(*folder), slot](AppWindow& window) {
      window.set_admin_folder_path(path_text(folder));
      window.set_servers_status({});
      slot->replace(folder);
    });
  });
}

void add_server_from_folder(AppWindow& window, const ServerHandlersContext& context) {
  auto folder = context.picked_admin_folder->copy();
  if (!folder) {
    window.set_servers_status(kNoFolderChosen);
    return;
  }
  window.set_servers_busy(true);
  window.set_servers_status({});
  spawn_worker([sink = context.link.result_sink(), context, folder = std::move(*folder)] {
    auto imported = import_server_folder(*context.app, folder);
    std::optional<QString> failure;
    if (!imported) failure = error_text(imported.error());
    sink.post(
        [failure, folder, context](AppWindow& shown) {
          if (failure) {
            shown.set_servers_status(*failure);
          } else if (context.picked_admin_folder->copy() == folder) {
            // A folder picked while the import ran stays chosen.
            context.picked_admin_folder->clear();
            shown.set_admin_folder_path({});
          }
          context.reload_servers(context.link, context.app);
        },
        [](AppWindow& shown) { shown.set_servers_busy(false); });
  });
}

void delete_server(AppWindow& window, const ServerHandlersContext& context, std::string server_id) {
  window.set_servers_busy(true);
  window.set_servers_status({});
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(server_id)] {
    auto discarded = discard_server(*context.app, server_id);
    std::optional<QString> failure;
    if (!discarded) failure = error_text(discarded.error());
    sink.post(
        [failure, context](AppWindow& shown) {
          if (failure) shown.set_servers_status(*failure);
          shown.set_current_page(PageNumber::ServersPage);
          context.reload_servers(context.link, context.app);
        },
        [](AppWindow& shown) { shown.set_servers_busy(false); });
  });
}

void rename_open_server(AppWindow& window, const ServerHandlersContext& context, const QString& server_id,
                        const QString& label) {
  window.set_servers_status({});
  spawn_worker([sink = context.link.result_sink(), context, server_id, label] {
    auto renamed = relabel_server(*context.app, server_id.toStdString(), label.toStdString());
    std::optional<QString> failure;
    if (!renamed) failure = error_text(renamed.error());
    sink.post([failure, context, server_id, label](AppWindow& shown) {
      if (!failure) {
        // Another server opened meanwhile keeps its own label.
        if (shown.current_server_id() == server_id) shown.set_current_server_label(label);
      } else {
        shown.set_servers_status(*failure);
        // The detail page shows the refusal in the rename form, opened again
        // on the text the user typed, while that server's page is shown.
        if (shown.current_page() == PageNumber::ServerDetailPage && shown.current_server_id() == server_id)
          shown.set_rename_server_id(server_id);
      }
      context.reload_servers(context.link, context.app);
    });
  });
}

void empty_server_lists(AppWindow& window) {
  window.set_directory_admins_model({});
  window.set_directory_users_model({});
  window.set_threads_model({});
  window.set_pending_contacts_model({});
  window.set_messages_model({});
  window.set_failed_sends_model({});
}

// The detail page's own lines and panels, for `server_id`.
void fill_server_page(AppWindow& window, const ServerHandlersContext& context, const QString& server_id) {
  const std::string id = server_id.toStdString();
  window.set_rename_server_id({});
  window.set_server_deletion_id({});
  window.set_server_info_update_status({});
  window.set_server_info_update_busy(context.page->updating.contains(server_id));
  QString connection;
  if (auto server = find_server(*context.app, id)) connection = to_qstring(describe_server_connection(*server));
  window.set_server_connection_text(connection);
  window.set_server_identity_text(server_identity_line(read_identity_document(context.app->data_dir, id)));
  context.page->server_id = server_id;
}

void open_server(AppWindow& window, const ServerHandlersContext& context, const QString& server_id,
                 const QString& label) {
  select_server(*context.app, server_id.toStdString());
  // Another server's lists must not show under this server's label.
  if (window.current_server_id() != server_id) empty_server_lists(window);
  window.set_current_server_id(server_id);
  window.set_current_server_label(label);
  window.set_directory_status({});
  window.set_key_document_path({});
  window.set_contact_removal_id({});
  // The status line of this page also shows the rename's refusal: it starts empty.
  window.set_servers_status({});
  fill_server_page(window, context, server_id);
  window.set_current_page(PageNumber::ServerDetailPage);
}

// What the connection update ends with: nothing (dialog cancelled), the new
// connection line, or an error text.
struct ConnectionUpdated {
  QString connection;
};
struct ConnectionUpdateFailed {
  QString text;
};
using ConnectionUpdate = std::variant<std::monostate, ConnectionUpdated, ConnectionUpdateFailed>;

ConnectionUpdate replace_connection(const ServerHandlersContext& context, const std::string& server_id) {
  auto file = context.file_dialogs->open_file(QStringLiteral("Choisir la nouvelle info serveur reçue de l'admin"),
                                              QStringLiteral("Info serveur JSON"), QStringLiteral("json"));
  if (!file) return std::monostate{};
  auto bytes = velnari_commun::read_whole_file(*file);
  if (!bytes) return ConnectionUpdateFailed{QStringLiteral("lecture impossible : ") + to_qstring(bytes.error().message)};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto applied = apply_server_info(*context.app, server_id, std::span<const std::uint8_t>(data, bytes->size()));
  if (!applied) return ConnectionUpdateFailed{error_text(applied.error())};
  return ConnectionUpdated{to_qstring(describe_server_connection(*applied))};
}

// The busy flag of the update row is the shown server's: another server's
// update may still be running.
void show_update_busy(AppWindow& window, const ServerPageShown& page) {
  window.set_server_info_update_busy(page.server_id && page.updating.contains(*page.server_id));
}

void update_server_connection(AppWindow& window, const ServerHandlersContext& context) {
  auto server_id = get_open_server(*context.app);
  if (!server_id) return;
  const QString asked = to_qstring(*server_id);
  context.page->updating.insert(asked);
  show_update_busy(window, *context.page);
  window.set_server_info_update_status({});
  spawn_worker([sink = context.link.result_sink(), context, asked, server_id = std::move(*server_id)] {
    ConnectionUpdate outcome = replace_connection(context, server_id);
    sink.post(
        [outcome = std::move(outcome), page = context.page, asked](AppWindow& shown) {
          // The stored server has changed; the page shows it only while it is that server's.
          if (page->server_id != asked) return;
          if (const auto* updated = std::get_if<ConnectionUpdated>(&outcome)) {
            shown.set_server_connection_text(updated->connection);
            shown.set_server_info_update_status(kConnectionUpdated);
          } else if (const auto* failed = std::get_if<ConnectionUpdateFailed>(&outcome)) {
            shown.set_server_info_update_status(failed->text);
          }
        },
        [page = context.page, asked](AppWindow& shown) {
          if (auto running = page->updating.find(asked); running != page->updating.end()) page->updating.erase(running);
          show_update_busy(shown, *page);
        });
  });
}

void load_home_servers(AppWindow& window, const ServerHandlersContext& context) {
  window.set_home_busy(true);
  window.set_home_status({});
  window.set_home_sync_report({});
  spawn_worker([sink = context.link.result_sink(), app = context.app] {
    auto reports = summarize_servers(*app);
    if (!reports) {
      sink.post([text = error_text(reports.error())](AppWindow& shown) { shown.set_home_status(text); },
                [](AppWindow& shown) { shown.set_home_busy(false); });
      return;
    }
    QStringList lines;
    for (const SyncReport& report : *reports) lines.push_back(to_qstring(format_sync_report(report)));
    QString text = lines.isEmpty() ? kNoServerConfigured : lines.join(QLatin1Char('\n'));
    sink.post([text = std::move(text)](AppWindow& shown) { shown.set_home_sync_report(text); },
              [](AppWindow& shown) { shown.set_home_busy(false); });
  });
}

}  // namespace

void refill_server_page(AppWindow& window, const ServerHandlersContext& context) {
  const QString shown = window.current_server_id();
  if (context.page->server_id == shown) return;
  fill_server_page(window, context, shown);
}

QString server_identity_line(const std::optional<std::vector<std::uint8_t>>& identity_document) {
  if (!identity_document) return kNoOrgCertificate;
  auto identity = org_certificate_identity(*identity_document);
  if (!identity) return kNoOrgCertificate;
  return QStringLiteral("Vous êtes : ") + display_contact_name(identity->firstname, identity->lastname) +
         QStringLiteral(" sur ce serveur");
}

void register_server_handlers(AppWindow& window, const ServerHandlersContext& context) {
  const WindowHandle handle = context.link.window;
  window.on_choose_admin_folder([context] { choose_admin_folder(context); });
  window.on_add_server_from_folder([handle, context] {
    if (AppWindow* shown = handle.get()) add_server_from_folder(*shown, context);
  });
  window.on_delete_server([handle, context](const QString& server_id) {
    if (AppWindow* shown = handle.get()) delete_server(*shown, context, server_id.toStdString());
  });
  window.on_rename_open_server([handle, context](const QString& server_id, const QString& label) {
    if (AppWindow* shown = handle.get()) rename_open_server(*shown, context, server_id, label);
  });
  window.on_open_server([handle, context](const QString& server_id, const QString& label) {
    if (AppWindow* shown = handle.get()) open_server(*shown, context, server_id, label);
  });
  window.on_update_server_connection([handle, context] {
    if (AppWindow* shown = handle.get()) update_server_connection(*shown, context);
  });
  window.on_load_home_servers([handle, context] {
    if (AppWindow* shown = handle.get()) load_home_servers(*shown, context);
  });
}

}  // namespace reraderavi::app
