// The strength feedback of the four new-password fields and the three
// application-password actions, on a window without its QML: the policy's and
// the lock's texts through the status properties, what a failure keeps and a
// success empties, the home page with a server-list reload after the first
// run and the unlock, and an action invoked again while it runs.

#include "aes_core/password.hpp"
#include "app/navigation_handlers.hpp"
#include "app/password_handlers.hpp"
#include "controller_test_support.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace reraderavi::app {
namespace {

using testing::HasSubstr;
using testing_support::run_posted;
using testing_support::wait_until;
using velnari_test_support::TempDir;

const QString kStrong = QStringLiteral("Lanterne-Brume-Cobalt-1987!");
const QString kOtherStrong = QStringLiteral("Grelot-Falaise-Turquoise-2024?");

// Each test gets a fresh temporary data folder, a window with no QML, a link to it with its own
// session generation, and an app state on that folder. The password and navigation handlers share
// one counting reload callback, so server_reloads totals the server-list reloads either side asks
// for.
class PasswordHandlers : public testing::Test {
 protected:
  void SetUp() override {
    // The reload does no real work and only counts, so tests can assert exactly 0 or 1 reloads
    // after an outcome.
    auto counted_reload = [this](const InterfaceLink&, std::shared_ptr<AppState>) { ++server_reloads; };
    // Both registrations get the same link, app and counter, so one app state backs every action a
    // test triggers.
    register_password_handlers(window, {.link = link, .app = app, .reload_servers = counted_reload});
    register_navigation_handlers(window, {.link = link,
                                          .app = app,
                                          .return_page = std::make_shared<ReturnPageSlot>(),
                                          .reload_servers = counted_reload});
  }

  // Sets the application password through the first-run form.
  void create_lock(const QString& password) {
    // Creation is driven from the first-run page as in the real flow; a success moves the window
    // to the home page.
    window.set_current_page(PageNumber::FirstRunPage);
    window.set_first_run_password_input(password);
    window.set_first_run_confirm_input(password);
    window.create_app_password();
    // The creation finishes off the calling thread; once the busy flag has fallen, its result has
    // been applied to the window.
    ASSERT_TRUE(wait_until([&] { return !window.app_password_creation_busy(); }));
    // An empty status is the success case; any refusal text stops the helper here.
    ASSERT_EQ(window.app_password_creation_status(), QString());
    // The reload caused by this setup creation is forgotten, so the calling test counts only its
    // own reloads.
    server_reloads = 0;
  }

