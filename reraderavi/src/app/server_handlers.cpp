/*
 * Handles the servers page, the server detail page and the home page's synchronise button, bound
 * to the window's callbacks as routes. Slow work runs on a worker through run_action or
 * start_worker_or_tell: folder import, deletion, renaming, connection replacement and the home
 * summary. The closure that work returns or posts then writes to the window on the interface
 * thread. The shared ServerPageShown records which server the detail lines were filled for and
 * which connection updates are running; results compare against it, or against current_server_id,
 * before writing. A rename the lock overtook is kept in OvertakenNotices and told by
 * show_rename_notice on that server's page. Import, deletion and rename all end with
 * reload_servers, whether they succeeded or failed.
 */
#include "app/server_handlers.hpp"

#include "app/handler_routes.hpp"
#include "app/presentation.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/atomic_file.hpp"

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
const QString kServerRenamedBehindLockText = QStringLiteral("Serveur renommé juste avant le verrouillage.");

// Every per-server list is emptied, so the new server shows no rows from the previous one until
// its own reloads arrive.
void empty_server_lists(AppWindow& window) {
  window.set_directory_admins_model({});
  window.set_directory_users_model({});
  window.set_threads_model({});
  window.set_pending_contacts_model({});
  window.set_messages_model({});
  window.set_failed_sends_model({});
}

// What the connection update ends with: nothing (dialog cancelled), the new
// connection line, or an error text.
struct ConnectionUpdated {
  // The server_connection_line of the server as apply_server_info returned it.
  QString connection;
};
struct ConnectionUpdateFailed {
  QString text;
};
using ConnectionUpdate = std::variant<std::monostate, ConnectionUpdated, ConnectionUpdateFailed>;

// Called on a worker, so the file dialog opens from there. No file chosen gives monostate. A read
// failure gives "lecture impossible : " and the message, and a refused apply gives the session
// error's text.
ConnectionUpdate replace_connection(const ServerHandlersContext& context, const std::string& server_id) {
  auto file = context.file_dialogs->open_file(QStringLiteral("Choisir la nouvelle info serveur reçue de l'admin"),
                                              QStringLiteral("Info serveur JSON"), QStringLiteral("json"));
  if (!file) return std::monostate{};
  auto bytes = velnari_commun::read_whole_file(*file);
  if (!bytes)
    return ConnectionUpdateFailed{QStringLiteral("lecture impossible : ") + to_qstring(bytes.error().message)};
  // The bytes are viewed as unsigned through a span over the same buffer.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto applied = apply_server_info(*context.app, server_id, std::span<const std::uint8_t>(data, bytes->size()));
  if (!applied) return ConnectionUpdateFailed{session_error_text(applied.error())};
  return ConnectionUpdated{server_connection_line(*applied)};
}

// The busy flag of the update row is the shown server's: another server's
// update may still be running.
void show_update_busy(AppWindow& window, const ServerPageShown& page) {
  // `updating` is a multiset: with two updates of server A running, one finishing leaves one
  // entry, so A's row stays busy.
  window.set_server_info_update_busy(page.server_id && page.updating.contains(*page.server_id));
}

}  // namespace

// The folder dialog runs on the worker. Cancelling posts nothing; a choice clears the status and
// fills the slot that add_server_from_folder reads.
void ServerHandlers::choose_admin_folder(AppWindow&) {
  auto work = [sink = context_.link.result_sink(), dialogs = context_.file_dialogs,
               slot = context_.picked_admin_folder] {
    auto folder = dialogs->choose_folder(QStringLiteral("Choisir le dossier remis par l'admin pour ce serveur"));
    if (!folder) return;
    sink.post([folder = std::move(*folder), slot](AppWindow& window) {
      window.set_admin_folder_path(display_path(folder));
      window.set_servers_status({});
      slot->replace(folder);
    });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_servers_status, std::move(work));
}

void ServerHandlers::add_server_from_folder(AppWindow& window) {
  // copy leaves the path in the slot, so a failed import can be confirmed again on the same
  // folder.
  auto folder = context_.picked_admin_folder->copy();
  if (!folder) return window.set_servers_status(kNoFolderChosen);
  run_action(window, context_.link, {&AppWindow::set_servers_busy, &AppWindow::set_servers_status},
             [self = shared_from_this(), folder = std::move(*folder)]() -> ShowResult {
               auto imported = import_server_folder(*self->context_.app, folder);
               std::optional<QString> failure;
               if (!imported) failure = session_error_text(imported.error());
               // `folder` is captured to compare with the slot when the result is shown.
               return [self, failure, folder](AppWindow& shown) {
                 if (failure) {
                   shown.set_servers_status(*failure);
                 } else if (self->context_.picked_admin_folder->copy() == folder) {
                   // A folder picked while the import ran stays chosen.
                   self->context_.picked_admin_folder->clear();
                   // The shown path is cleared together with the slot, only after a successful
                   // import of that same folder.
                   shown.set_admin_folder_path({});
                 }
                 // Reloaded after a failure too.
                 self->reload_servers();
               };
             });
}

