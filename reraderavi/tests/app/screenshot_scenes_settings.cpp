// The settings, theme and information pages beyond their plain state: the
// password form with its meter and status, a change under way, the
// information page's licence and agreement tabs with the program's own texts.

#include "app/fixed_texts.hpp"
#include "screenshot_scenes.hpp"

#include <QQuickWindow>

namespace reraderavi::app::screenshots {
namespace {

void show_information_tab(AppWindow& window, int tab) {
  window.set_third_party_licences_text(third_party_licences_text());
  window.set_end_user_agreement_text(end_user_agreement_text());
  if (QObject* tabs = window.quick_window()->findChild<QObject*>(QStringLiteral("information_tabs")))
    tabs->setProperty("currentIndex", tab);
}

}  // namespace

std::vector<Scene> settings_scenes() {
  return {
      {"meter", PageNumber::SettingsPage,
       [](AppWindow& window) {
         window.set_permanent_connection_checked(true);
         window.set_current_app_password_input(QStringLiteral("ancien mot de passe"));
         window.set_new_app_password_input(QStringLiteral("motdepasse"));
         window.set_new_app_password_score(1);
         window.set_new_app_password_strength_text(QStringLiteral("faible"));
         window.set_new_app_password_warning(QStringLiteral("This is similar to a commonly used password."));
         window.set_new_app_password_suggestion(QStringLiteral("Add another word or two. Uncommon words are better."));
         window.set_app_password_change_status(
             QStringLiteral("mot de passe trop faible : choisissez un mot de passe plus difficile à deviner"));
       }},
      {"busy", PageNumber::SettingsPage, [](AppWindow& window) { window.set_app_password_change_busy(true); }},
      {"licences", PageNumber::InformationPage, [](AppWindow& window) { show_information_tab(window, 1); }},
      {"agreement", PageNumber::InformationPage, [](AppWindow& window) { show_information_tab(window, 2); }},
  };
}

}  // namespace reraderavi::app::screenshots