  // Members are built in declaration order: the folder exists before new_app_state(data.path())
  // runs, and the window exists before link takes a handle to it. Destruction runs in reverse, so
  // app goes before its folder is removed.
  TempDir data;
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<AppState> app = new_app_state(data.path());
  int server_reloads = 0;
};

// Builds what a meter should show straight from the estimator on the UTF-8 bytes of the text. A
// missing warning becomes an empty string, and only the first suggestion is kept, or none if the
// list is empty.
PasswordStrengthFeedback expected_feedback(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const aes_core::PasswordStrength strength = aes_core::estimate_password_strength(utf8.toStdString());
  return {strength.score, QString::fromStdString(strength.score_label),
          QString::fromStdString(strength.warning.value_or("")),
          strength.suggestions.empty() ? QString() : QString::fromStdString(strength.suggestions.front())};
}

// One of the four new-password meters: a name for traces, the edited callback that feeds it, and a
// getter that packs its four displayed properties into a PasswordStrengthFeedback so it compares
// with expected_feedback.
struct StrengthForm {
  const char* name;
  void (AppWindow::*edited)(const QString&);
  std::function<PasswordStrengthFeedback(const AppWindow&)> shown;
};

// The order is relied on: kForms[0] is the first-run meter and kForms[2] the new application
// password meter.
const StrengthForm kForms[] = {
    {"first run", &AppWindow::first_run_password_edited,
     [](const AppWindow& w) {
       return PasswordStrengthFeedback{w.first_run_password_score(), w.first_run_password_strength_text(),
                                       w.first_run_password_warning(), w.first_run_password_suggestion()};
     }},
    {"key creation", &AppWindow::key_creation_password_edited,
     [](const AppWindow& w) {
       return PasswordStrengthFeedback{w.key_creation_password_score(), w.key_creation_password_strength_text(),
                                       w.key_creation_password_warning(), w.key_creation_password_suggestion()};
     }},
    {"new application password", &AppWindow::new_app_password_edited,
     [](const AppWindow& w) {
       return PasswordStrengthFeedback{w.new_app_password_score(), w.new_app_password_strength_text(),
                                       w.new_app_password_warning(), w.new_app_password_suggestion()};
     }},
    {"new key password", &AppWindow::new_key_password_edited,
     [](const AppWindow& w) {
       return PasswordStrengthFeedback{w.new_key_password_score(), w.new_key_password_strength_text(),
                                       w.new_key_password_warning(), w.new_key_password_suggestion()};
     }},
};

// Checks the free function password_strength_feedback alone, with no window or handlers.
TEST(StrengthFeedback, IsTheEstimateOfTheTextAndNothingForAnEmptyOne) {
  // The texts run from one character and common words to a strong passphrase, accented Latin and a
  // non-Latin script, so the UTF-8 conversion is exercised.
  const QString texts[] = {QStringLiteral("a"),
                           QStringLiteral("password"),
                           QStringLiteral("azerty123"),
                           kStrong,
                           QStringLiteral("mot de passe très très long à rallonge"),
                           QStringLiteral("日本語のパスワード")};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const PasswordStrengthFeedback feedback = password_strength_feedback(text);
    EXPECT_EQ(feedback, expected_feedback(text));
    // Any non-empty text gets a score in 0..4, and the label always matches password_score_label
    // of that score.
    EXPECT_GE(feedback.score, 0);
    EXPECT_LE(feedback.score, 4);
    EXPECT_EQ(feedback.strength_text, QString::fromStdString(aes_core::password_score_label(feedback.score)));
  }
  // Empty text yields score -1 with no texts. The meters read this as hidden, distinct from an
  // estimated score of 0.
  EXPECT_EQ(password_strength_feedback(QString()), (PasswordStrengthFeedback{-1, {}, {}, {}}));
  // A common password gets the estimator's words.
  const PasswordStrengthFeedback common = password_strength_feedback(QStringLiteral("password"));
  // Only one of the warning or the suggestion has to be present.
  EXPECT_FALSE(common.warning.isEmpty() && common.suggestion.isEmpty());
}

// Each form is edited and checked alone, and the other three meters must still read -1.
TEST_F(PasswordHandlers, EachEditedCallbackWritesItsOwnFormsMeterOnly) {
  for (const StrengthForm& form : kForms) {
    SCOPED_TRACE(form.name);
    (window.*form.edited)(QStringLiteral("password"));
    EXPECT_EQ(form.shown(window), expected_feedback(QStringLiteral("password")));
    for (const StrengthForm& other : kForms) {
      if (&other == &form) continue;
      EXPECT_EQ(other.shown(window).score, -1) << other.name;
    }

    (window.*form.edited)(kStrong);
    EXPECT_EQ(form.shown(window), expected_feedback(kStrong));
    // The handler must pass the estimate through unchanged, and kStrong must rate at least 3.
    EXPECT_GE(form.shown(window).score, 3);

    // Emptying the field hides the meter and forgets every text.
    (window.*form.edited)(QString());
    EXPECT_EQ(form.shown(window), (PasswordStrengthFeedback{-1, {}, {}, {}}));
  }
}