void ServerHandlers::delete_server(AppWindow& window, const QString& server_id) {
  run_action(window, context_.link, {&AppWindow::set_servers_busy, &AppWindow::set_servers_status},
             [self = shared_from_this(), server_id = to_utf8(server_id)]() -> ShowResult {
               auto discarded = discard_server(*self->context_.app, server_id);
               std::optional<QString> failure;
               if (!discarded) failure = session_error_text(discarded.error());
               return [self, failure](AppWindow& shown) {
                 if (failure) shown.set_servers_status(*failure);
                 // The servers page is shown whether or not the deletion succeeded; a failure is
                 // on its status line.
                 shown.set_current_page(PageNumber::ServersPage);
                 self->reload_servers();
               };
             });
}

void ServerHandlers::rename_open_server(AppWindow& window, const QString& server_id, const QString& label) {
  // Cleared before the worker starts, so an earlier message does not stand for this rename.
  window.set_servers_status({});
  auto work = [sink = context_.link.result_sink(), self = shared_from_this(), server_id, label] {
    const std::string id = to_utf8(server_id);
    std::string typed = to_utf8(label);
    // The form was filled with the label as the page shows it.
    if (auto stored = find_server(*self->context_.app, id)) typed = restore_untouched(stored->label, typed);
    // The typed text after restore_untouched: ends left as shown come back as stored instead of as
    // U+FFFD.
    auto renamed = relabel_server(*self->context_.app, id, typed);
    std::optional<QString> failure;
    if (!renamed) failure = session_error_text(renamed.error());
    // Marks the lock's own refusal, so an overtaken notice says "application verrouillée" rather
    // than the error text.
    const bool lock_refused = !renamed && renamed.error().kind == SessionError::Kind::AppLockLocked;
    sink.post(
        [failure, self, server_id, shown_label = to_qstring(one_line_text(typed))](AppWindow& shown) {
          if (!failure) {
            // Another server opened meanwhile keeps its own label.
            if (shown.current_server_id() == server_id) shown.set_current_server_label(shown_label);
          } else {
            shown.set_servers_status(*failure);
            // The detail page shows the refusal in the rename form, opened again
            // on the text the user typed, while that server's page is shown.
            if (shown.current_page() == PageNumber::ServerDetailPage && shown.current_server_id() == server_id)
              shown.set_rename_server_id(server_id);
          }
          // Reloaded on failure as well, so the list matches what is stored.
          self->reload_servers();
        },
        [](AppWindow&) {},
        // Overtaken by a lock: that server's page tells what became of it, after the unlock.
        [self, server_id, label, failure, lock_refused, done = renamed.has_value()](AppWindow& shown) {
          // Keeps the label as typed, so a rename not done reopens its form on it; a done one only
          // says kServerRenamedBehindLockText.
          OvertakenNotices::Rename notice{server_id, label, kServerRenamedBehindLockText, done};
          // For example, a lock refusal gives "Renommage non effectué : application verrouillée.".
          if (!done)
            notice.text = QStringLiteral("Renommage non effectué : ") +
                          overtaken_reason(lock_refused, failure.value_or(QString())) + QLatin1Char('.');
          // Only one rename notice is kept; a newer one replaces an untold older one.
          self->context_.notices->rename = std::move(notice);
          // Told at once only on the detail page; show_rename_notice also requires that server to
          // be the one shown.
          if (shown.current_page() == PageNumber::ServerDetailPage) self->show_rename_notice(shown, server_id);
        });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_servers_status, std::move(work));
}

void ServerHandlers::show_rename_notice(AppWindow& window, const QString& server_id) {
  auto& rename = context_.notices->rename;
  // A notice for another server, or while another is shown, stays for later.
  if (!rename || rename->server_id != server_id || window.current_server_id() != server_id) return;
  window.set_servers_status(rename->text);
  // A done rename only shows its text; one not done reopens the form on the typed label.
  if (!rename->done) {
    window.set_rename_server_input(rename->label);
    window.set_rename_server_id(server_id);
  }
  // Reset once told, so it shows only once.
  rename.reset();
}

void ServerHandlers::fill_server_page(AppWindow& window, const QString& server_id) {
  const std::string id = to_utf8(server_id);
  // Closes the rename form and deletion confirmation left from any earlier server.
  window.set_rename_server_id({});
  window.set_server_deletion_id({});
  window.set_server_info_update_status({});
  // Checked with the given id directly: page->server_id still names the previous server here.
  window.set_server_info_update_busy(context_.page->updating.contains(server_id));
  QString connection;
  // An unknown server leaves the connection line empty.
  if (auto server = find_server(*context_.app, id)) connection = server_connection_line(*server);
  window.set_server_connection_text(connection);
  // The identity is checked against the user's current key, so a certificate for a replaced key
  // gives the stale line.
  window.set_server_identity_text(server_identity_line(read_identity_document(context_.app->data_dir, id),
                                                       load_public_key_reference(context_.app->data_dir)));
  // Recorded after the lines are filled; update results compare against it before writing.
  context_.page->server_id = server_id;
  show_rename_notice(window, server_id);
}

