#pragma once

// The live strength feedback of the four new-password fields, and the three
// actions around the application password: setting it on the first-run page,
// unlocking the application, changing it on the settings page.

#include "app/reloads.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <QString>

#include <memory>

namespace reraderavi::app {

// What the strength meter of one field shows: a score of -1 and empty texts
// for an empty field, else the estimate's score (0 to 4), its French label,
// its warning and its first suggestion (empty when it gave none).
struct StrengthFeedback {
  int score = -1;
  QString strength_text;
  QString warning;
  QString suggestion;
  bool operator==(const StrengthFeedback&) const = default;
};

// The estimate of the password alone; the text's UTF-8 copy is wiped once made.
StrengthFeedback password_strength_feedback(const QString& text);

// The four window properties that describe one new-password field.
struct StrengthProperties {
  void (AppWindow::*set_score)(const int&);
  void (AppWindow::*set_strength_text)(const QString&);
  void (AppWindow::*set_warning)(const QString&);
  void (AppWindow::*set_suggestion)(const QString&);
};

inline constexpr StrengthProperties kFirstRunStrength{
    &AppWindow::set_first_run_password_score, &AppWindow::set_first_run_password_strength_text,
    &AppWindow::set_first_run_password_warning, &AppWindow::set_first_run_password_suggestion};
inline constexpr StrengthProperties kKeyCreationStrength{
    &AppWindow::set_key_creation_password_score, &AppWindow::set_key_creation_password_strength_text,
    &AppWindow::set_key_creation_password_warning, &AppWindow::set_key_creation_password_suggestion};
inline constexpr StrengthProperties kNewAppPasswordStrength{
    &AppWindow::set_new_app_password_score, &AppWindow::set_new_app_password_strength_text,
    &AppWindow::set_new_app_password_warning, &AppWindow::set_new_app_password_suggestion};
inline constexpr StrengthProperties kNewKeyPasswordStrength{
    &AppWindow::set_new_key_password_score, &AppWindow::set_new_key_password_strength_text,
    &AppWindow::set_new_key_password_warning, &AppWindow::set_new_key_password_suggestion};

// Writes score, label, warning and suggestion, in that order.
void show_strength(AppWindow& window, const StrengthProperties& properties, const StrengthFeedback& feedback);

// The meter of an emptied field: score -1 (which hides it) and no texts, so
// that nothing said of the previous password stays in the window.
inline void clear_strength(AppWindow& window, const StrengthProperties& properties) {
  show_strength(window, properties, StrengthFeedback{});
}

struct PasswordContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  ReloadServers reload_servers = &app::reload_servers;
};

// first_run_password_edited, key_creation_password_edited,
// new_app_password_edited, new_key_password_edited, create_app_password,
// unlock_application and submit_app_password_change. An action invoked while
// its busy flag is set (Enter in a field while it runs) starts nothing.
void register_password_handlers(AppWindow& window, const PasswordContext& context);

}  // namespace reraderavi::app
