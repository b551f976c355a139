/*
 * Starts the controller on a window: chooses and prepares the data folder, locks it, builds the
 * shared application state, sets the window's fixed texts and first page, and registers every
 * handler family. The lock has to come before new_app_state, whose clean-up would otherwise delete
 * files of another program using the folder. Handler families share shared pointers to the
 * return-page slot, the permanent-connection switch, the set of servers being synced and the
 * overtaken notices. Lambdas that capture the server, directory and connection objects let one
 * family call into another.
 */
#include "app/controller.hpp"

#include "app/conversation_handlers.hpp"
#include "app/directory_handlers.hpp"
#include "app/fixed_texts.hpp"
#include "app/key_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "app/password_handlers.hpp"
#include "app/permanent_connection.hpp"
#include "app/preference_handlers.hpp"
#include "app/presentation.hpp"
#include "app/reloads.hpp"
#include "app/server_handlers.hpp"
#include "app/worker.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/preferences.hpp"

namespace reraderavi::app {
namespace {

// The window's fixed texts and what start-up shows first.
void set_up_window(AppWindow& window, const EnvironmentLookup& environment, bool permanent) {
  // A title is set only when window_title_for gives one for this environment; otherwise the window
  // keeps its own.
  if (auto title = window_title_for(environment)) window.set_window_title(*title);
  window.set_app_version(QStringLiteral("0.1.0"));
  window.set_third_party_licences_text(third_party_licences_text());
  window.set_end_user_agreement_text(end_user_agreement_text());
  // The saved theme reaches Theme before the first page is shown.
  window.apply_theme(static_cast<int>(current_preferences().theme));
  window.set_current_page(PageNumber::BrandBlock);
  window.set_permanent_connection_checked(permanent);
}

// Registers every handler family on the window and starts the permanent connection.
void register_families(AppWindow& window, const Controller& controller, std::shared_ptr<FileDialogs> file_dialogs) {
  const InterfaceLink& link = controller.link;
  // What a lock overtook, told after the unlock by the page that asked for it.
  auto notices = std::make_shared<OvertakenNotices>();
  // The returned object is kept so the navigation family can refill the server page through it.
  auto servers = register_server_handlers(window, {.link = link,
                                                   .app = controller.app,
                                                   .picked_admin_folder = std::make_shared<PickedPathSlot>(),
                                                   .file_dialogs = file_dialogs,
                                                   .notices = notices});
  register_navigation_handlers(
      window, {.link = link,
               .app = controller.app,
               .return_page = controller.return_page,
               .reload_conversations = &reload_conversations,
               .refill_server_page = [servers](AppWindow& shown) { servers->refill_server_page(shown); },
               .notices = notices});
  // Refused, the home page tells it once unlocked and it is tried again at
  // each entry to that page; the program goes on without it meanwhile.
  auto connection = std::make_shared<PermanentConnectionStarter>(
      PermanentConnectionContext{.link = link,
                                 .app = controller.app,
                                 .permanent_switch = controller.permanent_connection_switch,
                                 .servers_being_synced = controller.servers_being_synced,
                                 .reload_conversations = &reload_conversations,
                                 .reload_thread = &reload_thread});
  // Tried once at start-up; the password family tries again on each entry to the home page.
  connection->ensure_started(window);
  register_key_handlers(window, {.link = link,
                                 .app = controller.app,
                                 .picked_private_key = std::make_shared<PickedPathSlot>(),
                                 .file_dialogs = file_dialogs,
                                 .notices = notices});
  // Kept so the conversation family can reload the directory after a sender is accepted.
  auto directory = register_directory_handlers(window, {.link = link,
                                                        .app = controller.app,
                                                        .picked_key_document = std::make_shared<PickedPathSlot>(),
                                                        .file_dialogs = file_dialogs,
                                                        .load_thread = &reload_thread});
  // The conversation handlers reload the directory after a sender was accepted.
  register_conversation_handlers(
      window, {.link = link,
               .app = controller.app,
               .reload_directory = [directory](const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id) {
                 // Only the server identifier is used; the link and state arguments are ignored by
                 // this reload.
                 directory->reload(std::move(server_id));
               }});
  // The same switch the connection starter holds, so a change of this preference reaches it.
  register_preference_handlers(window, {.permanent_connection_switch = controller.permanent_connection_switch});
  register_password_handlers(
      window, {.link = link, .app = controller.app, .notices = notices, .home_entered = [connection](AppWindow& shown) {
                 connection->ensure_started(shown);
               }});
}

}  // namespace

std::expected<Controller, std::string> start_controller(AppWindow& window, const EnvironmentLookup& environment,
                                                        std::shared_ptr<FileDialogs> file_dialogs) {
  const DataFolderChoice data_folder = choose_data_folder(environment);
  // A folder that cannot be prepared ends start-up with its error text, before any lock or state
  // exists.
  if (auto prepared = prepare_data_folder(data_folder); !prepared) return std::unexpected(prepared.error());

  // Before the clean-up of new_app_state, which would delete the files of a
  // program or window already working on the folder.
  auto folder_lock = DataFolderLock::take(data_folder.path);
  if (!folder_lock) return std::unexpected(format_data_folder_lock_error(folder_lock.error()));

  // The Controller owns the lock from here on and holds it as long as it lives.
  Controller controller{.folder_lock = std::move(*folder_lock)};
  controller.link = {WindowHandle(window), std::make_shared<SessionGeneration>()};
  controller.app = new_app_state(data_folder.path);
  // Read once and used for both the window's check box and the switch, so the two start in
  // agreement.
  const bool permanent = current_preferences().permanent_connection;
  set_up_window(window, environment, permanent);
  // Where the return page points until a page sets another.
  controller.return_page = std::make_shared<ReturnPageSlot>(PageNumber::HomePage);
  controller.permanent_connection_switch = std::make_shared<PermanentConnectionSwitch>(permanent);
  controller.servers_being_synced = std::make_shared<ServersBeingSynced>();
  register_families(window, controller,
                    file_dialogs ? std::move(file_dialogs) : make_file_dialogs(controller.link.window));
  return controller;
}

}  // namespace reraderavi::app
