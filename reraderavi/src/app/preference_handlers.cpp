/*
 * Applies and stores the theme and permanent-connection choices. Each handler acts on the window
 * or the shared switch first, then saves both preferences, taking the one it did not change from
 * the file as it stands at that moment.
 */
#include "app/preference_handlers.hpp"

#include "app/handler_routes.hpp"
#include "reraderavi/store/paths.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace reraderavi::app {

Preferences current_preferences() {
  const auto folder = config_dir();
  return folder ? load_preferences(*folder) : Preferences{};
}

// The error is printed as a single line, lead first and newline last. Nothing is returned, so the
// caller goes on as if the save had worked.
void save_chosen_preferences(const Preferences& preferences, std::string_view failure_lead) {
  if (auto saved = save_preferences(preferences); !saved) {
    const std::string line = std::string(failure_lead) + format_preferences_error(saved.error()) + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

void PreferenceHandlers::choose_theme(AppWindow& window, int index) {
  // Applied unchanged: an index outside 0 to 3 shows the first theme.
  window.apply_theme(index);
  // A negative index is stored as 0. The permanent-connection value is read back from the file so
  // that this save does not overwrite it.
  save_chosen_preferences({.theme = index > 0 ? static_cast<std::uint32_t>(index) : 0u,
                           .permanent_connection = current_preferences().permanent_connection},
                          "thème non enregistré : ");
}

void PreferenceHandlers::set_permanent_connection(AppWindow&, bool state) {
  // The permanent-connection threads see it at their next check. The
  // settings page's switch has already set permanent_connection_checked.
  context_.permanent_connection_switch->exchange(state);
  save_chosen_preferences({.theme = current_preferences().theme, .permanent_connection = state},
                          "réglage non enregistré : ");
}

std::shared_ptr<PreferenceHandlers> register_preference_handlers(AppWindow& window, PreferenceContext context) {
  auto family = std::make_shared<PreferenceHandlers>(std::move(context));
  register_routes(window, family, Route{&AppWindow::on_choose_theme, &PreferenceHandlers::choose_theme},
                  Route{&AppWindow::on_set_permanent_connection, &PreferenceHandlers::set_permanent_connection});
  return family;
}

}  // namespace reraderavi::app
