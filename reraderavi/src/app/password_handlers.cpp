#include "app/password_handlers.hpp"

#include "aes_core/password.hpp"
#include "app/rows.hpp"
#include "reraderavi/session/operations.hpp"

#include <optional>
#include <utility>

namespace reraderavi::app {
namespace {

// The display text of a failed operation; none on success.
std::optional<QString> failure_text(const SessionResult<void>& result) {
  if (result) return std::nullopt;
  return to_qstring(fmt_session_error(result.error()));
}

void register_strength_handler(AppWindow& window, void (AppWindow::*on_edited)(std::function<void(const QString&)>),
                               StrengthMeter meter, WindowHandle handle) {
  (window.*on_edited)([handle = std::move(handle), meter](const QString& text) {
    if (AppWindow* shown = handle.get()) shown->show_strength(meter, password_strength_feedback(text));
  });
}

void create_app_password(AppWindow& window, const PasswordContext& context) {
  // Enter in a field while the first attempt runs: a second worker would race
  // it to create app_lock.enc.
  if (window.app_password_creation_busy()) return;
  auto password = copy_password(window.first_run_password_input());
  auto confirmation = copy_password(window.first_run_confirm_input());
  window.set_app_password_creation_busy(true);
  window.set_app_password_creation_status({});
  spawn_worker([sink = context.link.result_sink(), context, password = std::move(password),
                confirmation = std::move(confirmation), asked = lock_count(*context.app)]() mutable {
    const auto defined = define_app_password(*context.app, password.view(), confirmation.view(), asked);
    password = {};
    confirmation = {};
    sink.post(
        [failure = failure_text(defined), context](AppWindow& shown) {
          if (failure) {
            shown.set_app_password_creation_status(*failure);
            return;
          }
          shown.set_first_run_password_input({});
          shown.set_first_run_confirm_input({});
          shown.clear_strength(StrengthMeter::first_run);
          shown.set_current_page(PageNumber::HomePage);
          context.reload_servers(context.link, context.app);
        },
        [](AppWindow& shown) { shown.set_app_password_creation_busy(false); });
  });
}

void unlock_application(AppWindow& window, const PasswordContext& context) {
  if (window.unlock_busy()) return;
  auto password = copy_password(window.unlock_password_input());
  window.set_unlock_busy(true);
  window.set_unlock_status({});
  spawn_worker([sink = context.link.result_sink(), context, password = std::move(password),
                asked = lock_count(*context.app)]() mutable {
    const auto unlocked = unlock_with_app_password(*context.app, password.view(), asked);
    password = {};
    sink.post(
        [failure = failure_text(unlocked), context](AppWindow& shown) {
          if (failure) {
            shown.set_unlock_status(*failure);
            return;
          }
          shown.set_unlock_password_input({});
          shown.set_current_page(PageNumber::HomePage);
          context.reload_servers(context.link, context.app);
        },
        [](AppWindow& shown) { shown.set_unlock_busy(false); });
  });
}

void submit_app_password_change(AppWindow& window, const PasswordContext& context) {
  if (window.app_password_change_busy()) return;
  auto current = copy_password(window.current_app_password_input());
  auto replacement = copy_password(window.new_app_password_input());
  auto confirmation = copy_password(window.confirm_app_password_input());
  window.set_app_password_change_busy(true);
  window.set_app_password_change_status({});
  spawn_worker([sink = context.link.result_sink(), context, current = std::move(current),
                replacement = std::move(replacement), confirmation = std::move(confirmation),
                asked = lock_count(*context.app)]() mutable {
    const auto changed =
        reencrypt_app_lock(*context.app, current.view(), replacement.view(), confirmation.view(), asked);
    current = {};
    replacement = {};
    confirmation = {};
    sink.post(
        [failure = failure_text(changed)](AppWindow& shown) {
          if (failure) {
            shown.set_app_password_change_status(*failure);
            return;
          }
          shown.set_current_app_password_input({});
          shown.set_new_app_password_input({});
          shown.set_confirm_app_password_input({});
          shown.clear_strength(StrengthMeter::new_app);
          shown.set_app_password_change_status(QStringLiteral("Mot de passe applicatif changé."));
        },
        [](AppWindow& shown) { shown.set_app_password_change_busy(false); });
  });
}

}  // namespace

StrengthFeedback password_strength_feedback(const QString& text) {
  if (text.isEmpty()) return {};
  velnari_commun::SecretText copy = copy_password(text);
  aes_core::PasswordStrength strength = aes_core::estimate_password_strength(copy.view());
  copy = {};
  StrengthFeedback feedback;
  feedback.score = strength.score;
  feedback.strength_text = to_qstring(strength.score_label);
  if (strength.warning) feedback.warning = to_qstring(*strength.warning);
  if (!strength.suggestions.empty()) feedback.suggestion = to_qstring(strength.suggestions.front());
  return feedback;
}

void register_password_handlers(AppWindow& window, const PasswordContext& context) {
  const WindowHandle handle = context.link.window;
  register_strength_handler(window, &AppWindow::on_first_run_password_edited, StrengthMeter::first_run, handle);
  register_strength_handler(window, &AppWindow::on_key_creation_password_edited, StrengthMeter::key_creation, handle);
  register_strength_handler(window, &AppWindow::on_new_app_password_edited, StrengthMeter::new_app, handle);
  register_strength_handler(window, &AppWindow::on_new_key_password_edited, StrengthMeter::new_key, handle);

  window.on_create_app_password([handle, context] {
    if (AppWindow* shown = handle.get()) create_app_password(*shown, context);
  });
  window.on_unlock_application([handle, context] {
    if (AppWindow* shown = handle.get()) unlock_application(*shown, context);
  });
  window.on_submit_app_password_change([handle, context] {
    if (AppWindow* shown = handle.get()) submit_app_password_change(*shown, context);
  });
}

}  // namespace reraderavi::app
