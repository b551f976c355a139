// A send at the window while a synchronisation holds the data folder: pressed
// before « Verrouiller », it is listed under « Envois échoués » with why once
// the thread is opened again after the unlock; returning while a background
// synchronisation waits, its message shows from its own result, before that
// synchronisation runs. Alice's window talks to the loopback HTTPS server.

#include "app/conversation_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "controller_test_support.hpp"
#include "qt_print.hpp"
#include "reraderavi/session/sync.hpp"
#include "session/session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace reraderavi::app {
namespace {

namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using testing_support::run_posted;
using testing_support::wait_until;
using velnari_test_support::Endpoint;
using velnari_test_support::TempDir;
namespace fs = std::filesystem;
using velnari_test_support::LoopbackServer;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

const QString kFirst = QStringLiteral("Bonjour Bob.");
const QString kText = QStringLiteral("Le compte rendu de jeudi, relu.");

class LockOvertakesSend : public testing::Test {
 protected:
  LockOvertakesSend() {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
      server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    wait_until_serving(server);
    register_conversation_handlers(window, {.link = link, .app = alice.shared_app()});
    register_navigation_handlers(window, {.link = link,
                                          .app = alice.shared_app(),
                                          .return_page = std::make_shared<ReturnPageSlot>(),
                                          .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
    alice.know(FixtureKey::Bob);
    auto opened = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
    EXPECT_TRUE(opened.has_value()) << error_text(opened);
    thread = opened.value_or("");
  }

  std::string connection() const { return http_connection(server.base_url(), {server.pin()}); }

  // The server's conversations, then the thread, as the person opens them,
  // until the thread shows `shown` messages: its load has ended.
  void open_thread(qsizetype shown) { open_thread_in(window, shown); }
  void open_thread_in(AppWindow& in, qsizetype shown) {
    in.open_server_conversations(q(alice.server_id()), QStringLiteral("Bureau"));
    ASSERT_TRUE(wait_until([&] { return in.threads_model_rows().size() == 1; }));
    in.open_conversation(q(thread));
    ASSERT_TRUE(wait_until([&] { return in.messages_model_rows().size() == shown; }));
  }

  // A first message, sent before the test begins, that shows once the thread is loaded.
  void send_first_message() {
    auto sent = send_thread_message(alice.app(), alice.server_id(), thread, kFirst.toStdString());
    ASSERT_TRUE(sent.has_value()) << error_text(sent);
  }

  // The permanent connection's synchronisation of Alice's server, its seams
  // waiting at `at_transport` once it holds the lock, or at `at_clock` when
  // it first reads its clock (which it does first of all once it holds it).
  std::thread background_sync(Gate* at_transport, Gate* at_clock, bool background = true) {
    SyncSeams seams = default_sync_seams();
    if (at_transport)
      seams.open_transport = [at_transport](AppState& app, const Server& held) {
        at_transport->pass();
        return default_sync_seams().open_transport(app, held);
      };
    if (at_clock) {
      auto first = std::make_shared<std::once_flag>();
      seams.now = [at_clock, first] {
        std::call_once(*first, [&] { at_clock->pass(); });
        return std::chrono::steady_clock::now();
      };
    }
    return std::thread([this, seams, background] {
      if (background)
        (void)sync_server_in_background(alice.app(), alice.server_id(), seams);
      else
        (void)sync_server(alice.app(), alice.server_id(), seams);
    });
  }

  bool lock_waiting(std::uint64_t asked, std::uint64_t background) {
    return wait_until([&] {
      const auto waiting = alice.app().operation_lock.waiting();
      return waiting.asked == asked && waiting.background == background;
    });
  }

  static QStringList message_contents(const AppWindow& in) {
    QStringList contents;
    for (const MessageItem& row : in.messages_model_rows()) contents.append(row.content);
    return contents;
  }
  QStringList message_contents() const { return message_contents(window); }

  LoopbackServer server;
  TestUser alice{FixtureKey::Alice, connection()};
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::string thread;
};

TEST_F(LockOvertakesSend, AMessageSentBeforeTheLockIsUnderFailedSendsWithWhyAfterTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(send_first_message());
  ASSERT_NO_FATAL_FAILURE(open_thread(1));
  Gate holding;
  std::thread holder = background_sync(&holding, nullptr);
  ASSERT_TRUE(wait_until([&] { return holding.reached(); }));

  window.set_message_draft(kText);
  window.send_message();
  EXPECT_TRUE(window.send_busy());
  ASSERT_TRUE(lock_waiting(1, 0));
  window.lock_application();
  EXPECT_EQ(window.current_page(), PageNumber::UnlockPage);

  holding.open();
  holder.join();
  // The send ends once it has listed the message; its button is free again.
  ASSERT_TRUE(wait_until([this] { return !window.send_busy(); }));
  run_posted();
  EXPECT_EQ(server.count(Endpoint::Deposit), 1u);

  ASSERT_TRUE(unlock_with_app_password(alice.app(), kAppPassword).has_value());
  ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
  ASSERT_NO_FATAL_FAILURE(open_thread(2));
  EXPECT_EQ(message_contents(), (QStringList{kFirst, kText}));
  EXPECT_EQ(window.messages_model_rows()[1].delivery_label, QString());
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);
  EXPECT_EQ(window.failed_sends_model_rows()[0].error_text, QString::fromUtf8(kLockedBeforeSendText));

  // « Réessayer » sends it.
  window.retry_send(window.failed_sends_model_rows()[0].local_id);
  ASSERT_TRUE(wait_until([this] { return !window.send_busy(); }));
  EXPECT_EQ(server.count(Endpoint::Deposit), 2u);
  EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  EXPECT_EQ(message_contents(), (QStringList{kFirst, kText}));
}

// The person presses send while a synchronisation holds the data folder,
// then the program ends (in two cases just after « Verrouiller », the
// synchronisation still running): the next start, on the folder as the
// program left it, shows the message in its thread and under « Envois
// échoués » with why, and « Réessayer » delivers it once.
struct EndCase {
  const char* what;
  bool background;
  bool locked_first;
  std::string_view why;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.what; }

class ProgramEndsWhileASendWaits : public LockOvertakesSend, public testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEndsWhileASendWaits, TheNextStartListsTheMessageWithWhyAndRetriesItOnce) {
  const EndCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(send_first_message());
  ASSERT_NO_FATAL_FAILURE(open_thread(1));
  const std::size_t deposits_before = server.count(Endpoint::Deposit);
  Gate holding;
  std::thread holder = background_sync(&holding, nullptr, c.background);
  ASSERT_TRUE(wait_until([&] { return holding.reached(); }));
  window.set_message_draft(kText);
  window.send_message();
  ASSERT_TRUE(lock_waiting(1, 0));
  if (c.locked_first) {
    window.lock_application();
    // The send is listed and ends at once, the synchronisation still running.
    EXPECT_TRUE(wait_until([this] { return !window.send_busy(); }));
  }

