#pragma once

// The directory page's callbacks: showing the open server's directory,
// exporting a document or the user's own certificate, choosing and importing
// a contact's document, removing a contact, and starting a conversation.

#include "app/file_dialogs.hpp"
#include "app/reloads.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace reraderavi::app {

// Which server the directory models show, on the interface thread: the lists
// of one server are never left on screen under another.
struct DirectoryShown {
  std::optional<std::string> server_id;
};

// Lists the server's directory on a worker. The result replaces both models
// (administrator keys, then every other kind), or writes the error's text into
// directory_status and keeps them; a listing of a server that is no longer
// open is dropped.
void reload_directory(const InterfaceLink& link, std::shared_ptr<AppState> app, std::shared_ptr<DirectoryShown> shown,
                      std::string server_id);

// The own certificate's export while the server's certificate names a key the
// user has replaced: contacts would import it for a key the user no longer holds.
inline const char* const kFormerKeyExportText =
    "Export refusé : ce certificat d'organisation a été établi pour votre ancienne clé. Faites une nouvelle demande "
    "de signature (« Demander une signature admin ») et ajoutez de nouveau le serveur depuis le dossier de "
    "l'administrateur.";

struct DirectoryContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<PickedPathSlot> picked_key_document;
  std::shared_ptr<FileDialogs> file_dialogs;
  std::shared_ptr<DirectoryShown> shown = std::make_shared<DirectoryShown>();
  // The thread load that follows discuss_with_contact; nothing is loaded
  // while it is empty.
  ReloadThread load_thread;
};

// open_server_directory, switch_to_directory, export_directory_document,
// export_my_certificate, choose_key_document, import_key_document,
// remove_contact and discuss_with_contact.
class DirectoryHandlers : public std::enable_shared_from_this<DirectoryHandlers> {
 public:
  explicit DirectoryHandlers(DirectoryContext context) : context_(std::move(context)) {}

  void open_server_directory(AppWindow& window);
  void switch_to_directory(AppWindow& window);
  void export_directory_document(AppWindow& window, const QString& file_name);
  void export_my_certificate(AppWindow& window);
  void choose_key_document(AppWindow& window);
  void import_key_document(AppWindow& window);
  void remove_contact(AppWindow& window, const QString& file_name);
  void discuss_with_contact(AppWindow& window, const QString& file_name);

  // The server's directory listed again, as reload_directory does it for
  // the directory this family shows.
  void reload(std::string server_id) const;

 private:
  void show_directory(AppWindow& window);
  void reload_open_directory() const;
  // Saves `bytes` where the user chooses: the status text, or none on success.
  std::optional<QString> save_document(LockCount asked, const QString& title, const QString& default_name,
                                       std::span<const std::uint8_t> bytes) const;

  DirectoryContext context_;
};

std::shared_ptr<DirectoryHandlers> register_directory_handlers(AppWindow& window, DirectoryContext context);

}  // namespace reraderavi::app
