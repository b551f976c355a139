#include "app/directory_handlers.hpp"

#include "app/exports.hpp"
#include "app/rows.hpp"
#include "app/server_handlers.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/atomic_file.hpp"

#include <QByteArray>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;

const QString kNoOpenServer = QStringLiteral("aucun serveur ouvert");

std::string utf8_of(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void reload_open_directory(const DirectoryContext& context) {
  if (auto server_id = get_open_server(*context.app))
    reload_directory(context.link, context.app, context.shown, std::move(*server_id));
}

// Shows page 7 and lists the open server's directory; the rows of another
// server go at once rather than when the new list arrives. The identity line
// is the open server's, whichever page the server was opened from (the home
// row and the conversations page do not pass through its detail page).
void show_directory(AppWindow& window, const DirectoryContext& context) {
  window.set_current_page(PageNumber::DirectoryPage);
  auto server_id = get_open_server(*context.app);
  if (!server_id) return;
  window.set_server_identity_text(server_identity_line(read_identity_document(context.app->data_dir, *server_id)));
  if (context.shown->server_id != server_id) {
    window.set_directory_admins_model({});
    window.set_directory_users_model({});
    // A removal asked in another server's directory is not this one's, even for the same file name.
    window.set_contact_removal_id({});
    context.shown->server_id = server_id;
  }
  reload_directory(context.link, context.app, context.shown, std::move(*server_id));
}

// Saves `bytes` where the user chooses: the status text, or none on success.
std::optional<QString> save_document(const DirectoryContext& context, LockCount asked, const QString& title,
                                     const QString& default_name, std::span<const std::uint8_t> bytes) {
  auto chosen =
      context.file_dialogs->save_file(title, QStringLiteral("Document JSON"), QStringLiteral("json"), default_name);
  if (!chosen) return kExportCancelled;
  return write_exported_file(*context.app, asked, *chosen, bytes, kSharedDocumentMode);
}

void post_status(const ResultSink& sink, std::optional<QString> status) {
  if (!status) return;
  sink.post([status = std::move(*status)](AppWindow& window) { window.set_directory_status(status); });
}

void export_directory_document(const DirectoryContext& context, const QString& file_name) {
  spawn_worker([context, sink = context.link.result_sink(), asked = lock_count(*context.app), file_name] {
    post_status(sink, [&]() -> std::optional<QString> {
      auto server_id = get_open_server(*context.app);
      if (!server_id) return kNoOpenServer;
      auto bytes = read_contact_document(context.app->data_dir, *server_id, utf8_of(file_name));
      if (!bytes) return to_qstring(format_directory_error(bytes.error()));
      return save_document(context, asked, QStringLiteral("Exporter ce document"), file_name, *bytes);
    }());
  });
}

void export_my_certificate(const DirectoryContext& context) {
  spawn_worker([context, sink = context.link.result_sink(), asked = lock_count(*context.app)] {
    post_status(sink, [&]() -> std::optional<QString> {
      auto server_id = get_open_server(*context.app);
      if (!server_id) return kNoOpenServer;
      auto bytes = read_identity_document(context.app->data_dir, *server_id);
      if (!bytes) return QStringLiteral("aucun certificat d'organisation pour ce serveur");
      return save_document(context, asked, QStringLiteral("Exporter mon certificat pour ce serveur"),
                           QStringLiteral("mon_certificat.json"), *bytes);
    }());
  });
}

void choose_key_document(const DirectoryContext& context) {
  spawn_worker([context, sink = context.link.result_sink()] {
    auto chosen = context.file_dialogs->open_file(QStringLiteral("Choisir un document de clé publique à importer"),
                                                  QStringLiteral("Document de clé publique JSON"),
                                                  QStringLiteral("json"));
    if (!chosen) return;
    sink.post([slot = context.picked_key_document, path = std::move(*chosen)](AppWindow& window) {
      window.set_key_document_path(display_path(path));
      slot->replace(path);
    });
  });
}

void import_key_document(AppWindow& form, const DirectoryContext& context) {
  auto path = context.picked_key_document->copy();
  if (!path) return form.set_directory_status(QStringLiteral("Choisissez d'abord un fichier à importer."));
  form.set_directory_busy(true);
  form.set_directory_status({});
  spawn_worker([context, sink = context.link.result_sink(), path = std::move(*path)] {
    std::optional<QString> error = [&]() -> std::optional<QString> {
      auto bytes = velnari_commun::read_whole_file(path);
      if (!bytes) return to_qstring("lecture impossible : " + bytes.error().message);
      auto server_id = get_open_server(*context.app);
      if (!server_id) return kNoOpenServer;
      auto imported = import_directory_document(context.app->data_dir, *server_id, velnari_commun::as_bytes(*bytes));
      if (!imported) return to_qstring(format_directory_error(imported.error()));
      return std::nullopt;
    }();
    sink.post(
        [context, error, path](AppWindow& window) {
          if (error) {
            window.set_directory_status(*error);
          } else if (context.picked_key_document->copy() == path) {
            // A document picked while the import ran stays chosen.
            window.set_key_document_path({});
            context.picked_key_document->clear();
          }
          reload_open_directory(context);
        },
        [](AppWindow& window) { window.set_directory_busy(false); });
  });
}

void remove_contact(AppWindow& form, const DirectoryContext& context, const QString& file_name) {
  form.set_directory_busy(true);
  form.set_directory_status({});
  spawn_worker([context, sink = context.link.result_sink(), file_name] {
    std::optional<QString> error = [&]() -> std::optional<QString> {
      auto server_id = get_open_server(*context.app);
      if (!server_id) return kNoOpenServer;
      auto removed = remove_contact_document(context.app->data_dir, *server_id, utf8_of(file_name));
      if (!removed) return to_qstring(format_directory_error(removed.error()));
      return std::nullopt;
    }();
    sink.post(
        [context, error](AppWindow& window) {
          if (error) window.set_directory_status(*error);
          reload_open_directory(context);
        },
        [](AppWindow& window) { window.set_directory_busy(false); });
  });
}

void discuss_with_contact(AppWindow& form, const DirectoryContext& context, const QString& file_name) {
  QString title;
  for (const ContactItem& row : form.directory_users_model_rows()) {
    if (row.file_name != file_name) continue;
    title = display_contact_name(utf8_of(row.firstname), utf8_of(row.lastname));
    break;
  }
  form.set_thread_status({});
  spawn_worker([context, sink = context.link.result_sink(), file_name, title] {
    auto server_id = get_open_server(*context.app);
    if (!server_id) {
      post_status(sink, kNoOpenServer);
      return;
    }
    auto thread_id = open_contact_thread(*context.app, *server_id, utf8_of(file_name));
    if (!thread_id) {
      post_status(sink, to_qstring(fmt_session_error(thread_id.error())));
      return;
    }
    sink.post([context, title, server_id = std::move(*server_id), thread_id = std::move(*thread_id)](AppWindow& window) {
      window.set_current_thread_title(title);
      window.set_message_draft({});
      // Another thread's bubbles must not stay under this one's title while it loads.
      if (get_open_thread(*context.app) != thread_id) {
        window.set_messages_model({});
        window.set_failed_sends_model({});
      }
      window.set_current_page(PageNumber::ThreadPage);
      select_thread(*context.app, thread_id);
      if (context.load_thread) context.load_thread(context.link, context.app, server_id, thread_id);
    });
  });
}

}  // namespace

