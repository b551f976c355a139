// The navigation callbacks on a window without its QML: the first page after
// the start screen, the return page of the theme and information pages, the
// back map with the reload of the page it leads to, and the lock.

#include "app/navigation_handlers.hpp"
#include "controller_test_support.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include "velnari_commun/stop.hpp"
#include <string>
#include <thread>
#include <vector>

namespace reraderavi::app {
namespace {

using testing_support::wait_until;
using velnari_test_support::TempDir;

// Fixture that wires the navigation callbacks onto a window with no QML loaded. The two reload
// callbacks are replaced by recorders, so each test sees which reloads a navigation asked for
// without any reload actually running.
class Navigation : public testing::Test {
 protected:
  // Registration runs after every member below is built. The fake server reload only counts its
  // calls. The fake conversation reload keeps the server id it was given, so a test can check both
  // that it ran and which server it was for.
  void SetUp() override {
    register_navigation_handlers(
        window, {.link = link,
                 .app = app,
                 .return_page = return_page,
                 .reload_servers = [this](const InterfaceLink&, std::shared_ptr<AppState>) { ++server_reloads; },
                 .reload_conversations = [this](const InterfaceLink&, std::shared_ptr<AppState>,
                                                std::string server_id) { conversation_reloads.push_back(server_id); }});
  }

  // Declared first on purpose: members are built in declaration order, and `app` on the line that
  // builds it reads `data.path()`, so the temporary directory must already exist.
  TempDir data;
  AppWindow window;
  // The link carries its own SessionGeneration. The lock test reads `current()` before and after
  // locking to see that the generation moved.
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<AppState> app = new_app_state(data.path());
  // Shared slot for the page that the theme and information pages go back to. It starts at
  // HomePage, and tests store their own value before each case.
  std::shared_ptr<ReturnPageSlot> return_page = std::make_shared<ReturnPageSlot>(PageNumber::HomePage);
  int server_reloads = 0;
  std::vector<std::string> conversation_reloads;
};

// `choose_start_page` acts only while BrandBlock is shown. It goes to UnlockPage when the app lock
// file exists and to FirstRunPage when it does not. On any other page the call leaves the page as
// it is.
TEST_F(Navigation, StartPageOnlyFromTheStartScreen) {
  struct Case {
    PageNumber shown;
    bool app_lock;
    PageNumber expected;
  };
  // The presence of the lock file alone decides UnlockPage or FirstRunPage; its contents never
  // change between cases.
  const Case cases[] = {
      {PageNumber::BrandBlock, true, PageNumber::UnlockPage},
      {PageNumber::BrandBlock, false, PageNumber::FirstRunPage},
      // The start screen's timer keeps firing after the user moved on.
      {PageNumber::FirstRunPage, true, PageNumber::FirstRunPage},
      {PageNumber::UnlockPage, false, PageNumber::UnlockPage},
      {PageNumber::HomePage, true, PageNumber::HomePage},
      {PageNumber::SettingsPage, false, PageNumber::SettingsPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << int(c.shown) << ", app_lock.enc " << c.app_lock);
    // The file is removed first and written again only when the case asks for it. Without the
    // removal, a file left by an earlier case would turn every later case into the locked one.
    std::filesystem::remove(data / kAppLockFileName);
    if (c.app_lock) velnari_test_support::write_file(data / kAppLockFileName, "x");
    window.set_current_page(c.shown);
    window.choose_start_page();
    EXPECT_EQ(window.current_page(), c.expected);
  }
}

// Checks three things for each page: where `go_back` leads, which reload the page it reaches
// triggers, and that the stored return page is left untouched.
TEST_F(Navigation, BackMapAndTheReloadOfTheNewPage) {
  struct Case {
    PageNumber shown;
    PageNumber return_page;
    bool server_open;
    PageNumber expected;
    bool servers_reloaded;
    bool conversations_reloaded;
  };
  using P = PageNumber;
  // Reloads follow the page reached, not the page left. Reaching HomePage or ServersPage reloads
  // servers once. Reaching ConversationsPage reloads that server's conversations, but only when a
  // server is open: the two ThreadPage rows differ in that alone. BrandBlock, FirstRunPage and
  // UnlockPage stay where they are.
  const Case cases[] = {
      {P::ServersPage, P::HomePage, true, P::HomePage, true, false},
      {P::ServerDetailPage, P::HomePage, true, P::ServersPage, true, false},
      {P::KeyPage, P::HomePage, true, P::SettingsPage, false, false},
      {P::DirectoryPage, P::HomePage, true, P::ServerDetailPage, false, false},
      {P::ConversationsPage, P::HomePage, true, P::HomePage, true, false},
      {P::ThreadPage, P::HomePage, true, P::ConversationsPage, false, true},
      {P::ThreadPage, P::HomePage, false, P::ConversationsPage, false, false},
      {P::SettingsPage, P::HomePage, true, P::HomePage, true, false},
      {P::ThemePage, P::SettingsPage, true, P::SettingsPage, false, false},
      {P::InformationPage, P::HomePage, true, P::HomePage, true, false},
      {P::InformationPage, P::ConversationsPage, true, P::ConversationsPage, false, true},
      {P::ThemePage, P::ServersPage, true, P::ServersPage, true, false},
      {P::BrandBlock, P::HomePage, true, P::BrandBlock, false, false},
      {P::FirstRunPage, P::HomePage, true, P::FirstRunPage, false, false},
      {P::UnlockPage, P::HomePage, true, P::UnlockPage, false, false},
      {P::HomePage, P::SettingsPage, true, P::HomePage, true, false},
  };
  // A fixed id lets the recorded conversation reloads be compared with an exact one-element
  // vector.
  const std::string server_id = "3f1c2a9e-5b7d-4e2f-9a1b-0c6d8e7f5a4b";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "back from page " << int(c.shown));
    // The recorders are reset for each case, so the expected counts are 0 or 1 rather than running
    // totals.
    server_reloads = 0;
    conversation_reloads.clear();
    // A closed server is produced by locking the session. That is how the second ThreadPage row
    // gets a conversation reload count of zero.
    if (c.server_open)
      select_server(*app, server_id);
    else
      lock_session(*app);
    return_page->store(c.return_page);
    window.set_current_page(c.shown);

