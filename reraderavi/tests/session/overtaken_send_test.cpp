// A send or a retry that waits for the operation lock while the session is
// locked: the lock ends the wait, the message is kept sealed and listed as a
// failed send that says why, the text comes back into its thread once the key
// is unlocked again, and all of it stays after the state is built again from
// the data folder. And what a send reads of its thread before it lets the
// lock go to a waiting background synchronisation. Against real HTTPS
// servers on 127.0.0.1 and real data folders.

#include "reraderavi/session/operation_lock.hpp"
#include "reraderavi/session/sync.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reraderavi {
namespace {

using namespace session_test;
namespace fs = std::filesystem;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

const std::string kText = "Les chiffres du trimestre, avant la réunion de jeudi.";

TEST(OperationLock, AWaitStoppedByALockGivesUpItsPlace) {
  OperationLock lock;
  lock.lock();  // the operation running
  velnari_commun::StopSource session;
  std::promise<bool> stopped_wait;
  std::thread stopped([&] { stopped_wait.set_value(lock.lock_unless_stopped(session.get_token())); });
  wait_for_waiting(lock, 1, 0);
  std::promise<void> next_served;
  std::thread next([&] {
    lock.lock();
    next_served.set_value();
    lock.unlock();
  });
  wait_for_waiting(lock, 2, 0);

  session.request_stop();
  // At once, while the running operation still holds the lock.
  EXPECT_FALSE(stopped_wait.get_future().get());
  EXPECT_EQ(lock.waiting().asked, 1u);
  lock.unlock();
  // The place given up keeps nobody behind it waiting.
  next_served.get_future().get();
  stopped.join();
  next.join();
  EXPECT_EQ(lock.waiting().asked, 0u);
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();

  // A stop asked before the wait refuses at once; a free lock is taken otherwise.
  EXPECT_FALSE(lock.lock_unless_stopped(session.get_token()));
  velnari_commun::StopSource fresh;
  ASSERT_TRUE(lock.lock_unless_stopped(fresh.get_token()));
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

class OvertakenSend : public testing::Test {
 protected:
  OvertakenSend() {
    alice.know(FixtureKey::Bob);
    auto opened = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
    EXPECT_TRUE(opened.has_value()) << error_text(opened);
    thread = opened.value_or("");
  }

  // A synchronisation of the user's server that holds the operation lock
  // until `gate` opens: the permanent connection's, or one the person asked for.
  static std::thread hold_lock(TestUser& user, Gate& gate, bool background) {
    SyncSeams seams = default_sync_seams();
    seams.open_transport = [&gate](AppState& app, const Server& held) {
      gate.pass();
      return default_sync_seams().open_transport(app, held);
    };
    std::thread holder([&user, seams, background] {
      if (background)
        (void)sync_server_in_background(user.app(), user.server_id(), seams);
      else
        (void)sync_server(user.app(), user.server_id(), seams);
    });
    gate.wait_reached();
    return holder;
  }
  std::thread hold_lock(Gate& gate, bool background) { return hold_lock(alice, gate, background); }

  void unlock_again(AppState& app) {
    ASSERT_TRUE(unlock_with_app_password(app, kAppPassword).has_value());
    ASSERT_TRUE(unlock_content_key(app, kKeyPassword).has_value());
  }

  std::vector<std::string> thread_contents(AppState& app, std::optional<std::string> in_thread = std::nullopt) {
    auto messages = load_thread_messages(app, alice.server_id(), in_thread.value_or(thread));
    EXPECT_TRUE(messages.has_value()) << error_text(messages);
    std::vector<std::string> contents;
    if (messages)
      for (const ThreadMessage& m : *messages) contents.push_back(m.message.content);
    return contents;
  }

  std::vector<OutboxEntry> failed_entries(AppState& app, std::optional<std::string> server_id = std::nullopt) {
    auto outbox = load_outbox_sorted(app.data_dir, server_id.value_or(alice.server_id()));
    EXPECT_TRUE(outbox.has_value());
    std::vector<OutboxEntry> failed;
    for (const OutboxEntry& e : outbox.value_or(std::vector<OutboxEntry>{}))
      if (e.status == OutboxStatus::Failed) failed.push_back(e);
    return failed;
  }

  LoopbackServer server{};
  bool accounts_added = [this] {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
      server.add_account(*reraderavi_protocole::wire::id_from_uuid_text(user_id_of(key)),
                         velnari_test_support::fixture_key_pem(key));
    wait_until_serving(server);
    return true;
  }();
  TestUser alice{FixtureKey::Alice, http_connection(server.base_url(), {server.pin()})};
  std::string thread;
};

TEST_F(OvertakenSend, ASendWaitingWhenTheLockComesIsListedAsFailedWithItsTextAndSurvivesARestart) {
  struct Case {
    const char* holder;
    bool background;
  };
  const Case cases[] = {{"a background synchronisation", true}, {"the person's own synchronisation", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    const std::size_t deposits_before = server.count(Endpoint::Deposit);
    const std::size_t failed_before = failed_entries(alice.app()).size();
    Gate gate;
    std::thread holder = hold_lock(gate, c.background);
    std::optional<SessionResult<SendOutcome>> sent;
    std::thread send([&] { sent = send_thread_message(alice.app(), alice.server_id(), thread, kText); });
    wait_for_waiting(alice.app().operation_lock, 1, 0);

    // « Verrouiller », as the window does it: the session goes at once.
    (void)take_locked_session(alice.app());
    gate.open();
    holder.join();
    send.join();

    ASSERT_TRUE(sent && sent->has_value()) << (sent ? error_text(*sent) : "");
    EXPECT_EQ((*sent)->entry.status, OutboxStatus::Failed);
    EXPECT_EQ((*sent)->entry.last_error, std::string(kLockedBeforeSendText));
    EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before);

    // After the unlock: under « Envois échoués », why included, and in its thread with its text.
    ASSERT_NO_FATAL_FAILURE(unlock_again(alice.app()));
    const auto failed = failed_entries(alice.app());
    ASSERT_EQ(failed.size(), failed_before + 1);
    auto listed = std::find_if(failed.begin(), failed.end(),
                               [&](const OutboxEntry& e) { return e.local_id == (*sent)->entry.local_id; });
    ASSERT_NE(listed, failed.end());
    EXPECT_EQ(listed->last_error, std::string(kLockedBeforeSendText));
    const auto contents = thread_contents(alice.app());
    EXPECT_EQ(std::count(contents.begin(), contents.end(), kText), static_cast<long>(failed_before + 1));
  }

  // The program's state built again from the data folder: nothing is lost, nothing doubled.
  auto again = new_app_state(alice.data());
  ASSERT_NO_FATAL_FAILURE(unlock_again(*again));
  const auto failed = failed_entries(*again);
  ASSERT_EQ(failed.size(), 2u);
  for (const OutboxEntry& e : failed) EXPECT_EQ(e.last_error, std::string(kLockedBeforeSendText));
  EXPECT_EQ(thread_contents(*again), (std::vector<std::string>{kText, kText}));

  // « Réessayer » sends it as it was sealed.
  auto retried = retry_failed_send(*again, alice.server_id(), failed.front().local_id);
  ASSERT_TRUE(retried.has_value()) << error_text(retried);
  EXPECT_EQ(retried->entry.status, OutboxStatus::Sent);
  EXPECT_EQ(server.count(Endpoint::Deposit), 1u);
  EXPECT_EQ(thread_contents(*again), (std::vector<std::string>{kText, kText}));
}

// The program ends while a send waits for its turn, behind a background
// synchronisation or the person's own, or just after « Verrouiller » while
// that synchronisation still runs: the data folder as the program leaves it
// is started again, with the start's cleaning. The message is under « Envois
// échoués » with why, in its thread once the key is unlocked, and « Réessayer »
// delivers it once.
TEST_F(OvertakenSend, ASendWaitingWhenTheProgramEndsIsListedAtTheNextStartAndDeliveredOnce) {
  struct Case {
    const char* what;
    bool background;
    bool locked_first;
    std::string_view why;
  };
  const Case cases[] = {
      {"behind a background synchronisation", true, false, kStoppedBeforeSendText},
      {"behind the person's own synchronisation", false, false, kStoppedBeforeSendText},
      {"locked, the background synchronisation still running", true, true, kLockedBeforeSendText},
      {"locked, the person's synchronisation still running", false, true, kLockedBeforeSendText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestUser user{FixtureKey::Alice, http_connection(server.base_url(), {server.pin()})};
    user.know(FixtureKey::Bob);
    const std::string to_bob =
        open_contact_thread(user.app(), user.server_id(), member_file_name(FixtureKey::Bob)).value();
    const std::size_t deposits_before = server.count(Endpoint::Deposit);
    const std::size_t stored_before = server.messages().size();

    Gate gate;
    std::thread holder = hold_lock(user, gate, c.background);
    std::optional<SessionResult<SendOutcome>> sent;
    std::thread send([&] { sent = send_thread_message(user.app(), user.server_id(), to_bob, kText); });
    wait_for_waiting(user.app().operation_lock, 1, 0);
    if (c.locked_first) {
      // Listed at once, while the synchronisation still holds the data folder.
      (void)take_locked_session(user.app());
      send.join();
      ASSERT_TRUE(sent && sent->has_value()) << (sent ? error_text(*sent) : "");
      EXPECT_EQ((*sent)->entry.last_error, std::string(c.why));
    }

    // The program ends here: what the next start finds is the folder as it is now.
    TempDir after_the_end;
    const fs::path data = after_the_end / "donnees";
    fs::copy(user.data(), data, fs::copy_options::recursive);
    auto again = new_app_state(data);
    ASSERT_NO_FATAL_FAILURE(unlock_again(*again));
    const auto failed = failed_entries(*again, user.server_id());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].last_error, std::string(c.why));
    auto contents = load_thread_messages(*again, user.server_id(), to_bob);
    ASSERT_TRUE(contents.has_value()) << error_text(contents);
    ASSERT_EQ(contents->size(), 1u);
    EXPECT_EQ((*contents)[0].message.content, kText);

    auto retried = retry_failed_send(*again, user.server_id(), failed[0].local_id);
    ASSERT_TRUE(retried.has_value()) << error_text(retried);
    EXPECT_EQ(retried->entry.status, OutboxStatus::Sent);
    EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before + 1);
    EXPECT_EQ(server.messages().size(), stored_before + 1);
    EXPECT_TRUE(failed_entries(*again, user.server_id()).empty());
    EXPECT_EQ(load_thread_messages(*again, user.server_id(), to_bob).value().size(), 1u);

    // The program that ended is let go without sending anything more.
    if (!c.locked_first) (void)take_locked_session(user.app());
    gate.open();
    holder.join();
    if (send.joinable()) send.join();
    EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before + 1);
  }
}