// Each refusal must leave both fields, the meter, the page and the lock file exactly as they were,
// with no reload.
TEST_F(PasswordHandlers, FirstRunRefusalsKeepTheFormAsTyped) {
  struct Case {
    const char* name;
    QString password;
    QString confirmation;
    bool lock_before;
    std::string status;
  };
  // "too weak" checks only a prefix because the score in the message comes from the estimator. Two
  // empty fields count as length 0 rather than getting their own message. The placeholder lock
  // file shows that any existing file blocks creation.
  const Case cases[] = {
      {"confirmation differs", kStrong, kOtherStrong, false, "les deux saisies du mot de passe ne correspondent pas"},
      {"too short", QStringLiteral("Brume-7!"), QStringLiteral("Brume-7!"), false,
       "mot de passe trop court : 8 caractère(s), minimum requis 12"},
      {"both empty", QString(), QString(), false, "mot de passe trop court : 0 caractère(s), minimum requis 12"},
      {"too weak", QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("aaaaaaaaaaaaaaaa"), false,
       "mot de passe trop faible (score "},
      {"already defined", kStrong, kStrong, true, "mot de passe applicatif déjà défini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's lock file, so lock_before alone decides. Removing a missing file
    // is not an error.
    std::filesystem::remove(data / kAppLockFileName);
    if (c.lock_before) velnari_test_support::write_file(data / kAppLockFileName, "déjà là");
    window.set_current_page(PageNumber::FirstRunPage);
    window.set_first_run_password_input(c.password);
    window.set_first_run_confirm_input(c.confirmation);
    window.first_run_password_edited(c.password);
    const PasswordStrengthFeedback meter = kForms[0].shown(window);
    window.set_app_password_creation_status(QStringLiteral("erreur précédente"));
    server_reloads = 0;

    window.create_app_password();
    // Busy is raised and the status emptied synchronously, before the work completes.
    EXPECT_TRUE(window.app_password_creation_busy());
    EXPECT_EQ(window.app_password_creation_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.app_password_creation_busy(); }));

    // HasSubstr lets the status carry more than the expected phrase.
    EXPECT_THAT(window.app_password_creation_status().toStdString(), HasSubstr(c.status));
    EXPECT_EQ(window.first_run_password_input(), c.password);
    EXPECT_EQ(window.first_run_confirm_input(), c.confirmation);
    EXPECT_EQ(kForms[0].shown(window), meter);
    EXPECT_EQ(window.current_page(), PageNumber::FirstRunPage);
    EXPECT_EQ(server_reloads, 0);
    // No refusal writes a lock, and the "already defined" case keeps the existing file.
    EXPECT_EQ(std::filesystem::exists(data / kAppLockFileName), c.lock_before);
  }
}

TEST_F(PasswordHandlers, FirstRunSuccessEmptiesTheFormAndOpensTheHomePage) {
  window.set_first_run_password_input(kStrong);
  window.set_first_run_confirm_input(kStrong);
  window.first_run_password_edited(kStrong);
  ASSERT_GE(window.first_run_password_score(), 3);

  create_lock(kStrong);
  server_reloads = 0;  // create_lock's own attempt is the one looked at below
  // The lock now exists in the data folder itself, not only in the window's state.
  EXPECT_TRUE(app_lock_exists(data.path()));
  EXPECT_EQ(window.first_run_password_input(), QString());
  EXPECT_EQ(window.first_run_confirm_input(), QString());
  EXPECT_EQ(kForms[0].shown(window), (PasswordStrengthFeedback{-1, {}, {}, {}}));
  EXPECT_EQ(window.current_page(), PageNumber::HomePage);
  EXPECT_EQ(window.app_password_creation_status(), QString());
}

// A separate test because create_lock zeroes the counter; here the single reload after success
// stays visible.
TEST_F(PasswordHandlers, FirstRunSuccessReloadsTheServerList) {
  window.set_current_page(PageNumber::FirstRunPage);
  window.set_first_run_password_input(kStrong);
  window.set_first_run_confirm_input(kStrong);
  window.create_app_password();
  ASSERT_TRUE(wait_until([&] { return !window.app_password_creation_busy(); }));
  EXPECT_EQ(window.current_page(), PageNumber::HomePage);
  EXPECT_EQ(server_reloads, 1);
}

TEST_F(PasswordHandlers, UnlockOutcomes) {
  struct Case {
    const char* name;
    bool lock_exists;
    QString typed;
    std::string status;  // empty: success
  };
  const Case cases[] = {
      {"no lock file", false, kStrong, "aucun mot de passe applicatif défini"},
      {"wrong password", true, kOtherStrong, "mot de passe incorrect"},
      {"empty field", true, QString(), "mot de passe incorrect"},
      {"right password", true, kStrong, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lock_exists && !app_lock_exists(data.path())) create_lock(kStrong);
    // Every case starts from a locked session, including after the previous case unlocked it.
    lock_session(*app);
    window.set_current_page(PageNumber::UnlockPage);
    window.set_unlock_password_input(c.typed);
    window.set_unlock_status(QStringLiteral("erreur précédente"));
    server_reloads = 0;

    window.unlock_application();
    EXPECT_TRUE(window.unlock_busy());
    EXPECT_EQ(window.unlock_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.unlock_busy(); }));

    // Success empties the status and the field, opens the home page and reloads once. A failure
    // keeps the typed text and the page, and does not reload.
    if (c.status.empty()) {
      EXPECT_EQ(window.unlock_status(), QString());
      EXPECT_EQ(window.unlock_password_input(), QString());
      EXPECT_EQ(window.current_page(), PageNumber::HomePage);
      EXPECT_EQ(server_reloads, 1);
    } else {
      EXPECT_THAT(window.unlock_status().toStdString(), HasSubstr(c.status));
      EXPECT_EQ(window.unlock_password_input(), c.typed);
      EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
      EXPECT_EQ(server_reloads, 0);
    }
  }
}