    window.go_back();

    EXPECT_EQ(window.current_page(), c.expected);
    EXPECT_EQ(server_reloads, c.servers_reloaded ? 1 : 0);
    EXPECT_EQ(conversation_reloads,
              c.conversations_reloaded ? std::vector<std::string>{server_id} : std::vector<std::string>{});
    // Going back reads the return page but never clears or overwrites it, even when it leads away
    // from the theme or information page.
    EXPECT_EQ(return_page->load(), c.return_page);
  }
}

// The first of the theme or information pages records the page it was opened from. Opening the
// other one from inside does not overwrite that record, so `go_back` lands on the original page
// however many switches came in between.
TEST_F(Navigation, ThemeAndInformationPagesReturnToThePageTheFirstOfThemWasOpenedFrom) {
  enum class Step { Theme, Information, Back };
  struct Case {
    PageNumber start;
    std::vector<Step> steps;
    PageNumber expected;
  };
  using P = PageNumber;
  // Trace of the last row. Theme opened from KeyPage records KeyPage, and Back returns to KeyPage.
  // The second Back follows the ordinary back map to SettingsPage. Information then records
  // SettingsPage, and the final Back returns there.
  const Case cases[] = {
      {P::SettingsPage, {Step::Theme, Step::Information, Step::Back}, P::SettingsPage},
      {P::HomePage, {Step::Information, Step::Back}, P::HomePage},
      {P::ServerDetailPage, {Step::Theme, Step::Information, Step::Theme, Step::Back}, P::ServerDetailPage},
      {P::ThreadPage, {Step::Information, Step::Theme, Step::Back}, P::ThreadPage},
      {P::UnlockPage, {Step::Theme, Step::Back}, P::UnlockPage},
      // A second round starts from where the first one ended.
      {P::KeyPage, {Step::Theme, Step::Back, Step::Back, Step::Information, Step::Back}, P::SettingsPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from page " << int(c.start));
    // Reset to HomePage so a return page left by the previous case cannot pass for the one this
    // case records.
    return_page->store(P::HomePage);
    window.set_current_page(c.start);
    for (Step step : c.steps) {
      if (step == Step::Theme) {
        window.open_theme_page();
        EXPECT_EQ(window.current_page(), P::ThemePage);
      } else if (step == Step::Information) {
        window.open_information_page();
        EXPECT_EQ(window.current_page(), P::InformationPage);
      } else {
        window.go_back();
      }
    }
    EXPECT_EQ(window.current_page(), c.expected);
  }
}

// Opening settings clears only the password change status and reloads nothing. Opening the servers
// page clears the servers status and reloads servers exactly once.
TEST_F(Navigation, SettingsAndServersPagesEmptyTheirStatusAndTheServersPageReloads) {
  window.set_app_password_change_status(QStringLiteral("Mot de passe applicatif changé."));
  window.set_servers_status(QStringLiteral("ancienne erreur"));
  window.set_current_page(PageNumber::HomePage);

  window.open_settings();
  EXPECT_EQ(window.current_page(), PageNumber::SettingsPage);
  EXPECT_EQ(window.app_password_change_status(), QString());
  EXPECT_EQ(window.servers_status(), QStringLiteral("ancienne erreur"));
  EXPECT_EQ(server_reloads, 0);

  window.open_servers_page();
  EXPECT_EQ(window.current_page(), PageNumber::ServersPage);
  EXPECT_EQ(window.servers_status(), QString());
  EXPECT_EQ(server_reloads, 1);
}

// Every list, text and password field is filled first, so each emptiness check after the lock
// proves that the lock cleared that item rather than finding it already empty.
TEST_F(Navigation, LockForgetsTheSessionAndEmptiesItsListsTextsAndEveryPasswordField) {
  const ServerItem server{QStringLiteral("https://a.example"), QStringLiteral("A"), QStringLiteral("s"),
                          QStringLiteral("u")};
  const ContactItem contact{.file_name = QStringLiteral("c.json"), .firstname = QStringLiteral("Ana")};
  window.set_servers_model({server});
  window.set_content_key_unlocked(true);
  window.set_directory_admins_model({contact});
  window.set_directory_users_model({contact});
  window.set_threads_model({ThreadItem{.contact_name = QStringLiteral("Ana B"), .thread_id = QStringLiteral("t")}});
  window.set_messages_model({MessageItem{.content = QStringLiteral("bonjour")}});
  window.set_pending_contacts_model({PendingContactItem{.preview = QStringLiteral("salut")}});
  window.set_failed_sends_model(
      {FailedSendItem{.error_text = QStringLiteral("hors ligne"), .local_id = QStringLiteral("l")}});
  window.set_home_sync_report(QStringLiteral("A : 2 nouveaux messages"));
  window.set_conversations_sync_report(QStringLiteral("1 message"));
  window.set_unlock_status(QStringLiteral("mot de passe incorrect"));
  window.set_servers_status(QStringLiteral("statut des serveurs"));
  window.set_current_server_id(QStringLiteral("s"));
  window.set_current_thread_title(QStringLiteral("Ana B"));
  // A score of 3 is set so that the -1 read after the lock shows the score was reset and not
  // merely left at its starting value.
  window.set_first_run_password_score(3);
  window.set_new_key_password_strength_text(QStringLiteral("Fort"));
  window.set_key_creation_password_warning(QStringLiteral("avertissement"));
  window.set_new_app_password_suggestion(QStringLiteral("suggestion"));

  using Setter = void (AppWindow::*)(const QString&);
  using Getter = const QString& (AppWindow::*)() const;
  struct Field {
    const char* name;
    Setter set;
    Getter get;
  };
  // Each entry pairs a setter with its getter, so one table both fills every password field and
  // checks after the lock that each one was emptied.
  const Field password_fields[] = {
      {"first_run_password_input", &AppWindow::set_first_run_password_input, &AppWindow::first_run_password_input},
      {"first_run_confirm_input", &AppWindow::set_first_run_confirm_input, &AppWindow::first_run_confirm_input},
      {"unlock_password_input", &AppWindow::set_unlock_password_input, &AppWindow::unlock_password_input},
      {"current_app_password_input", &AppWindow::set_current_app_password_input,
       &AppWindow::current_app_password_input},
      {"new_app_password_input", &AppWindow::set_new_app_password_input, &AppWindow::new_app_password_input},
      {"confirm_app_password_input", &AppWindow::set_confirm_app_password_input,
       &AppWindow::confirm_app_password_input},
      {"key_creation_password_input", &AppWindow::set_key_creation_password_input,
       &AppWindow::key_creation_password_input},
      {"key_creation_confirm_input", &AppWindow::set_key_creation_confirm_input,
       &AppWindow::key_creation_confirm_input},
      {"key_import_password_input", &AppWindow::set_key_import_password_input, &AppWindow::key_import_password_input},
      {"key_unlock_password_input", &AppWindow::set_key_unlock_password_input, &AppWindow::key_unlock_password_input},
      {"current_key_password_input", &AppWindow::set_current_key_password_input,
       &AppWindow::current_key_password_input},
      {"new_key_password_input", &AppWindow::set_new_key_password_input, &AppWindow::new_key_password_input},
      {"confirm_key_password_input", &AppWindow::set_confirm_key_password_input,
       &AppWindow::confirm_key_password_input},
      {"server_unlock_password_input", &AppWindow::set_server_unlock_password_input,
       &AppWindow::server_unlock_password_input},
  };
  // Each field gets a distinct non-empty value built from its own name.
  for (const Field& field : password_fields) (window.*field.set)(QStringLiteral("Secret-%1").arg(field.name));
  // The session gets an app password and an open server, so the checks after the lock show both
  // being forgotten.
  app->with_session([](SessionState& session) {
    session.app_password = velnari_commun::SecretText("mot de passe applicatif");
    session.open_server_id = "s";
  });
  // The generation is captured before the lock so the test can check that the lock changes it.
  const auto generation_before = link.generation->current();
  window.set_current_page(PageNumber::ConversationsPage);

  window.lock_application();

  EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
  EXPECT_FALSE(require_app_password(*app).has_value());
  EXPECT_EQ(get_open_server(*app), std::nullopt);
  EXPECT_NE(link.generation->current(), generation_before);
  EXPECT_TRUE(window.servers_model_rows().isEmpty());
  EXPECT_FALSE(window.content_key_unlocked());
  EXPECT_TRUE(window.directory_admins_model_rows().isEmpty());
  EXPECT_TRUE(window.directory_users_model_rows().isEmpty());
  EXPECT_TRUE(window.threads_model_rows().isEmpty());
  EXPECT_TRUE(window.messages_model_rows().isEmpty());
  EXPECT_TRUE(window.pending_contacts_model_rows().isEmpty());
  EXPECT_EQ(window.home_sync_report(), QString());
  EXPECT_EQ(window.conversations_sync_report(), QString());
  EXPECT_EQ(window.unlock_status(), QString());
  for (const Field& field : password_fields) EXPECT_EQ((window.*field.get)(), QString()) << field.name;
  EXPECT_EQ(window.first_run_password_score(), -1);
  EXPECT_EQ(window.new_key_password_strength_text(), QString());
  EXPECT_EQ(window.key_creation_password_warning(), QString());
  EXPECT_EQ(window.new_app_password_suggestion(), QString());
  // Replaced when their page opens again.
  EXPECT_EQ(window.failed_sends_model_rows().size(), 1);
  EXPECT_EQ(window.servers_status(), QStringLiteral("statut des serveurs"));
  EXPECT_EQ(window.current_server_id(), QStringLiteral("s"));
  EXPECT_EQ(window.current_thread_title(), QStringLiteral("Ana B"));
  // Locking moves to the unlock page without asking for any server reload.
  EXPECT_EQ(server_reloads, 0);
}

// An operation that has not returned yet: it holds the operation lock until
// released, or for half a minute at most.
class RunningOperation {
 public:
  // Starts a thread that takes `operation_lock` and then waits up to 30 seconds for `release`. The
  // constructor blocks on `holding_`, so once it returns the lock is certainly held.
  explicit RunningOperation(AppState& app)
      : thread_([this, &app] {
          std::unique_lock held(app.operation_lock);
          holding_.set_value();
          (void)release_.get_future().wait_for(std::chrono::seconds(30));
        }) {
    holding_.get_future().wait();
  }
  // Releases and then joins, so the destructor never returns while the thread still holds the
  // operation lock.
  ~RunningOperation() {
    release();
    thread_.join();
  }
  // Guarded by `released_` because a second `set_value` on the same promise throws. Without the
  // guard, an explicit `release` followed by the destructor's own call would fail.
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> holding_;
  std::promise<void> release_;
  bool released_ = false;
  // Declared last so both promises and the flag exist before the thread, which starts in the
  // constructor's initializer, can touch them.
  std::thread thread_;
};

// Writes a real file, then returns a pending confirmation for server "s" that points at it. Tests
// can then watch that file on disk to see when the clean-up runs.
PendingConfirmation held_in(const std::filesystem::path& file, std::string message_id) {
  velnari_test_support::write_file(file, "chiffré");
  PendingConfirmation held;
  held.server_id = "s";
  held.held.message_id = std::move(message_id);
  held.held.held_file = file;
  return held;
}

// The lock happens in the same event while an operation runs: the session is
// empty and the unlock page shown at once; the held files go once the
// operation returns, and that late clean-up leaves a new session alone.
TEST_F(Navigation, LockDoesNotWaitForTheRunningOperationAndItsCleanUpSparesTheNextSession) {
  app->with_session([&](SessionState& session) {
    session.app_password = velnari_commun::SecretText("mot de passe applicatif");
    session.content_key_password = velnari_commun::SecretText("mot de passe de la clé");
    session.pending_confirmations.push_back(held_in(data / "ancien.enc", "m1"));
  });
  // The old session's stop token is kept to check, after the lock, that only that session was
  // asked to stop.
  const velnari_commun::StopToken old_session = session_stop_token(*app);
  window.set_current_page(PageNumber::ConversationsPage);
  // Held in an optional so the test can end the operation, joining its thread, at a chosen moment
  // before the final checks.
  std::optional<RunningOperation> running(std::in_place, *app);

  window.lock_application();

  EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);
  EXPECT_FALSE(require_app_password(*app).has_value());
  EXPECT_FALSE(content_key_unlocked(*app));
  // The pending list is already empty while the operation still holds the lock, yet the file on
  // disk is still there.
  EXPECT_TRUE(list_pending_confirmations(*app, "s").empty());
  EXPECT_TRUE(old_session.stop_requested());
  // The session that replaces the locked one gets a token that is not stopped.
  EXPECT_FALSE(session_stop_token(*app).stop_requested());
  // The running operation may still read the held file.
  EXPECT_TRUE(std::filesystem::exists(data / "ancien.enc"));

  // Unlocked again before the operation returned, with a new held sender.
  app->with_session([&](SessionState& session) {
    // The new held file reuses message id "m1". The late clean-up must therefore keep the new one
    // even though the ids match.
    session.app_password = velnari_commun::SecretText("mot de passe applicatif");
    session.pending_confirmations.push_back(held_in(data / "nouveau.enc", "m1"));
  });
  // Release lets the thread drop the operation lock, and `reset` joins it. The clean-up may still
  // finish later, hence the wait that follows.
  running->release();
  running.reset();
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(data / "ancien.enc"); }));
  EXPECT_TRUE(std::filesystem::exists(data / "nouveau.enc"));
  EXPECT_TRUE(require_app_password(*app).has_value());
  EXPECT_EQ(list_pending_confirmations(*app, "s").size(), 1u);
}

}  // namespace
}  // namespace reraderavi::app