// A deposit in flight when the person locks: the lock cuts it at once, and
// the failed send says that the lock interrupted it and that whether the
// server kept the file is unknown; « Réessayer » delivers it after the
// unlock. A server that cannot be reached at all still says so.
TEST_F(OvertakenSend, ADepositTheLockCutsSaysSoAndAnUnreachableServerSaysItIs) {
  const std::size_t deposits_before = server.count(Endpoint::Deposit);
  server.hold(Endpoint::Deposit);
  std::optional<SessionResult<SendOutcome>> sent;
  std::thread send([&] { sent = send_thread_message(alice.app(), alice.server_id(), thread, kText); });
  while (server.count(Endpoint::Deposit) == deposits_before) std::this_thread::yield();
  (void)take_locked_session(alice.app());
  send.join();
  server.release(Endpoint::Deposit);
  ASSERT_TRUE(sent && sent->has_value()) << (sent ? error_text(*sent) : "");
  EXPECT_EQ((*sent)->entry.status, OutboxStatus::Failed);
  EXPECT_EQ((*sent)->entry.last_error, std::string(kLockInterruptedSendText));

  ASSERT_NO_FATAL_FAILURE(unlock_again(alice.app()));
  const auto failed = failed_entries(alice.app());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].last_error, std::string(kLockInterruptedSendText));
  auto retried = retry_failed_send(alice.app(), alice.server_id(), failed[0].local_id);
  ASSERT_TRUE(retried.has_value()) << error_text(retried);
  EXPECT_EQ(retried->entry.status, OutboxStatus::Sent);

  // Nobody listens where the server was.
  std::string gone_url;
  {
    LoopbackServer gone;
    gone_url = gone.base_url();
  }
  TestUser unreachable{FixtureKey::Alice, http_connection(gone_url, {server.pin()})};
  unreachable.know(FixtureKey::Bob);
  const std::string to_bob =
      open_contact_thread(unreachable.app(), unreachable.server_id(), member_file_name(FixtureKey::Bob)).value();
  auto lost = send_thread_message(unreachable.app(), unreachable.server_id(), to_bob, kText);
  ASSERT_TRUE(lost.has_value()) << error_text(lost);
  EXPECT_EQ(lost->entry.status, OutboxStatus::Failed);
  EXPECT_EQ(lost->entry.last_error, "serveur injoignable");
}

