#include "app/controller.hpp"

#include "app/conversation_handlers.hpp"
#include "app/directory_handlers.hpp"
#include "app/fixed_texts.hpp"
#include "app/key_handlers.hpp"
#include "app/navigation.hpp"
#include "app/password_handlers.hpp"
#include "app/permanent_connection.hpp"
#include "app/preference_handlers.hpp"
#include "app/reloads.hpp"
#include "app/server_handlers.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/preferences.hpp"

namespace reraderavi::app {

std::expected<Controller, std::string> start_controller(AppWindow& window, const EnvironmentLookup& environment,
                                                        std::shared_ptr<FileDialogs> file_dialogs) {
  const DataFolderChoice data_folder = choose_data_folder(environment);
  if (auto prepared = prepare_data_folder(data_folder); !prepared) return std::unexpected(prepared.error());

  // Before the clean-up of new_app_state, which would delete the files of a
  // program or window already working on the folder.
  auto folder_lock = DataFolderLock::take(data_folder.path);
  if (!folder_lock) return std::unexpected(format_data_folder_lock_error(folder_lock.error()));

  Controller controller{.folder_lock = std::move(*folder_lock)};
  controller.link = {WindowHandle(window), std::make_shared<SessionGeneration>()};
  controller.app = new_app_state(data_folder.path);

  if (auto title = window_title_for(environment)) window.set_window_title(*title);
  window.set_app_version(QStringLiteral("0.1.0"));
  window.set_third_party_licences_text(third_party_licences_text());
  window.set_end_user_agreement_text(end_user_agreement_text());
  window.apply_theme(static_cast<int>(current_preferences().theme));
  window.set_current_page(PageNumber::BrandBlock);

  controller.return_page = std::make_shared<ReturnPageSlot>(PageNumber::HomePage);
  const bool permanent = current_preferences().permanent_connection;
  controller.permanent_connection_switch = std::make_shared<PermanentConnectionSwitch>(permanent);
  window.set_permanent_connection_checked(permanent);
  controller.servers_being_synced = std::make_shared<ServersBeingSynced>();
  controller.picked_admin_folder = std::make_shared<PickedPathSlot>();
  controller.picked_key_document = std::make_shared<PickedPathSlot>();
  controller.picked_private_key = std::make_shared<PickedPathSlot>();
  controller.file_dialogs = file_dialogs ? std::move(file_dialogs) : make_file_dialogs(controller.link.window);

  const ServerHandlersContext servers{.link = controller.link,
                                     .app = controller.app,
                                     .picked_admin_folder = controller.picked_admin_folder,
                                     .file_dialogs = controller.file_dialogs};
  register_navigation_handlers(window, {.link = controller.link,
                                        .app = controller.app,
                                        .return_page = controller.return_page,
                                        .reload_conversations = &reload_conversations,
                                        .refill_server_page = [servers](AppWindow& shown) {
                                          refill_server_page(shown, servers);
                                        }});
  register_server_handlers(window, servers);
  start_permanent_connection({.link = controller.link,
                              .app = controller.app,
                              .permanent_switch = controller.permanent_connection_switch,
                              .servers_being_synced = controller.servers_being_synced,
                              .reload_conversations = &reload_conversations,
                              .reload_thread = &reload_thread});
  register_key_handlers(window, {.link = controller.link,
                                 .app = controller.app,
                                 .picked_private_key = controller.picked_private_key,
                                 .file_dialogs = controller.file_dialogs});
  // The directory shown is shared with the conversation handlers, which reload
  // it after a sender was accepted.
  auto directory_shown = std::make_shared<DirectoryShown>();
  register_directory_handlers(window, {.link = controller.link,
                                       .app = controller.app,
                                       .picked_key_document = controller.picked_key_document,
                                       .file_dialogs = controller.file_dialogs,
                                       .shown = directory_shown,
                                       .load_thread = &reload_thread});
  register_conversation_handlers(
      window, {.link = controller.link,
               .app = controller.app,
               .reload_directory = [directory_shown](const InterfaceLink& link, std::shared_ptr<AppState> app,
                                                     std::string server_id) {
                 reload_directory(link, std::move(app), directory_shown, std::move(server_id));
               }});
  register_preference_handlers(window, {.link = controller.link,
                                        .permanent_connection_switch = controller.permanent_connection_switch});
  register_password_handlers(window, {.link = controller.link, .app = controller.app});
  return controller;
}

}  // namespace reraderavi::app
