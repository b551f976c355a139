// The order in which operations take the operation lock: what a person asked
// for goes before the permanent connection's synchronisations waiting for it,
// the person's operations in the order asked. Against real HTTPS servers on
// 127.0.0.1 and real data folders.

#include "reraderavi/session/operation_lock.hpp"
#include "reraderavi/session/sync.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reraderavi {
namespace {

using namespace session_test;

// Who took the lock, in order.
class TakenOrder {
 public:
  void add(std::string who) {
    std::lock_guard guard(lock_);
    order_.push_back(std::move(who));
  }
  std::vector<std::string> copy() const {
    std::lock_guard guard(lock_);
    return order_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> order_;
};

TEST(OperationLock, WhatAPersonAskedForGoesFirstInTheOrderAsked) {
  OperationLock lock;
  TakenOrder order;
  lock.lock();  // the operation running
  auto take = [&](std::string who, bool background) {
    return std::thread([&lock, &order, who, background] {
      if (background)
        lock.lock_in_background();
      else
        lock.lock();
      order.add(who);
      lock.unlock();
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(take("fond 1", true));
  wait_for_waiting(lock, 0, 1);
  threads.push_back(take("fond 2", true));
  wait_for_waiting(lock, 0, 2);
  threads.push_back(take("envoi", false));
  wait_for_waiting(lock, 1, 2);
  threads.push_back(take("réessai", false));
  wait_for_waiting(lock, 2, 2);
  // Free only once the running operation ends, and never past those waiting.
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  for (auto& thread : threads) thread.join();

  const auto taken = order.copy();
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0], "envoi");
  EXPECT_EQ(taken[1], "réessai");
  EXPECT_TRUE((taken[2] == "fond 1" && taken[3] == "fond 2") || (taken[2] == "fond 2" && taken[3] == "fond 1"));
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

// A lock let go when it is free: nothing waits behind it.
TEST(OperationLock, ABackgroundSynchronisationTakesAFreeLockAtOnce) {
  OperationLock lock;
  lock.lock_in_background();
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  lock.lock();
  lock.unlock();
  EXPECT_EQ(lock.waiting().asked, 0u);
  EXPECT_EQ(lock.waiting().background, 0u);
}

// Two slow servers synchronised in turn by the permanent connection, and a
// send through a third asked meanwhile: the send waits for the running
// synchronisation only, not for the one queued behind it.
TEST(OperationOrder, ASendAskedWhileBackgroundSynchronisationsWaitIsServedAfterTheRunningOne) {
  const auto first = server_for_alice_and_bob();
  const auto second = server_for_alice_and_bob();
  const auto third = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(first->base_url(), {first->pin()}), "Lent 1");
  TempDir scratch;
  const Server second_server = add_server(bob, scratch.path() / "deux", *second, "Lent 2", FixtureKey::Alice);
  const Server third_server = add_server(bob, scratch.path() / "trois", *third, "Trois", FixtureKey::Alice);
  auto thread = open_contact_thread(bob.app(), third_server.server_id, member_file_name(FixtureKey::Alice));
  ASSERT_TRUE(thread.has_value()) << error_text(thread);

  TakenOrder order;
  // Each one reads its bound's clock first of all once it holds the lock. A
  // slow server's clock reads ten minutes later once it has received a request:
  // its synchronisation is cut by the bound.
  auto noting_clock = [&order](std::string who, const velnari_test_support::LoopbackServer* slow) {
    auto first_read = std::make_shared<std::once_flag>();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t before = slow ? slow->requests().size() : 0;
    return [&order, who, slow, first_read, start, before] {
      std::call_once(*first_read, [&] { order.add(who); });
      const bool answered = slow && slow->requests().size() > before;
      return start + (answered ? std::chrono::minutes(10) : std::chrono::minutes(0));
    };
  };
  Gate held;
  SyncSeams running = default_sync_seams();
  running.open_transport = [&held](AppState& app, const Server& server) {
    held.pass();
    return default_sync_seams().open_transport(app, server);
  };
  running.now = noting_clock("Lent 1", first.get());
  SyncSeams queued = default_sync_seams();
  queued.now = noting_clock("Lent 2", second.get());

  std::optional<SessionResult<BackgroundSync>> first_sync;
  std::optional<SessionResult<BackgroundSync>> second_sync;
  std::optional<SessionResult<SendOutcome>> sent;
  std::thread running_sync([&] { first_sync = sync_server_in_background(bob.app(), bob.server_id(), running); });
  held.wait_reached();
  std::thread queued_sync([&] { second_sync = sync_server_in_background(bob.app(), second_server.server_id, queued); });
  wait_for_waiting(bob.app().operation_lock, 0, 1);
  std::thread send([&] {
    sent = send_thread_message(bob.app(), third_server.server_id, *thread, "Bonjour Alice",
                               noting_clock("envoi", nullptr));
  });
  wait_for_waiting(bob.app().operation_lock, 1, 1);
  held.open();
  running_sync.join();
  queued_sync.join();
  send.join();

  EXPECT_EQ(order.copy(), (std::vector<std::string>{"Lent 1", "envoi", "Lent 2"}));
  ASSERT_TRUE(sent && sent->has_value()) << (sent ? error_text(*sent) : "");
  EXPECT_EQ((*sent)->entry.status, OutboxStatus::Sent);
  ASSERT_TRUE(first_sync && first_sync->has_value());
  EXPECT_TRUE(stopped_at_time_limit((*first_sync)->report));
  ASSERT_TRUE(second_sync && second_sync->has_value());
  EXPECT_TRUE(stopped_at_time_limit((*second_sync)->report));
}

}  // namespace
}  // namespace reraderavi
