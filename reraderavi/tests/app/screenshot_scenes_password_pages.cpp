// The first-run and unlock pages with a status text, with the strength meter
// at a weak and at a strong score, and busy.

#include "screenshot_scenes.hpp"

namespace reraderavi::app::screenshots {

// The lambdas capture `masked` by value. They outlive this function inside the returned scenes, so
// a reference to the local would dangle.
std::vector<Scene> password_pages_scenes() {
  const QString masked = QStringLiteral("motdepasse");
  return {
      {"meter-weak", PageNumber::FirstRunPage,
       [masked](AppWindow& w) {
         w.set_first_run_password_input(masked);
         // Score and strength text go together across the scenes: 1 "faible", 2 "moyen", 3 "fort",
         // 4 "très fort".
         w.set_first_run_password_score(1);
         w.set_first_run_password_strength_text(QStringLiteral("faible"));
         w.set_first_run_password_warning(QStringLiteral("This is similar to a commonly used password."));
         w.set_first_run_password_suggestion(QStringLiteral("Add another word or two. Uncommon words are better."));
       }},
      {"meter-strong", PageNumber::FirstRunPage,
       [masked](AppWindow& w) {
         // The doubled text, "motdepassemotdepasse", suits the strongest score.
         w.set_first_run_password_input(masked + masked);
         w.set_first_run_password_score(4);
         w.set_first_run_password_strength_text(QStringLiteral("très fort"));
       }},
      {"status", PageNumber::FirstRunPage,
       [masked](AppWindow& w) {
         w.set_first_run_password_input(masked);
         // The confirmation differs from the password, which matches the mismatch status set
         // below.
         w.set_first_run_confirm_input(QStringLiteral("autre"));
         w.set_first_run_password_score(2);
         w.set_first_run_password_strength_text(QStringLiteral("moyen"));
         w.set_first_run_password_suggestion(QStringLiteral("Add another word or two. Uncommon words are better."));
         w.set_app_password_creation_status(QStringLiteral("mot de passe ne respectant pas la politique minimale : les "
                                                           "deux saisies du mot de passe ne correspondent pas"));
       }},
      {"busy", PageNumber::FirstRunPage,
       [masked](AppWindow& w) {
         w.set_first_run_password_input(masked);
         w.set_first_run_confirm_input(masked);
         w.set_first_run_password_score(3);
         w.set_first_run_password_strength_text(QStringLiteral("fort"));
         // Both inputs agree here and creation is shown as running.
         w.set_app_password_creation_busy(true);
       }},
      {"status", PageNumber::UnlockPage,
       [masked](AppWindow& w) {
         // The unlock page reuses the scene names "status" and "busy". The page number is part of
         // each picture's file name, so the names do not collide.
         w.set_unlock_password_input(masked);
         w.set_unlock_status(QStringLiteral("mot de passe incorrect"));
       }},
      {"busy", PageNumber::UnlockPage,
       [masked](AppWindow& w) {
         w.set_unlock_password_input(masked);
         w.set_unlock_busy(true);
       }},
  };
}

}  // namespace reraderavi::app::screenshots