// The cases run in order on one lock. The three refusals must leave kStrong current, so "accepted"
// can change it to kOtherStrong. "wrong current password" is refused even though its replacement
// would be valid.
TEST_F(PasswordHandlers, ApplicationPasswordChangeOutcomes) {
  create_lock(kStrong);
  struct Case {
    const char* name;
    QString current;
    QString replacement;
    QString confirmation;
    std::string status;
    bool changed;
  };
  const Case cases[] = {
      {"wrong current password", kOtherStrong, kOtherStrong, kOtherStrong, "mot de passe incorrect", false},
      {"confirmation differs", kStrong, kOtherStrong, kStrong, "les deux saisies du mot de passe ne correspondent pas",
       false},
      {"new password too short", kStrong, QStringLiteral("court"), QStringLiteral("court"),
       "mot de passe trop court : 5 caractère(s), minimum requis 12", false},
      {"accepted", kStrong, kOtherStrong, kOtherStrong, "Mot de passe applicatif changé.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_current_page(PageNumber::SettingsPage);
    window.set_current_app_password_input(c.current);
    window.set_new_app_password_input(c.replacement);
    window.set_confirm_app_password_input(c.confirmation);
    window.new_app_password_edited(c.replacement);
    const PasswordStrengthFeedback meter = kForms[2].shown(window);

    window.submit_app_password_change();
    EXPECT_TRUE(window.app_password_change_busy());
    EXPECT_EQ(window.app_password_change_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.app_password_change_busy(); }));

    // Unlike creation and unlock, success also leaves a status text, and the window stays on the
    // settings page either way.
    EXPECT_THAT(window.app_password_change_status().toStdString(), HasSubstr(c.status));
    EXPECT_EQ(window.current_page(), PageNumber::SettingsPage);
    if (c.changed) {
      EXPECT_EQ(window.current_app_password_input(), QString());
      EXPECT_EQ(window.new_app_password_input(), QString());
      EXPECT_EQ(window.confirm_app_password_input(), QString());
      EXPECT_EQ(kForms[2].shown(window), (PasswordStrengthFeedback{-1, {}, {}, {}}));
    } else {
      EXPECT_EQ(window.current_app_password_input(), c.current);
      EXPECT_EQ(window.new_app_password_input(), c.replacement);
      EXPECT_EQ(window.confirm_app_password_input(), c.confirmation);
      EXPECT_EQ(kForms[2].shown(window), meter);
    }
  }

  // Opening the settings again empties the success text; the new password
  // now opens the application and the old one no longer does.
  window.open_settings();
  // The success text lasts only until the settings page is opened again.
  EXPECT_EQ(window.app_password_change_status(), QString());
  lock_session(*app);
  // Calls on the session itself prove the stored lock changed, not just the window's fields.
  EXPECT_FALSE(unlock_with_app_password(*app, kStrong.toStdString()));
  EXPECT_TRUE(unlock_with_app_password(*app, kOtherStrong.toStdString()));
}