// Asked before the lock, its worker late: the message is sealed all the same
// with the key the session held when the person asked, and listed.
TEST_F(OvertakenSend, ASendAskedBeforeTheLockWhoseWorkerBeginsAfterItIsKept) {
  auto asked = ask_send(alice.app());
  ASSERT_TRUE(asked.has_value()) << error_text(asked);
  (void)take_locked_session(alice.app());
  auto prepared = prepare_thread_message(alice.app(), std::move(*asked), alice.server_id(), thread, kText);
  ASSERT_TRUE(prepared.has_value()) << error_text(prepared);
  auto sent = finish_thread_message(alice.app(), std::move(*prepared));
  ASSERT_TRUE(sent.has_value()) << error_text(sent);
  EXPECT_EQ(sent->entry.status, OutboxStatus::Failed);
  EXPECT_EQ(sent->entry.last_error, std::string(kLockedBeforeSendText));
  EXPECT_EQ(server.count(Endpoint::Deposit), 0u);
  ASSERT_NO_FATAL_FAILURE(unlock_again(alice.app()));
  EXPECT_EQ(failed_entries(alice.app()).size(), 1u);
  EXPECT_EQ(thread_contents(alice.app()), std::vector<std::string>{kText});
}

TEST_F(OvertakenSend, ARetryWaitingWhenTheLockComesStaysFailedAndSaysWhy) {
  server.refuse(Endpoint::Deposit, {.status = 503, .code = "unavailable"});
  auto first = send_thread_message(alice.app(), alice.server_id(), thread, kText);
  ASSERT_TRUE(first.has_value()) << error_text(first);
  ASSERT_EQ(first->entry.status, OutboxStatus::Failed);
  const std::size_t deposits_before = server.count(Endpoint::Deposit);

  Gate gate;
  std::thread holder = hold_lock(gate, true);
  std::optional<SessionResult<SendOutcome>> retried;
  std::thread retry([&] { retried = retry_failed_send(alice.app(), alice.server_id(), first->entry.local_id); });
  wait_for_waiting(alice.app().operation_lock, 1, 0);
  (void)take_locked_session(alice.app());
  gate.open();
  holder.join();
  retry.join();

  ASSERT_TRUE(retried && retried->has_value()) << (retried ? error_text(*retried) : "");
  EXPECT_EQ((*retried)->entry.status, OutboxStatus::Failed);
  EXPECT_EQ(server.count(Endpoint::Deposit), deposits_before);
  ASSERT_NO_FATAL_FAILURE(unlock_again(alice.app()));
  const auto failed = failed_entries(alice.app());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].local_id, first->entry.local_id);
  EXPECT_EQ(failed[0].last_error, std::string(kLockedBeforeSendText));
  EXPECT_EQ(thread_contents(alice.app()), std::vector<std::string>{kText});
}

