/*
 * Answers the directory page's callbacks for the server open in AppState. It lists admins and
 * users, exports a contact document or the user's own organisation certificate, picks and imports
 * a public key document, removes a contact and opens a thread with one. File dialogs, file reads
 * and store changes run on workers, and their results come back as closures posted to the window.
 * DirectoryShown records which server's rows the window holds, so rows of another server are
 * cleared instead of staying under the new one. The picked key path waits in a shared slot between
 * choosing and importing.
 */
#include "app/directory_handlers.hpp"

#include "app/exports.hpp"
#include "app/handler_routes.hpp"
#include "app/presentation.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/contacts.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/atomic_file.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;

const QString kNoOpenServer = QStringLiteral("aucun serveur ouvert");

// The status line can quote a document's own values or a file's name: every
// text reaches it on one line.
void post_status(const ResultSink& sink, std::optional<QString> status) {
  // An empty status posts nothing, for instance after a write that has nothing to report.
  if (!status) return;
  sink.post([status = one_line_label(*status)](AppWindow& window) { window.set_directory_status(status); });
}

}  // namespace

// Lists the given server through the free reload_directory, sharing this family's DirectoryShown.
void DirectoryHandlers::reload(std::string server_id) const {
  reload_directory(context_.link, context_.app, context_.shown, std::move(server_id));
}

// Does nothing when no server is open.
void DirectoryHandlers::reload_open_directory() const {
  if (auto server_id = get_open_server(*context_.app)) reload(std::move(*server_id));
}

// Shows page 7 and lists the open server's directory; the rows of another
// server go at once rather than when the new list arrives. The identity line
// is the open server's, whichever page the server was opened from (the home
// row and the conversations page do not pass through its detail page).
void DirectoryHandlers::show_directory(AppWindow& window) {
  window.set_current_page(PageNumber::DirectoryPage);
  auto server_id = get_open_server(*context_.app);
  if (!server_id) return;
  // The identity document and the own key reference are read here on the window's side, before the
  // list is asked for.
  window.set_server_identity_text(server_identity_line(read_identity_document(context_.app->data_dir, *server_id),
                                                       load_public_key_reference(context_.app->data_dir)));
  if (context_.shown->server_id != server_id) {
    window.set_directory_admins_model({});
    window.set_directory_users_model({});
    // A removal asked in another server's directory is not this one's, even for the same file name.
    window.set_contact_removal_id({});
    // Recorded at once so a second visit does not clear again; reload_directory sets it too when
    // its rows arrive.
    context_.shown->server_id = server_id;
  }
  reload(std::move(*server_id));
}

// Unlike switch_to_directory, which keeps them, this clears the status, the shown key path and any
// pending removal.
void DirectoryHandlers::open_server_directory(AppWindow& window) {
  window.set_directory_status({});
  window.set_key_document_path({});
  window.set_contact_removal_id({});
  show_directory(window);
}

void DirectoryHandlers::switch_to_directory(AppWindow& window) { show_directory(window); }

// A cancelled dialog gives kExportCancelled; otherwise the write goes through write_exported_file
// with the lock count taken at the click and kSharedDocumentMode.
std::optional<QString> DirectoryHandlers::save_document(LockCount asked, const QString& title,
                                                        const QString& default_name,
                                                        std::span<const std::uint8_t> bytes) const {
  auto chosen =
      context_.file_dialogs->save_file(title, QStringLiteral("Document JSON"), QStringLiteral("json"), default_name);
  if (!chosen) return kExportCancelled;
  return write_exported_file(*context_.app, asked, *chosen, bytes, kSharedDocumentMode);
}

void DirectoryHandlers::export_directory_document(AppWindow&, const QString& file_name) {
  // The lock count is taken at the click; the server is read later, on the worker.
  auto work = [self = shared_from_this(), sink = context_.link.result_sink(), asked = lock_count(*context_.app),
               file_name] {
    const DirectoryContext& context = self->context_;
    post_status(sink, [&]() -> std::optional<QString> {
      // The server open when the worker runs, which may differ from the one at the click.
      auto server_id = get_open_server(*context.app);
      if (!server_id) return kNoOpenServer;
      auto bytes = read_contact_document(context.app->data_dir, *server_id, to_utf8(file_name));
      if (!bytes) return to_qstring(format_directory_error(bytes.error()));
      return self->save_document(asked, QStringLiteral("Exporter ce document"), file_name, *bytes);
    }());
  };
  start_worker_or_tell(context_.link, &AppWindow::set_directory_status, std::move(work));
}