void reload_directory(const InterfaceLink& link, std::shared_ptr<AppState> app, std::shared_ptr<DirectoryShown> shown,
                      std::string server_id) {
  spawn_worker([sink = link.result_sink(), app = std::move(app), shown = std::move(shown),
                server_id = std::move(server_id)] {
    auto listed = list_directory(app->data_dir, server_id);
    if (!listed) {
      sink.post([text = to_qstring(format_directory_error(listed.error()))](AppWindow& window) {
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
      shown->server_id = server_id;
    });
  });
}

void register_directory_handlers(AppWindow& window, const DirectoryContext& context) {
  const WindowHandle handle = context.link.window;
  window.on_open_server_directory([handle, context] {
    AppWindow* shown = handle.get();
    if (!shown) return;
    shown->set_directory_status({});
    shown->set_key_document_path({});
    shown->set_contact_removal_id({});
    show_directory(*shown, context);
  });
  window.on_switch_to_directory([handle, context] {
    if (AppWindow* shown = handle.get()) show_directory(*shown, context);
  });
  window.on_export_directory_document([context](const QString& file_name) { export_directory_document(context, file_name); });
  window.on_export_my_certificate([context] { export_my_certificate(context); });
  window.on_choose_key_document([context] { choose_key_document(context); });
  window.on_import_key_document([handle, context] {
    if (AppWindow* shown = handle.get()) import_key_document(*shown, context);
  });
  window.on_remove_contact([handle, context](const QString& file_name) {
    if (AppWindow* shown = handle.get()) remove_contact(*shown, context, file_name);
  });
  window.on_discuss_with_contact([handle, context](const QString& file_name) {
    if (AppWindow* shown = handle.get()) discuss_with_contact(*shown, context, file_name);
  });
}

}  // namespace reraderavi::app
