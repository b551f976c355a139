/*
 * Runs the application-password actions and the live strength meters. Each action refuses to start
 * while its busy flag is set, copies the password fields into secret buffers and hands run_action
 * a worker closure. That closure calls the session operation, wipes the copies and returns a
 * closure for the window. The lock count read when the action starts travels with the operation. A
 * result that a lock dropped reaches the person through the shared OvertakenNotices, which the
 * unlock and settings pages read.
 */
#include "app/password_handlers.hpp"

#include "aes_core/password.hpp"
#include "app/handler_routes.hpp"
#include "app/presentation.hpp"
#include "reraderavi/session/operations.hpp"

#include <utility>

namespace reraderavi::app {
// The page is made current before the hook runs, so the hook already sees the home page.
void PasswordHandlers::enter_home(AppWindow& window) const {
  window.set_current_page(PageNumber::HomePage);
  context_.reload_servers(context_.link, context_.app);
  if (context_.home_entered) context_.home_entered(window);
}

void PasswordHandlers::create_app_password(AppWindow& window) {
  // Enter in a field while the first attempt runs: a second worker would race
  // it to create app_lock.enc.
  if (window.app_password_creation_busy()) return;
  // The first-run page's busy and status setters go to run_action with the worker; self, a
  // shared_ptr from shared_from_this, keeps these handlers alive as long as a closure holds it.
  run_action(
      window, context_.link, {&AppWindow::set_app_password_creation_busy, &AppWindow::set_app_password_creation_status},
      [self = shared_from_this(), password = copy_password(window.first_run_password_input()),
       confirmation = copy_password(window.first_run_confirm_input()),
       asked = lock_count(*context_.app)]() mutable -> ShowResult {
        const auto defined = define_app_password(*self->context_.app, password.view(), confirmation.view(), asked);
        // The copies are wiped as soon as the operation returns, before the result waits for the
        // window.
        password = {};
        confirmation = {};
        return [self, failure = failure_text(defined)](AppWindow& shown) {
          // A refusal leaves both fields as typed so they can be corrected; success empties them
          // and the meter before the home page.
          if (failure) return shown.set_app_password_creation_status(*failure);
          shown.set_first_run_password_input({});
          shown.set_first_run_confirm_input({});
          shown.clear_strength(StrengthMeter::first_run);
          self->enter_home(shown);
        };
      });
}

void PasswordHandlers::unlock_application(AppWindow& window) {
  if (window.unlock_busy()) return;
  run_action(window, context_.link, {&AppWindow::set_unlock_busy, &AppWindow::set_unlock_status},
             [self = shared_from_this(), password = copy_password(window.unlock_password_input()),
              asked = lock_count(*context_.app)]() mutable -> ShowResult {
               const auto unlocked = unlock_with_app_password(*self->context_.app, password.view(), asked);
               password = {};
               return [self, failure = failure_text(unlocked)](AppWindow& shown) {
                 OvertakenNotices& notices = *self->context_.notices;
                 if (failure) {
                   // The old password was refused: the person must learn why.
                   if (!notices.app_password) return shown.set_unlock_status(*failure);
                   return shown.set_unlock_status(*failure + QLatin1Char('\n') + kAppPasswordChangedBehindLockText);
                 }
                 // A successful unlock ends the notice of a changed password, so later refusals no
                 // longer carry it.
                 notices.app_password = false;
                 shown.set_unlock_password_input({});
                 self->enter_home(shown);
               };
             });
}

void PasswordHandlers::submit_app_password_change(AppWindow& window) {
  if (window.app_password_change_busy()) return;
  // Captures app and notices rather than self: no closure here calls a member, and the shared
  // notices stay alive for the when_dropped closures.
  run_action(
      window, context_.link, {&AppWindow::set_app_password_change_busy, &AppWindow::set_app_password_change_status},
      [app = context_.app, notices = context_.notices, current = copy_password(window.current_app_password_input()),
       replacement = copy_password(window.new_app_password_input()),
       confirmation = copy_password(window.confirm_app_password_input()),
       asked = lock_count(*context_.app)]() mutable -> ActionResult {
        const auto changed = reencrypt_app_lock(*app, current.view(), replacement.view(), confirmation.view(), asked);
        current = {};
        replacement = {};
        confirmation = {};
        // show runs when the result reaches the window; when_dropped runs instead when a lock
        // dropped the result, and which one it is depends on whether the change reached the disk.
        ActionResult result{
            .show =
                [failure = failure_text(changed)](AppWindow& shown) {
                  if (failure) return shown.set_app_password_change_status(*failure);
                  shown.set_current_app_password_input({});
                  shown.set_new_app_password_input({});
                  shown.set_confirm_app_password_input({});
                  shown.clear_strength(StrengthMeter::new_app);
                  shown.set_app_password_change_status(QStringLiteral("Mot de passe applicatif changé."));
                },
            .when_dropped = {}};
        // The new password is on disk but the lock dropped the result: the
        // unlock page says which password opens the program now.
        if (changed)
          result.when_dropped = [notices](AppWindow& shown) {
            notices->app_password = true;
            if (shown.current_page() == PageNumber::UnlockPage)
              shown.set_unlock_status(kAppPasswordChangedBehindLockText);
          };
        // Not done: the settings page says so after the unlock.
        else
          result.when_dropped = [notices,
                                 reason = overtaken_reason(changed.error().kind == SessionError::Kind::AppLockLocked,
                                                           session_error_text(changed.error()))](AppWindow& shown) {
            const QString text = QStringLiteral("Changement du mot de passe applicatif non effectué : ") + reason +
                                 QStringLiteral(". Le programme s'ouvre toujours avec l'ancien mot de passe.");
            // On the settings page the reason is shown at once; elsewhere it waits in
            // notices->app_password_change for the settings page after the unlock.
            if (shown.current_page() == PageNumber::SettingsPage)
              shown.set_app_password_change_status(text);
            else
              notices->app_password_change = text;
          };
        return result;
      });
}

// An empty text gives default feedback without calling the estimator; otherwise the score, its
// label, any warning and only the first suggestion are kept.
PasswordStrengthFeedback password_strength_feedback(const QString& text) {
  if (text.isEmpty()) return {};
  velnari_commun::SecretText copy = copy_password(text);
  aes_core::PasswordStrength strength = aes_core::estimate_password_strength(copy.view());
  copy = {};
  PasswordStrengthFeedback feedback;
  feedback.score = strength.score;
  feedback.strength_text = to_qstring(strength.score_label);
  if (strength.warning) feedback.warning = to_qstring(*strength.warning);
  if (!strength.suggestions.empty()) feedback.suggestion = to_qstring(strength.suggestions.front());
  return feedback;
}

std::shared_ptr<PasswordHandlers> register_password_handlers(AppWindow& window, PasswordContext context) {
  auto family = std::make_shared<PasswordHandlers>(std::move(context));
  using F = PasswordHandlers;
  // Each route ties one window signal to one member; the four edited signals share
  // password_edited, whose template argument picks the meter.
  register_routes(window, family,
                  Route{&AppWindow::on_first_run_password_edited, &F::password_edited<StrengthMeter::first_run>},
                  Route{&AppWindow::on_key_creation_password_edited, &F::password_edited<StrengthMeter::key_creation>},
                  Route{&AppWindow::on_new_app_password_edited, &F::password_edited<StrengthMeter::new_app>},
                  Route{&AppWindow::on_new_key_password_edited, &F::password_edited<StrengthMeter::new_key>},
                  Route{&AppWindow::on_create_app_password, &F::create_app_password},
                  Route{&AppWindow::on_unlock_application, &F::unlock_application},
                  Route{&AppWindow::on_submit_app_password_change, &F::submit_app_password_change});
  return family;
}

}  // namespace reraderavi::app
