#pragma once

// The live strength feedback of the four new-password fields, and the three
// actions around the application password: setting it on the first-run page,
// unlocking the application, changing it on the settings page.

#include "app/reloads.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <QString>

#include <functional>
#include <memory>

namespace reraderavi::app {

// The estimate of the password alone; the text's UTF-8 copy is wiped once made.
PasswordStrengthFeedback password_strength_feedback(const QString& text);

// What the unlock page says when a change of the application password
// reached the disk while "Verrouiller" dropped its result.
inline const QString kAppPasswordChangedBehindLockText =
    QStringLiteral("Le mot de passe applicatif a été changé juste avant le verrouillage : "
                   "utilisez le nouveau mot de passe.");

struct PasswordContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  ReloadServers reload_servers = &app::reload_servers;
  std::shared_ptr<OvertakenNotices> notices = std::make_shared<OvertakenNotices>();
  // Each entry to the home page after an unlock (none: nothing more).
  std::function<void(AppWindow&)> home_entered = {};
};

// first_run_password_edited, key_creation_password_edited,
// new_app_password_edited, new_key_password_edited, create_app_password,
// unlock_application and submit_app_password_change. An action invoked while
// its busy flag is set (Enter in a field while it runs) starts nothing. A
// change that reached the disk after a lock dropped its result is told on the
// unlock page, and again with each refused unlock, until an unlock succeeds.
class PasswordHandlers : public std::enable_shared_from_this<PasswordHandlers> {
 public:
  explicit PasswordHandlers(PasswordContext context) : context_(std::move(context)) {}

  // The meter of the edited field, for its whole text.
  template <StrengthMeter meter>
  void password_edited(AppWindow& window, const QString& text) {
    window.show_strength(meter, password_strength_feedback(text));
  }
  void create_app_password(AppWindow& window);
  void unlock_application(AppWindow& window);
  void submit_app_password_change(AppWindow& window);

 private:
  // The home page after the application password was set or given.
  void enter_home(AppWindow& window) const;

  PasswordContext context_;
};

std::shared_ptr<PasswordHandlers> register_password_handlers(AppWindow& window, PasswordContext context);

}  // namespace reraderavi::app