void ServerHandlers::open_server(AppWindow& window, const QString& server_id, const QString& label) {
  // Selected in the session first, so get_open_server then names it, as update_server_connection
  // relies on.
  select_server(*context_.app, to_utf8(server_id));
  // Another server's lists must not show under this server's label.
  if (window.current_server_id() != server_id) empty_server_lists(window);
  window.set_current_server_id(server_id);
  // The label handed back by the list goes through one_line_label before it is shown.
  window.set_current_server_label(one_line_label(label));
  window.set_directory_status({});
  window.set_key_document_path({});
  window.set_contact_removal_id({});
  // The status line of this page also shows the rename's refusal: it starts empty.
  window.set_servers_status({});
  // Also tells any overtaken rename waiting for this server.
  fill_server_page(window, server_id);
  window.set_current_page(PageNumber::ServerDetailPage);
}

void ServerHandlers::update_server_connection(AppWindow& window) {
  // The server comes from the session, not the window; with none open nothing starts.
  auto server_id = get_open_server(*context_.app);
  if (!server_id) return;
  const QString asked = to_qstring(*server_id);
  // Inserted before the worker starts, so the row shows busy at once.
  context_.page->updating.insert(asked);
  show_update_busy(window, *context_.page);
  window.set_server_info_update_status({});
  auto work = [sink = context_.link.result_sink(), self = shared_from_this(), asked,
               server_id = std::move(*server_id)] {
    // The dialog, the file read and the apply all happen on the worker.
    ConnectionUpdate outcome = replace_connection(self->context_, server_id);
    sink.post(
        [outcome = std::move(outcome), page = self->context_.page, asked](AppWindow& shown) {
          // The stored server has changed; the page shows it only while it is that server's.
          if (page->server_id != asked) return;
          // A cancelled dialog (monostate) changes nothing on the page.
          if (const auto* updated = std::get_if<ConnectionUpdated>(&outcome)) {
            shown.set_server_connection_text(updated->connection);
            shown.set_server_info_update_status(kConnectionUpdated);
          } else if (const auto* failed = std::get_if<ConnectionUpdateFailed>(&outcome)) {
            shown.set_server_info_update_status(failed->text);
          }
        },
        [page = self->context_.page, asked](AppWindow& shown) {
          // Erasing through find removes one entry; erase by key would drop a second running
          // update of the same server.
          if (auto running = page->updating.find(asked); running != page->updating.end()) page->updating.erase(running);
          show_update_busy(shown, *page);
        });
  };
  // On refusal the status line already tells it; the entry inserted above is taken back.
  const bool started = start_worker_or_tell(context_.link, &AppWindow::set_server_info_update_status, std::move(work));
  if (started) return;
  if (auto running = context_.page->updating.find(asked); running != context_.page->updating.end())
    context_.page->updating.erase(running);
  show_update_busy(window, *context_.page);
}

void ServerHandlers::load_home_servers(AppWindow& window) {
  // The previous report is cleared before the new run.
  window.set_home_sync_report({});
  run_action(window, context_.link, {&AppWindow::set_home_busy, &AppWindow::set_home_status},
             [app = context_.app]() -> ShowResult {
               auto reports = summarize_servers(*app);
               if (!reports)
                 return [text = session_error_text(reports.error())](AppWindow& shown) { shown.set_home_status(text); };
               // home_sync_report_text gives one line per server, or the empty-list text.
               return [text = home_sync_report_text(*reports)](AppWindow& shown) { shown.set_home_sync_report(text); };
             });
}

void ServerHandlers::refill_server_page(AppWindow& window) {
  // Already filled for the shown server: nothing is refilled, so its open rename form and
  // confirmation stay. An unset page->server_id never matches.
  if (context_.page->server_id == window.current_server_id()) return;
  fill_server_page(window, window.current_server_id());
}

std::shared_ptr<ServerHandlers> register_server_handlers(AppWindow& window, ServerHandlersContext context) {
  auto family = std::make_shared<ServerHandlers>(std::move(context));
  using F = ServerHandlers;
  // Binds each window callback to the family member of the same role.
  register_routes(window, family, Route{&AppWindow::on_choose_admin_folder, &F::choose_admin_folder},
                  Route{&AppWindow::on_add_server_from_folder, &F::add_server_from_folder},
                  Route{&AppWindow::on_delete_server, &F::delete_server},
                  Route{&AppWindow::on_rename_open_server, &F::rename_open_server},
                  Route{&AppWindow::on_open_server, &F::open_server},
                  Route{&AppWindow::on_update_server_connection, &F::update_server_connection},
                  Route{&AppWindow::on_load_home_servers, &F::load_home_servers});
  return family;
}

}  // namespace reraderavi::app