void DirectoryHandlers::export_my_certificate(AppWindow&) {
  // The server whose page the person pressed the button on, whichever is opened before the worker runs.
  auto work = [self = shared_from_this(), sink = context_.link.result_sink(), asked = lock_count(*context_.app),
               server_id = get_open_server(*context_.app)] {
    const DirectoryContext& context = self->context_;
    post_status(sink, [&]() -> std::optional<QString> {
      if (!server_id) return kNoOpenServer;
      auto bytes = read_identity_document(context.app->data_dir, *server_id);
      if (!bytes) return QStringLiteral("aucun certificat d'organisation pour ce serveur");
      // A certificate established for a key other than the current one is not saved;
      // kFormerKeyExportText is shown instead.
      if (auto own = load_public_key_reference(context.app->data_dir);
          own && org_certificate_for_other_key(*bytes, *own))
        return QString::fromUtf8(kFormerKeyExportText);
      return self->save_document(asked, QStringLiteral("Exporter mon certificat pour ce serveur"),
                                 QStringLiteral("mon_certificat.json"), *bytes);
    }());
  };
  start_worker_or_tell(context_.link, &AppWindow::set_directory_status, std::move(work));
}

void DirectoryHandlers::choose_key_document(AppWindow&) {
  // The dialog runs on the worker. A cancelled dialog posts nothing, so an earlier choice stays.
  auto work = [self = shared_from_this(), sink = context_.link.result_sink()] {
    auto chosen =
        self->context_.file_dialogs->open_file(QStringLiteral("Choisir un document de clé publique à importer"),
                                               QStringLiteral("Document de clé publique JSON"), QStringLiteral("json"));
    if (!chosen) return;
    sink.post([slot = self->context_.picked_key_document, path = std::move(*chosen)](AppWindow& window) {
      window.set_key_document_path(display_path(path));
      // The slot changes only on the window's side, together with the shown path.
      slot->replace(path);
    });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_directory_status, std::move(work));
}

void DirectoryHandlers::import_key_document(AppWindow& window) {
  // A copy is taken so the slot may change while the import runs.
  auto path = context_.picked_key_document->copy();
  if (!path) return window.set_directory_status(QStringLiteral("Choisissez d'abord un fichier à importer."));
  run_action(window, context_.link, {&AppWindow::set_directory_busy, &AppWindow::set_directory_status},
             [self = shared_from_this(), path = std::move(*path)]() -> ShowResult {
               const DirectoryContext& context = self->context_;
               std::optional<QString> error = [&]() -> std::optional<QString> {
                 // The file is read inside the action, then checked against the server open at
                 // that moment.
                 auto bytes = velnari_commun::read_whole_file(path);
                 if (!bytes) return to_qstring("lecture impossible : " + bytes.error().message);
                 auto server_id = get_open_server(*context.app);
                 if (!server_id) return kNoOpenServer;
                 auto imported = import_contact_document(*context.app, *server_id, velnari_commun::as_bytes(*bytes));
                 if (!imported) return to_qstring(format_directory_error(imported.error()));
                 return std::nullopt;
               }();
               return [self, error, path](AppWindow& shown) {
                 if (error) {
                   shown.set_directory_status(one_line_label(*error));
                 } else if (self->context_.picked_key_document->copy() == path) {
                   // A document picked while the import ran stays chosen.
                   shown.set_key_document_path({});
                   self->context_.picked_key_document->clear();
                 }
                 // The directory is reloaded after an error too.
                 self->reload_open_directory();
               };
             });
}

// The server is the one open when the action runs, not at the click.
void DirectoryHandlers::remove_contact(AppWindow& window, const QString& file_name) {
  run_action(window, context_.link, {&AppWindow::set_directory_busy, &AppWindow::set_directory_status},
             [self = shared_from_this(), file_name]() -> ShowResult {
               const DirectoryContext& context = self->context_;
               std::optional<QString> error = [&]() -> std::optional<QString> {
                 auto server_id = get_open_server(*context.app);
                 if (!server_id) return kNoOpenServer;
                 auto removed = reraderavi::remove_contact(*context.app, *server_id, to_utf8(file_name));
                 if (!removed) return to_qstring(format_directory_error(removed.error()));
                 return std::nullopt;
               }();
               return [self, error](AppWindow& shown) {
                 if (error) shown.set_directory_status(one_line_label(*error));
                 self->reload_open_directory();
               };
             });
}