TEST_F(PasswordHandlers, AnActionInvokedWhileItRunsStartsNothing) {
  struct Case {
    const char* name;
    void (AppWindow::*invoke)();
    void (AppWindow::*set_busy)(const bool&);
    // Plain function pointers; the capture-less lambdas below convert to them.
    bool (*busy)(const AppWindow&);
    void (AppWindow::*set_status)(const QString&);
    QString (*status)(const AppWindow&);
  };
  const Case cases[] = {
      {"create_app_password", &AppWindow::create_app_password, &AppWindow::set_app_password_creation_busy,
       [](const AppWindow& w) { return w.app_password_creation_busy(); }, &AppWindow::set_app_password_creation_status,
       [](const AppWindow& w) { return w.app_password_creation_status(); }},
      {"unlock_application", &AppWindow::unlock_application, &AppWindow::set_unlock_busy,
       [](const AppWindow& w) { return w.unlock_busy(); }, &AppWindow::set_unlock_status,
       [](const AppWindow& w) { return w.unlock_status(); }},
      {"submit_app_password_change", &AppWindow::submit_app_password_change, &AppWindow::set_app_password_change_busy,
       [](const AppWindow& w) { return w.app_password_change_busy(); }, &AppWindow::set_app_password_change_status,
       [](const AppWindow& w) { return w.app_password_change_status(); }},
  };
  window.set_first_run_password_input(kStrong);
  window.set_first_run_confirm_input(kStrong);
  window.set_unlock_password_input(kStrong);
  window.set_current_app_password_input(kStrong);
  window.set_new_app_password_input(kOtherStrong);
  window.set_confirm_app_password_input(kOtherStrong);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset each case, so a success of any action would show as a page change.
    window.set_current_page(PageNumber::FirstRunPage);
    (window.*c.set_busy)(true);
    (window.*c.set_status)(QStringLiteral("en cours"));

    (window.*c.invoke)();
    // Delivers anything the invoke posted, so a queued result would be applied before the checks.
    run_posted();

    // No worker: the running action's flag and text are left to it.
    EXPECT_TRUE(c.busy(window));
    EXPECT_EQ(c.status(window), QStringLiteral("en cours"));
    EXPECT_FALSE(app_lock_exists(data.path()));
    EXPECT_EQ(window.current_page(), PageNumber::FirstRunPage);
    (window.*c.set_busy)(false);
  }
}

// The second call sees the flag raised by the first and starts nothing. So there is no "already
// defined" refusal and only one reload.
TEST_F(PasswordHandlers, TwoQuickCreationsMakeOneLock) {
  window.set_current_page(PageNumber::FirstRunPage);
  window.set_first_run_password_input(kStrong);
  window.set_first_run_confirm_input(kStrong);
  // The button, then Enter in the confirmation field before the result.
  window.create_app_password();
  window.create_app_password();
  ASSERT_TRUE(wait_until([&] { return !window.app_password_creation_busy(); }));
  // Drains anything posted after the flag fell, before the final checks.
  run_posted();
  EXPECT_EQ(window.app_password_creation_status(), QString());
  EXPECT_EQ(window.current_page(), PageNumber::HomePage);
  EXPECT_EQ(server_reloads, 1);
}

