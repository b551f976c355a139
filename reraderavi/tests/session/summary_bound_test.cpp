// The home summary of several slow HTTPS servers on 127.0.0.1: every server
// under one bound, read on a seam clock on which each request a server
// receives takes a fixed time.

#include "reraderavi/session/sync.hpp"

#include "reraderavi/store/servers/admin_import.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace reraderavi {
namespace {

using namespace session_test;
using velnari_test_support::LoopbackServer;

TEST(SummaryBound, TwoSlowServersShareOneBoundAndTheRestAreReportedNotReached) {
  const auto first = server_for_alice_and_bob();
  const auto second = server_for_alice_and_bob();
  const auto third = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(first->base_url(), {first->pin()}), "Lent 1");
  bob.know(FixtureKey::Alice);
  TempDir scratch;
  const Server second_server = add_server(bob, scratch.path() / "deux", *second, "Lent 2", FixtureKey::Alice);
  const Server third_server = add_server(bob, scratch.path() / "trois", *third, "Trois", FixtureKey::Alice);
  TestUser alice_first(FixtureKey::Alice, http_connection(first->base_url(), {first->pin()}));
  TestUser alice_second(FixtureKey::Alice, http_connection(second->base_url(), {second->pin()}));
  send_to_bob(alice_first, "Bonjour sur le premier");
  send_to_bob(alice_second, "Bonjour sur le deuxième");

  // Each request that reaches any of the three servers takes 15 s: the first
  // server's six requests (information, login, listing, download,
  // acknowledgement) take 90 s, and the second is cut 30 s in.
  const std::vector<const LoopbackServer*> servers = {first.get(), second.get(), third.get()};
  auto requests = [servers] {
    std::size_t total = 0;
    for (const LoopbackServer* server : servers) total += server->requests().size();
    return total;
  };
  const std::size_t before = requests();
  const std::size_t before_third = third->requests().size();
  const auto start = std::chrono::steady_clock::now();
  SyncSeams seams = default_sync_seams();
  seams.now = [=] { return start + std::chrono::seconds(15) * static_cast<int>(requests() - before); };

  auto reports = summarize_servers(bob.app(), seams);
  ASSERT_TRUE(reports.has_value()) << error_text(reports);
  EXPECT_LE(seams.now() - start, kMaxSyncDuration);
  ASSERT_EQ(reports->size(), 3u);
  const std::string cut = " — arrêt : " + std::string(kSyncTimeLimitText);
  EXPECT_EQ(connection_status_labels(*reports),
            (std::vector<std::string>{"Lent 1 : 1 nouveau(x) message(s)", "Lent 2 : rien de nouveau" + cut,
                                      "Trois : " + std::string(kNotReachedText)}));
  EXPECT_EQ((*reports)[1].server_id, second_server.server_id);
  EXPECT_TRUE(stopped_at_time_limit((*reports)[1]));
  EXPECT_TRUE(stopped_at_time_limit((*reports)[2]));
  EXPECT_EQ((*reports)[2].server_id, third_server.server_id);
  // Not begun: the third server was asked nothing.
  EXPECT_EQ(third->requests().size(), before_third);
  ASSERT_TRUE(bob.app().operation_lock.try_lock());
  bob.app().operation_lock.unlock();

  // The next summary, with time to spare, takes what was left.
  auto next = summarize_servers(bob.app(), default_sync_seams());
  ASSERT_TRUE(next.has_value()) << error_text(next);
  EXPECT_EQ(connection_status_labels(*next),
            (std::vector<std::string>{"Lent 1 : rien de nouveau", "Lent 2 : 1 nouveau(x) message(s)",
                                      "Trois : rien de nouveau"}));
}

// A first server slow enough to use the whole bound at every summary keeps
// none from the second: the summary after one that did not reach it begins
// with it, and a server not reached is never said to have nothing new.
TEST(SummaryBound, AServerListedAfterASlowOneIsServedWithinTheNextSummary) {
  const auto slow = server_for_alice_and_bob();
  const auto good = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(slow->base_url(), {slow->pin()}), "Lent");
  bob.know(FixtureKey::Alice);
  TempDir scratch;
  const Server good_server = add_server(bob, scratch.path() / "bon", *good, "Bon", FixtureKey::Alice);
  TestUser alice_on_good(FixtureKey::Alice, http_connection(good->base_url(), {good->pin()}));
  send_to_bob(alice_on_good, "Bonjour sur le bon serveur");

  // Each request that reaches the slow server takes 70 s on the summary's
  // clock, so that every summary is cut during it; the good server answers at once.
  auto summarize = [&] {
    const std::size_t before = slow->requests().size();
    const auto start = std::chrono::steady_clock::now();
    SyncSeams seams = default_sync_seams();
    seams.now = [&, before, start] {
      return start + std::chrono::seconds(70) * static_cast<int>(slow->requests().size() - before);
    };
    auto reports = summarize_servers(bob.app(), seams);
    EXPECT_TRUE(reports.has_value()) << error_text(reports);
    return reports ? connection_status_labels(*reports) : std::vector<std::string>{};
  };
  const std::string cut = "Lent : rien de nouveau — arrêt : " + std::string(kSyncTimeLimitText);
  const std::string good_not_reached = "Bon : " + std::string(kNotReachedText);
  const std::size_t good_before = good->requests().size();

  EXPECT_EQ(summarize(), (std::vector<std::string>{cut, good_not_reached}));
  EXPECT_EQ(good->requests().size(), good_before);
  EXPECT_EQ(summarize(), (std::vector<std::string>{cut, "Bon : 1 nouveau(x) message(s)"}));
  EXPECT_GT(good->requests().size(), good_before);
  // Both were reached last time: the list's order again.
  EXPECT_EQ(summarize(), (std::vector<std::string>{cut, good_not_reached}));
  auto threads = list_server_threads(bob.app(), good_server.server_id);
  ASSERT_TRUE(threads.has_value()) << error_text(threads);
  EXPECT_EQ(threads->size(), 1u);
}

}  // namespace
}  // namespace reraderavi
