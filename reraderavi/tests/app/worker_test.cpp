// Workers and their results: the weak handle that drops a result for a
// window that is gone, the session generation that drops a result of a
// locked session, a worker thread the system refuses, and the server-list
// reload.

#include "app/conversation_handlers.hpp"
#include "app/directory_handlers.hpp"
#include "app/key_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "app/password_handlers.hpp"
#include "app/reloads.hpp"
#include "app/server_handlers.hpp"
#include "app/worker.hpp"
#include "controller_test_support.hpp"
#include "handler_test_bed.hpp"
#include "qt_print.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

namespace reraderavi::app {
namespace {

using testing_support::run_posted;
using testing_support::wait_until;
using velnari_test_support::TempDir;

TEST(WorkerResult, WindowGoneBeforeThePostOrBeforeTheRunDropsTheResult) {
  enum class Gone { BeforePost, AfterPostBeforeRun };
  for (Gone gone : {Gone::BeforePost, Gone::AfterPostBeforeRun}) {
    SCOPED_TRACE(gone == Gone::BeforePost ? "before the post" : "after the post");
    auto window = std::make_unique<AppWindow>();
    const InterfaceLink link{WindowHandle(*window), std::make_shared<SessionGeneration>()};
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::latch>(1);

    ASSERT_TRUE(link.start_worker([sink = link.result_sink(), ran, posted, release] {
      release->wait();
      sink.post([ran](AppWindow& shown) {
        shown.set_servers_status(QStringLiteral("résultat"));
        *ran = true;
      });
      *posted = true;
    }));
    // Waits without running the event loop, which would run the posted closure.
    if (gone == Gone::BeforePost) window.reset();
    release->count_down();
    while (!posted->load()) std::this_thread::yield();
    if (gone == Gone::AfterPostBeforeRun) window.reset();
    run_posted();
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(link.window.get(), nullptr);
  }
}

// The window is reached on the interface thread only; a worker's handle gives
// nothing even while the window exists, and can still post.
TEST(WorkerResult, TheHandleGivesTheWindowOnTheInterfaceThreadOnly) {
  AppWindow window;
  const WindowHandle handle(window);
  EXPECT_EQ(handle.get(), &window);
  std::atomic<bool> elsewhere_gave_window{true};
  std::thread([&] {
    elsewhere_gave_window = handle.get() != nullptr;
    handle.post([](AppWindow& shown) { shown.set_servers_status(QStringLiteral("posté")); });
  }).join();
  EXPECT_FALSE(elsewhere_gave_window.load());
  run_posted();
  EXPECT_EQ(window.servers_status(), QStringLiteral("posté"));
}

// A worker held open across lock_application: what it computed in the old
// session is not shown in the new one, but its busy flag is cleared.
TEST(WorkerResult, ResultOfALockedSessionIsDroppedAndItsBusyFlagCleared) {
  enum class Lock { None, WhileTheWorkerRuns, AfterThePostBeforeTheRun };
  for (Lock lock : {Lock::None, Lock::WhileTheWorkerRuns, Lock::AfterThePostBeforeTheRun}) {
    SCOPED_TRACE(int(lock));
    TempDir data;
    AppWindow window;
    const InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
    auto app = new_app_state(data.path());
    register_navigation_handlers(window, {.link = link, .app = app, .return_page = std::make_shared<ReturnPageSlot>()});
    window.set_current_page(PageNumber::HomePage);
    window.set_home_busy(true);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::latch>(1);

    ASSERT_TRUE(link.start_worker([sink = link.result_sink(), posted, release] {
      release->wait();
      sink.post([](AppWindow& shown) { shown.set_home_sync_report(QStringLiteral("A : 3 nouveaux messages")); },
                [](AppWindow& shown) { shown.set_home_busy(false); });
      *posted = true;
    }));
    if (lock == Lock::WhileTheWorkerRuns) window.lock_application();
    release->count_down();
    // Waits without running the event loop: the posted closure stays queued.
    while (!posted->load()) std::this_thread::yield();
    if (lock == Lock::AfterThePostBeforeTheRun) window.lock_application();
    run_posted();

    EXPECT_FALSE(window.home_busy());
    EXPECT_EQ(window.home_sync_report(), lock == Lock::None ? QStringLiteral("A : 3 nouveaux messages") : QString());
  }
}

// run_action sets the busy flag and empties the status at once; the flag is
// cleared in every case, and the result is shown only in the session that
// asked for it.
TEST(RunAction, SetsTheFlagEmptiesTheStatusAndClearsTheFlagWhateverTheLock) {
  struct Case {
    const char* name;
    bool with_status;
    bool lock_while_it_runs;
  };
  for (const Case& c : {Case{"status, no lock", true, false}, Case{"no status, no lock", false, false},
                        Case{"status, locked while it runs", true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir data;
    AppWindow window;
    const InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
    auto app = new_app_state(data.path());
    register_navigation_handlers(window, {.link = link, .app = app, .return_page = std::make_shared<ReturnPageSlot>()});
    window.set_home_status(QStringLiteral("ancien statut"));
    auto release = std::make_shared<std::latch>(1);

    run_action(window, link, {&AppWindow::set_home_busy, c.with_status ? &AppWindow::set_home_status : nullptr},
               [release]() -> ShowResult {
                 release->wait();
                 return [](AppWindow& shown) { shown.set_home_sync_report(QStringLiteral("fait")); };
               });
    EXPECT_TRUE(window.home_busy());
    EXPECT_EQ(window.home_status(), c.with_status ? QString() : QStringLiteral("ancien statut"));
    if (c.lock_while_it_runs) window.lock_application();
    release->count_down();
    ASSERT_TRUE(wait_until([&] { return !window.home_busy(); }));
    run_posted();
    EXPECT_EQ(window.home_sync_report(), c.lock_while_it_runs ? QString() : QStringLiteral("fait"));
  }
}

// Under a system that refuses new threads, each action of the handler
// families says so on its own page's status line, its busy flag is cleared at
// once, and the program goes on: the same button pressed once threads start
// again runs its worker.
TEST(RefusedWorker, IsToldOnThePageAndTheNextPressRunsIt) {
  struct Case {
    const char* what;
    std::function<void(AppWindow&)> press;
    const QString& (AppWindow::*status)() const;
    const bool& (AppWindow::*busy)() const;  // none for an action without a busy flag
  };
  const Case cases[] = {
      {"unlock the application", [](AppWindow& w) { w.unlock_application(); }, &AppWindow::unlock_status,
       &AppWindow::unlock_busy},
      {"change the application password", [](AppWindow& w) { w.submit_app_password_change(); },
       &AppWindow::app_password_change_status, &AppWindow::app_password_change_busy},
      {"synchronise every server", [](AppWindow& w) { w.load_home_servers(); }, &AppWindow::home_status,
       &AppWindow::home_busy},
      {"rename a server", [](AppWindow& w) { w.rename_open_server(QStringLiteral("s"), QStringLiteral("Nouveau")); },
       &AppWindow::servers_status, nullptr},
      {"update a server's connection", [](AppWindow& w) { w.update_server_connection(); },
       &AppWindow::server_info_update_status, &AppWindow::server_info_update_busy},
      {"the servers page's list", [](AppWindow& w) { w.open_servers_page(); }, &AppWindow::servers_status, nullptr},
      {"unlock the key", [](AppWindow& w) { w.unlock_key(); }, &AppWindow::key_unlock_status,
       &AppWindow::key_unlock_busy},
      {"export the private key", [](AppWindow& w) { w.export_private_key(); }, &AppWindow::private_key_export_status,
       &AppWindow::private_key_export_busy},
      {"export my certificate", [](AppWindow& w) { w.export_my_certificate(); }, &AppWindow::directory_status, nullptr},
      {"synchronise the conversations", [](AppWindow& w) { w.sync_conversations(); }, &AppWindow::conversations_status,
       &AppWindow::conversations_sync_busy},
      {"accept a held sender", [](AppWindow& w) { w.confirm_contact(QStringLiteral("m")); },
       &AppWindow::conversations_status, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::HandlerTestBed bed;
    auto refuse = std::make_shared<std::atomic<bool>>(true);
    auto refused = std::make_shared<std::atomic<int>>(0);
    bed.link.start_worker_thread = [refuse, refused](WorkerTask task) {
      if (!refuse->load()) return try_spawn_worker(std::move(task));
      ++*refused;
      return false;
    };
    const auto no_reload = [](const InterfaceLink&, std::shared_ptr<AppState>) {};
    register_password_handlers(bed.window, {.link = bed.link, .app = bed.app, .reload_servers = no_reload});
    register_server_handlers(
        bed.window, {.link = bed.link, .app = bed.app, .picked_admin_folder = bed.picked, .file_dialogs = bed.dialogs});
    register_navigation_handlers(bed.window,
                                 {.link = bed.link, .app = bed.app, .return_page = std::make_shared<ReturnPageSlot>()});
    register_key_handlers(
        bed.window, {.link = bed.link, .app = bed.app, .picked_private_key = bed.picked, .file_dialogs = bed.dialogs});
    register_directory_handlers(
        bed.window, {.link = bed.link, .app = bed.app, .picked_key_document = bed.picked, .file_dialogs = bed.dialogs});
    register_conversation_handlers(bed.window, {.link = bed.link, .app = bed.app});
    // A server's page open, so that the server and conversation actions start.
    bed.window.open_server(QStringLiteral("s"), QStringLiteral("Bureau"));
    // The connection update's dialog picks a file that is not there.
    bed.dialogs->script(bed.outside.path() / "absent.json");

    c.press(bed.window);
    EXPECT_EQ(refused->load(), 1);
    EXPECT_EQ((bed.window.*c.status)(), kWorkerRefusedText);
    if (c.busy) {
      EXPECT_FALSE((bed.window.*c.busy)());
    }

    refuse->store(false);
    c.press(bed.window);
    // The worker ran this time: its own answer (every action fails on this
    // empty, locked session) replaces the refusal.
    ASSERT_TRUE(testing_support::wait_until([&] {
      return (!c.busy || !(bed.window.*c.busy)()) && !(bed.window.*c.status)().isEmpty() &&
             (bed.window.*c.status)() != kWorkerRefusedText;
    })) << (bed.window.*c.status)().toStdString();
    EXPECT_EQ(refused->load(), 1);
  }
}

class ServerReload : public testing::Test {
 protected:
  void reload_and_wait() {
    reload_servers(link, app);
    ASSERT_TRUE(wait_until([&] { return reloaded; }));
  }
  void SetUp() override {
    QObject::connect(&window, &AppWindow::content_key_unlocked_changed, [this] { reloaded = true; });
    QObject::connect(&window, &AppWindow::servers_model_changed, [this] { reloaded = true; });
    QObject::connect(&window, &AppWindow::servers_status_changed, [this] { reloaded = true; });
  }

  TempDir data;
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<AppState> app = new_app_state(data.path());
  bool reloaded = false;
};

TEST_F(ServerReload, LockedSessionShowsTheErrorKeepsTheRowsAndReportsTheKeyLocked) {
  const ServerItem kept{QString(), QStringLiteral("Dossier"), QStringLiteral("id"), QStringLiteral("u")};
  window.set_servers_model({kept});
  window.set_content_key_unlocked(true);

  reload_and_wait();
  ASSERT_TRUE(wait_until([&] { return !window.servers_status().isEmpty(); }));

  EXPECT_EQ(window.servers_status(), QStringLiteral("verrou applicatif non déverrouillé"));
  EXPECT_EQ(window.servers_model_rows(), QList<ServerItem>{kept});
  EXPECT_FALSE(window.content_key_unlocked());
}

// The list shows on the home page and on the servers page: a refused reload
// is told on both, and the next reload that lists the servers takes it away.
TEST_F(ServerReload, ARefusedReloadIsToldOnBothPagesUntilTheListLoads) {
  const std::string password = "mot de passe de test";
  ASSERT_TRUE(save_servers(data.path(), password, ServersFile{}).has_value());
  app->with_session([&](SessionState& session) { session.app_password = velnari_commun::SecretText(password); });
  bool refuse = true;
  link.start_worker_thread = [&refuse](WorkerTask task) { return !refuse && try_spawn_worker(std::move(task)); };

  reload_servers(link, app);
  EXPECT_EQ(window.home_status(), kWorkerRefusedText);
  EXPECT_EQ(window.servers_status(), kWorkerRefusedText);

  refuse = false;
  reload_and_wait();
  ASSERT_TRUE(wait_until([&] { return window.home_status().isEmpty() && window.servers_status().isEmpty(); }));
}

TEST_F(ServerReload, UnlockedSessionReplacesTheRowsInListOrderWithTheKeyState) {
  const std::string password = "mot de passe de test";
  Server https{.server_id = "0b6e1d7c-1f0e-4a5b-8c9d-2e3f4a5b6c7d",
               .label = "Organisation",
               .server_user_id = "1a2b3c4d-5e6f-4a1b-9c2d-3e4f5a6b7c8d",
               .connection_type = "http",
               .url = "https://messagerie.example"};
  Server local{.server_id = "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f",
               .label = "Dossier partagé",
               .server_user_id = "2b3c4d5e-6f7a-4b2c-8d3e-4f5a6b7c8d9e",
               .connection_type = "repertoire_local",
               .connection_path = "/srv/partage"};
  ASSERT_TRUE(save_servers(data.path(), password, ServersFile{{https, local}}).has_value());
  app->with_session([&](SessionState& session) {
    session.app_password = velnari_commun::SecretText(password);
    session.content_key_password = velnari_commun::SecretText("clé");
  });
  window.set_servers_status(QStringLiteral("ancienne erreur"));

  reload_and_wait();
  ASSERT_TRUE(wait_until([&] { return window.servers_model_rows().size() == 2; }));

  const QList<ServerItem> expected{
      {QStringLiteral("https://messagerie.example"), QStringLiteral("Organisation"),
       QString::fromStdString(https.server_id), QString::fromStdString(https.server_user_id)},
      {QString(), QStringLiteral("Dossier partagé"), QString::fromStdString(local.server_id),
       QString::fromStdString(local.server_user_id)},
  };
  EXPECT_EQ(window.servers_model_rows(), expected);
  EXPECT_TRUE(window.content_key_unlocked());
  // A successful reload writes no status; the handler that opened the page emptied it.
  EXPECT_EQ(window.servers_status(), QStringLiteral("ancienne erreur"));
}

TEST(WorkerPasswords, CopyIsTheFieldsUtf8Text) {
  EXPECT_EQ(copy_password(QStringLiteral("pâte à crêpes €")).view(), "pâte à crêpes €");
  EXPECT_TRUE(copy_password(QString()).empty());
}

}  // namespace
}  // namespace reraderavi::app