// The send runs while a background synchronisation waits for the lock: the
// thread the send leaves is read before that synchronisation takes the lock.
TEST_F(OvertakenSend, ASendReadsItsThreadBeforeAWaitingBackgroundSynchronisationRuns) {
  Gate send_running;
  std::optional<SessionResult<SendOutcome>> sent;
  ThreadViewAfter after{thread, std::nullopt};
  auto first_read = std::make_shared<std::once_flag>();
  std::thread send([&] {
    sent = send_thread_message(
        alice.app(), alice.server_id(), thread, kText,
        [&send_running, first_read] {
          std::call_once(*first_read, [&] { send_running.pass(); });
          return std::chrono::steady_clock::now();
        },
        &after);
  });
  send_running.wait_reached();

  // What the background synchronisation finds of the send's view when it first holds the lock.
  std::optional<bool> view_ready_when_sync_ran;
  SyncSeams seams = default_sync_seams();
  auto sync_first_read = std::make_shared<std::once_flag>();
  seams.now = [&view_ready_when_sync_ran, &after, sync_first_read] {
    std::call_once(*sync_first_read, [&] { view_ready_when_sync_ran = after.view.has_value(); });
    return std::chrono::steady_clock::now();
  };
  std::thread background([&] { (void)sync_server_in_background(alice.app(), alice.server_id(), seams); });
  wait_for_waiting(alice.app().operation_lock, 0, 1);
  send_running.open();
  send.join();
  background.join();

  ASSERT_TRUE(sent && sent->has_value()) << (sent ? error_text(*sent) : "");
  EXPECT_EQ((*sent)->entry.status, OutboxStatus::Sent);
  ASSERT_TRUE(view_ready_when_sync_ran.has_value());
  EXPECT_TRUE(*view_ready_when_sync_ran);
  ASSERT_TRUE(after.view.has_value());
  ASSERT_TRUE(after.view->messages.has_value()) << error_text(after.view->messages);
  ASSERT_EQ(after.view->messages->size(), 1u);
  EXPECT_EQ((*after.view->messages)[0].message.content, kText);
  EXPECT_EQ((*after.view->messages)[0].delivery, DeliveryState::Distributed);
}

}  // namespace
}  // namespace reraderavi