// Waits without running the event loop, so that a posted result stays queued,
// until `done` holds; false if it never did (the bound only keeps a broken
// test from hanging).
bool wait_off_the_event_loop(const std::function<bool()>& done) {
  // A 20-second bound, polled every 5 ms on the test thread while the worker runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// "Verrouiller" pressed while a new application password is being written:
// the change reaches the disk, its result is dropped, and the unlock page
// says which password opens the program now, again beside a refusal of the
// old one, until the new one has opened it.
TEST_F(PasswordHandlers, AChangeThatLandsBehindALockIsToldByTheNextUnlock) {
  // The lock lands between the worker storing the new password and the handling of its posted
  // result.
  create_lock(kStrong);
  window.set_current_page(PageNumber::SettingsPage);
  window.set_current_app_password_input(kStrong);
  window.set_new_app_password_input(kOtherStrong);
  window.set_confirm_app_password_input(kOtherStrong);
  window.submit_app_password_change();
  // The new password is on disk and held once the worker is about to post.
  ASSERT_TRUE(wait_off_the_event_loop([&] {
    auto held = require_app_password(*app);
    return held && held->view() == kOtherStrong.toStdString();
  }));
  // The lock comes before the queued result is delivered.
  window.lock_application();
  ASSERT_TRUE(wait_until([&] { return !window.app_password_change_busy(); }));
  // Delivers the queued result, which must then be dropped: the page stays on unlock and the
  // change status stays empty.
  run_posted();
  EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
  EXPECT_EQ(window.app_password_change_status(), QString());
  EXPECT_EQ(window.unlock_status(), kAppPasswordChangedBehindLockText);

  // Uses EXPECT rather than ASSERT, so a stuck unlock is reported and the test goes on.
  auto unlock = [&](const QString& typed) {
    window.set_unlock_password_input(typed);
    window.unlock_application();
    EXPECT_TRUE(wait_until([&] { return !window.unlock_busy(); }));
  };
  // The old password is refused, and the refusal also carries the notice about the change.
  unlock(kStrong);
  EXPECT_THAT(window.unlock_status().toStdString(), HasSubstr("mot de passe incorrect"));
  EXPECT_THAT(window.unlock_status().toStdString(), HasSubstr(kAppPasswordChangedBehindLockText.toStdString()));
  // The new password opens the application.
  unlock(kOtherStrong);
  EXPECT_EQ(window.current_page(), PageNumber::HomePage);

  // Heeded: the next lock and refusal say nothing of it.
  window.lock_application();
  EXPECT_EQ(window.unlock_status(), QString());
  unlock(kStrong);
  EXPECT_THAT(window.unlock_status().toStdString(), HasSubstr("mot de passe incorrect"));
  EXPECT_THAT(window.unlock_status().toStdString(),
              testing::Not(HasSubstr(kAppPasswordChangedBehindLockText.toStdString())));
}

// The change waits for the data folder, which a synchronisation holds, and
// « Verrouiller » comes meanwhile: it is not done, and the settings page says
// so after the unlock, once.
TEST_F(PasswordHandlers, AChangeTheLockOvertookWhileItWaitedIsToldNotDoneByTheSettingsPage) {
  // Registers again with a shared OvertakenNotices and a no-op reload. The password side can then
  // record the overtaken change, and the navigation side can report it on the settings page.
  create_lock(kStrong);
  auto notices = std::make_shared<OvertakenNotices>();
  auto no_reload = [](const InterfaceLink&, std::shared_ptr<AppState>) {};
  register_password_handlers(window, {.link = link, .app = app, .reload_servers = no_reload, .notices = notices});
  register_navigation_handlers(window, {.link = link,
                                        .app = app,
                                        .return_page = std::make_shared<ReturnPageSlot>(),
                                        .reload_servers = no_reload,
                                        .notices = notices});
  window.open_settings();
  // The operation lock is held by hand, so the change has to wait for it.
  app->operation_lock.lock();
  window.set_current_app_password_input(kStrong);
  window.set_new_app_password_input(kOtherStrong);
  window.set_confirm_app_password_input(kOtherStrong);
  window.submit_app_password_change();
  // Exactly one request is waiting on the lock: the change's own.
  ASSERT_TRUE(wait_until([&] { return app->operation_lock.waiting().asked == 1; }));
  // The lock arrives during the wait; the change ends without writing anything.
  window.lock_application();
  // The lock ends the wait at once.
  ASSERT_TRUE(wait_until([&] { return !window.app_password_change_busy(); }));
  run_posted();
  // Released only after the change gave up, so releasing it runs nothing.
  app->operation_lock.unlock();
  // Nothing was written, so, unlike the previous test, the unlock page has no notice.
  EXPECT_EQ(window.unlock_status(), QString());

  // The old password still opens the application, proving the change was not made.
  window.set_unlock_password_input(kStrong);
  window.unlock_application();
  ASSERT_TRUE(wait_until([&] { return !window.unlock_busy(); }));
  ASSERT_EQ(window.current_page(), PageNumber::HomePage);
  window.open_settings();
  // The settings page reports the abandoned change the first time it is opened.
  EXPECT_EQ(window.app_password_change_status(),
            QStringLiteral("Changement du mot de passe applicatif non effectué : application verrouillée. Le "
                           "programme s'ouvre toujours avec l'ancien mot de passe."));
  window.open_settings();
  // Opening the settings a second time shows nothing: the notice is given once.
  EXPECT_EQ(window.app_password_change_status(), QString());
}

// The lock during the unlock drops its result: the window stays on unlock with no reload, yet the
// busy flag still falls.
TEST_F(PasswordHandlers, ALockWhileTheUnlockRunsDropsItsResultButFreesTheButton) {
  create_lock(kStrong);
  lock_session(*app);
  window.set_current_page(PageNumber::UnlockPage);
  window.set_unlock_password_input(kStrong);
  window.unlock_application();
  window.lock_application();
  ASSERT_TRUE(wait_until([&] { return !window.unlock_busy(); }));
  run_posted();
  EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
  EXPECT_EQ(server_reloads, 0);
}

}  // namespace
}  // namespace reraderavi::app
