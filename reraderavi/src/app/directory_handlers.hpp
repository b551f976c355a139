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
#include <optional>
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
void reload_directory(const InterfaceLink& link, std::shared_ptr<AppState> app,
                      std::shared_ptr<DirectoryShown> shown, std::string server_id);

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
void register_directory_handlers(AppWindow& window, const DirectoryContext& context);

}  // namespace reraderavi::app
