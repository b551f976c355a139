#include "app/controller.hpp"

#include "app/fixed_texts.hpp"
#include "app/navigation.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/preferences.hpp"

namespace reraderavi::app {
namespace {

// Read anew each time; with no configuration folder, the defaults.
Preferences current_preferences() {
  const auto folder = config_dir();
  return folder ? load_preferences(*folder) : Preferences{};
}

}  // namespace

std::expected<Controller, std::string> start_controller(AppWindow& window, const EnvironmentLookup& environment) {
  const DataFolderChoice data_folder = choose_data_folder(environment);
  if (auto prepared = prepare_data_folder(data_folder); !prepared) return std::unexpected(prepared.error());

  Controller controller;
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
  controller.file_dialogs = make_file_dialogs(controller.link.window);

  register_navigation_handlers(window, {.link = controller.link,
                                        .app = controller.app,
                                        .return_page = controller.return_page});
  return controller;
}

}  // namespace reraderavi::app