void DirectoryHandlers::discuss_with_contact(AppWindow& window, const QString& file_name) {
  QString title;
  // The title comes from the listed users; a file name not among them leaves it empty.
  for (const ContactItem& row : window.directory_users_model_rows()) {
    if (row.file_name != file_name) continue;
    title = display_contact_name(to_utf8(row.firstname), to_utf8(row.lastname));
    break;
  }
  auto server_id = get_open_server(*context_.app);
  if (!server_id) return window.set_directory_status(kNoOpenServer);
  // Cleared before the worker starts, so the thread page does not show an old status when it
  // opens.
  window.set_thread_status({});
  auto work = [self = shared_from_this(), sink = context_.link.result_sink(), server_id = std::move(*server_id),
               file_name, title] {
    const DirectoryContext& context = self->context_;
    // Opening the thread happens on the worker; its error goes to the directory page, which is
    // still shown.
    auto thread_id = open_contact_thread(*context.app, server_id, to_utf8(file_name));
    if (!thread_id) return post_status(sink, session_error_text(thread_id.error()));
    sink.post([self, title, server_id, thread_id = std::move(*thread_id)](AppWindow& shown) {
      const DirectoryContext& shown_context = self->context_;
      // The thread opened on a server the person has since left is not shown over the one now open.
      if (get_open_server(*shown_context.app) != server_id) return;
      shown.set_current_thread_title(title);
      shown.set_message_draft({});
      // Another thread's bubbles must not stay under this one's title while it loads.
      if (get_open_thread(*shown_context.app) != thread_id) {
        shown.set_messages_model({});
        shown.set_failed_sends_model({});
      }
      shown.set_current_page(PageNumber::ThreadPage);
      // The thread is selected before it loads, so later checks of the open thread see this one.
      select_thread(*shown_context.app, thread_id);
      // An empty load_thread leaves the thread unloaded.
      if (shown_context.load_thread)
        shown_context.load_thread(shown_context.link, shown_context.app, server_id, thread_id);
    });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_directory_status, std::move(work));
}

// Lists on a worker and posts the result. A listing error is shown on one line and the lists stay
// as they were.
void reload_directory(const InterfaceLink& link, std::shared_ptr<AppState> app, std::shared_ptr<DirectoryShown> shown,
                      std::string server_id) {
  auto work = [sink = link.result_sink(), app = std::move(app), shown = std::move(shown),
               server_id = std::move(server_id)] {
    auto listed = list_directory(app->data_dir, server_id);
    if (!listed) {
      sink.post([text = to_qstring(one_line_text(format_directory_error(listed.error())))](AppWindow& window) {
        window.set_directory_status(text);
      });
      return;
    }
    sink.post([app, shown, server_id, entries = std::move(*listed)](AppWindow& window) mutable {
      // Another server was opened while this one was being listed.
      if (get_open_server(*app) != server_id) return;
      DirectoryRows rows = directory_rows(std::move(entries));
      window.set_directory_admins_model(std::move(rows.admins));
      window.set_directory_users_model(std::move(rows.users));
      // Updated only when rows were actually shown for the server still open.
      shown->server_id = server_id;
    });
  };
  start_worker_or_tell(link, &AppWindow::set_directory_status, std::move(work));
}

// Binds each directory callback to its method on one shared family; the returned pointer is the
// caller's to keep.
std::shared_ptr<DirectoryHandlers> register_directory_handlers(AppWindow& window, DirectoryContext context) {
  auto family = std::make_shared<DirectoryHandlers>(std::move(context));
  using F = DirectoryHandlers;
  register_routes(window, family, Route{&AppWindow::on_open_server_directory, &F::open_server_directory},
                  Route{&AppWindow::on_switch_to_directory, &F::switch_to_directory},
                  Route{&AppWindow::on_export_directory_document, &F::export_directory_document},
                  Route{&AppWindow::on_export_my_certificate, &F::export_my_certificate},
                  Route{&AppWindow::on_choose_key_document, &F::choose_key_document},
                  Route{&AppWindow::on_import_key_document, &F::import_key_document},
                  Route{&AppWindow::on_remove_contact, &F::remove_contact},
                  Route{&AppWindow::on_discuss_with_contact, &F::discuss_with_contact});
  return family;
}

}  // namespace reraderavi::app