  // The program ends: the next start finds the folder as it is now.
  const TempDir ends;
  const fs::path data = ends / "donnees";
  fs::copy(alice.data(), data, fs::copy_options::recursive);
  auto again = new_app_state(data);
  ASSERT_TRUE(unlock_with_app_password(*again, kAppPassword).has_value());
  ASSERT_TRUE(unlock_content_key(*again, kKeyPassword).has_value());
  AppWindow next;
  InterfaceLink next_link{WindowHandle(next), std::make_shared<SessionGeneration>()};
  register_conversation_handlers(next, {.link = next_link, .app = again});
  ASSERT_NO_FATAL_FAILURE(open_thread_in(next, 2));
  EXPECT_EQ(message_contents(next), (QStringList{kFirst, kText}));
  ASSERT_EQ(next.failed_sends_model_rows().size(), 1);
  EXPECT_EQ(next.failed_sends_model_rows()[0].error_text, q(c.why));

  next.retry_send(next.failed_sends_model_rows()[0].local_id);
  EXPECT_TRUE(wait_until([&] { return !next.send_busy(); }));
  EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before + 1);
  EXPECT_TRUE(next.failed_sends_model_rows().isEmpty());
  EXPECT_EQ(message_contents(next), (QStringList{kFirst, kText}));

  // The program that ended is let go, and sends nothing more.
  if (!c.locked_first) window.lock_application();
  holding.open();
  holder.join();
  EXPECT_TRUE(wait_until([this] { return !window.send_busy(); }));
  run_posted();
  EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ProgramEndsWhileASendWaits,
    testing::Values(EndCase{"behind a background synchronisation", true, false, kStoppedBeforeSendText},
                    EndCase{"behind the person's own synchronisation", false, false, kStoppedBeforeSendText},
                    EndCase{"locked first, a background synchronisation running", true, true, kLockedBeforeSendText},
                    EndCase{"locked first, the person's synchronisation running", false, true, kLockedBeforeSendText}));

TEST_F(LockOvertakesSend, ASentMessageShowsFromItsOwnResultBeforeAWaitingBackgroundSynchronisationRuns) {
  ASSERT_NO_FATAL_FAILURE(send_first_message());
  ASSERT_NO_FATAL_FAILURE(open_thread(1));
  Gate holding;
  std::thread holder = background_sync(&holding, nullptr);
  ASSERT_TRUE(wait_until([&] { return holding.reached(); }));
  window.set_message_draft(kText);
  window.send_message();
  ASSERT_TRUE(lock_waiting(1, 0));
  // Queued behind the send: it will take the lock as soon as the send lets it go.
  Gate queued_running;
  std::thread queued = background_sync(nullptr, &queued_running);
  ASSERT_TRUE(lock_waiting(1, 1));

  holding.open();
  holder.join();
  ASSERT_TRUE(wait_until([this] { return !window.send_busy(); }));
  // The queued synchronisation holds the lock now, and has not gone on.
  ASSERT_TRUE(wait_until([&] { return queued_running.reached(); }));
  EXPECT_EQ(message_contents(), (QStringList{kFirst, kText}));
  ASSERT_EQ(window.messages_model_rows().size(), 2);
  EXPECT_EQ(window.messages_model_rows()[1].delivery_label, QStringLiteral("Envoyé"));
  EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  EXPECT_EQ(window.message_draft(), QString());

  queued_running.open();
  queued.join();
  ASSERT_TRUE(wait_until([this] { return !window.thread_sync_busy(); }));
  run_posted();
}

}  // namespace
}  // namespace reraderavi::app
