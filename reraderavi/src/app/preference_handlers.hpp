#pragma once

// The two preferences, chosen on the theme and settings pages: each takes
// effect at once and rewrites preferences.json on the interface thread, the
// other value being read back from the file first.

#include "app/shared_slots.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/store/preferences.hpp"

#include <memory>
#include <string_view>

namespace reraderavi::app {

// Read anew on every call; with no configuration folder, the defaults.
Preferences current_preferences();

// Writes the preferences; a failure is only printed to standard error as
// `failure_lead` followed by the error's text ("thème non enregistré : " after
// a theme choice, "réglage non enregistré : " after the switch): what the user
// chose stays in effect for this run.
void save_chosen_preferences(const Preferences& preferences, std::string_view failure_lead);

struct PreferenceContext {
  std::shared_ptr<PermanentConnectionSwitch> permanent_connection_switch;
};

// choose_theme and set_permanent_connection.
class PreferenceHandlers {
 public:
  explicit PreferenceHandlers(PreferenceContext context) : context_(std::move(context)) {}

  void choose_theme(AppWindow& window, int index);
  void set_permanent_connection(AppWindow& window, bool state);

 private:
  PreferenceContext context_;
};

std::shared_ptr<PreferenceHandlers> register_preference_handlers(AppWindow& window, PreferenceContext context);

}  // namespace reraderavi::app
