// The home summary of several slow HTTPS servers on 127.0.0.1: every server
// under one bound, read on a seam clock on which each request a server
// receives takes a fixed time.

#include "reraderavi/session/sync.hpp"

#include "reraderavi/store/servers/admin_import.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace reraderavi {
namespace {

using namespace session_test;
using std::chrono::seconds;
using velnari_test_support::LoopbackServer;
using velnari_test_support::RecordedRequest;

// How long one request takes on a summary's seam clock.
using RequestCost = std::function<seconds(const RecordedRequest&)>;
struct TimedServer {
  const LoopbackServer* server;
  RequestCost cost;
};

RequestCost each_request(seconds cost) {
  return [cost](const RecordedRequest&) { return cost; };
}

// Seams whose clock starts with the summary and moves on by the cost of every
// request a timed server receives from then on; the labels of the servers
// whose transport the summary opened go to `opened`, in that order.
SyncSeams timed_seams(const std::vector<TimedServer>& timed, std::vector<std::string>& opened) {
  std::vector<std::size_t> before;
  for (const TimedServer& t : timed) before.push_back(t.server->requests().size());
  SyncSeams seams = default_sync_seams();
  seams.now = [timed, before, start = std::chrono::steady_clock::now()] {
    auto now = start;
    for (std::size_t i = 0; i < timed.size(); ++i) {
      const std::vector<RecordedRequest> received = timed[i].server->requests();
      for (std::size_t r = before[i]; r < received.size(); ++r) now += timed[i].cost(received[r]);
    }
    return now;
  };
  seams.open_transport = [&opened, open = seams.open_transport](AppState& app, const Server& server) {
    opened.push_back(server.label);
    return open(app, server);
  };
  return seams;
}

// The texts of every message stored in the server's threads.
std::vector<std::string> stored_texts(AppState& app, const std::string& server_id) {
  std::vector<std::string> texts;
  auto threads = list_server_threads(app, server_id);
  EXPECT_TRUE(threads.has_value()) << error_text(threads);
  for (const ThreadSummary& thread : threads.value_or(std::vector<ThreadSummary>{})) {
    auto messages = load_thread_messages(app, server_id, thread.id);
    EXPECT_TRUE(messages.has_value()) << error_text(messages);
    for (const ThreadMessage& message : messages.value_or(std::vector<ThreadMessage>{}))
      texts.push_back(message.message.content);
  }
  return texts;
}

// One summary's lines and the labels of the servers whose transport it opened,
// in that order.
struct Summary {
  std::vector<std::string> lines;
  std::vector<std::string> begun;
  // The server it began with, which gets its transport before any other.
  std::string first() const { return begun.empty() ? std::string() : begun.front(); }
};

Summary summarize_timed(TestUser& user, const std::vector<TimedServer>& timed) {
  Summary summary;
  auto reports = summarize_servers(user.app(), timed_seams(timed, summary.begun));
  EXPECT_TRUE(reports.has_value()) << error_text(reports);
  if (reports) summary.lines = connection_status_labels(*reports);
  return summary;
}

// The labels whose line tells what the next summary does with them: contacted
// first, or the rest of a cut synchronisation taken there.
std::set<std::string> promised_first(const std::vector<std::string>& lines) {
  std::set<std::string> labels;
  for (const std::string& line : lines)
    if (line.ends_with(kContactedFirstText) || line.ends_with(kSyncTimeLimitText))
      labels.insert(line.substr(0, line.find(" : ")));
  return labels;
}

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
  // The second, cut, is the first that the next summary begins with; the
  // third is not promised to come first.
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
// with it, and a server not reached is never said to have nothing new. Only
// the server that the next summary begins with is promised to come first.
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
  const std::string cut_first = "Lent : rien de nouveau — arrêt : " + std::string(kSyncTimeLimitText);
  const std::string cut_later = "Lent : rien de nouveau — arrêt : " + std::string(kSummaryTimeLimitText);
  const std::string good_first = "Bon : " + std::string(kNotReachedText) + std::string(kContactedFirstText);
  const std::size_t good_before = good->requests().size();

  EXPECT_EQ(summarize(), (std::vector<std::string>{cut_later, good_first}));
  EXPECT_EQ(good->requests().size(), good_before);
  EXPECT_EQ(summarize(), (std::vector<std::string>{cut_first, "Bon : 1 nouveau(x) message(s)"}));
  EXPECT_GT(good->requests().size(), good_before);
  // The slow one, cut after the good one, begins the next summary and is cut again.
  EXPECT_EQ(summarize(), (std::vector<std::string>{cut_later, good_first}));
  auto threads = list_server_threads(bob.app(), good_server.server_id);
  ASSERT_TRUE(threads.has_value()) << error_text(threads);
  EXPECT_EQ(threads->size(), 1u);
}

// Two servers slow enough to use the whole bound each, listed before a good
// one: each summary begins after the server the last one began with, so every
// server is begun first within three summaries and the good one's message is
// taken by the third, and each line promises only what the next summary does.
TEST(SummaryBound, EveryServerIsBegunFirstWithinAsManySummariesAsThereAreServers) {
  const auto slow_first = server_for_alice_and_bob();
  const auto slow_second = server_for_alice_and_bob();
  const auto good = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(slow_first->base_url(), {slow_first->pin()}), "Lent 1");
  TempDir scratch;
  add_server(bob, scratch.path() / "deux", *slow_second, "Lent 2", FixtureKey::Alice);
  const Server good_server = add_server(bob, scratch.path() / "bon", *good, "Bon", FixtureKey::Alice);
  TestUser alice_on_good(FixtureKey::Alice, http_connection(good->base_url(), {good->pin()}));
  send_to_bob(alice_on_good, "Bonjour sur le bon serveur");

  const std::vector<TimedServer> timed = {{slow_first.get(), each_request(seconds(70))},
                                          {slow_second.get(), each_request(seconds(70))},
                                          {good.get(), each_request(seconds(0))}};
  std::vector<Summary> summaries;
  std::size_t taken_at = 0;
  for (std::size_t n = 1; n <= 5; ++n) {
    summaries.push_back(summarize_timed(bob, timed));
    if (taken_at == 0 && !stored_texts(bob.app(), good_server.server_id).empty()) taken_at = n;
  }

  EXPECT_NE(taken_at, 0u);
  EXPECT_LE(taken_at, 3u);
  EXPECT_EQ(stored_texts(bob.app(), good_server.server_id), std::vector<std::string>{"Bonjour sur le bon serveur"});
  for (std::size_t from = 0; from + 3 <= summaries.size(); ++from) {
    std::set<std::string> first;
    for (std::size_t n = from; n < from + 3; ++n) first.insert(summaries[n].first());
    EXPECT_EQ(first, (std::set<std::string>{"Lent 1", "Lent 2", "Bon"})) << "summaries from " << from + 1;
  }
  for (std::size_t n = 0; n + 1 < summaries.size(); ++n)
    EXPECT_EQ(promised_first(summaries[n].lines), std::set<std::string>{summaries[n + 1].first()})
        << "summary " << n + 1;
}

// A first server that ends uncut just before the bound leaves the second a few
// seconds, too few: cut there, the second is not finished, and the next
// summary begins with it instead of cutting it again.
TEST(SummaryBound, AServerCutByTheBoundBeginsTheNextSummary) {
  const auto nearly_slow = server_for_alice_and_bob();
  const auto good = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(nearly_slow->base_url(), {nearly_slow->pin()}), "Presque");
  TempDir scratch;
  const Server good_server = add_server(bob, scratch.path() / "bon", *good, "Bon", FixtureKey::Alice);
  TestUser alice_on_good(FixtureKey::Alice, http_connection(good->base_url(), {good->pin()}));
  send_to_bob(alice_on_good, "Bonjour sur le bon serveur");

  // The first server's listing takes 117 s, its other requests nothing; each
  // request of the good one takes 5 s.
  auto listing_takes_117_s = [](const RecordedRequest& request) {
    return request.method == "GET" && request.target.starts_with("/v1/messages?") ? seconds(117) : seconds(0);
  };
  const std::vector<TimedServer> timed = {{nearly_slow.get(), listing_takes_117_s},
                                          {good.get(), each_request(seconds(5))}};
  const std::string cut = " — arrêt : " + std::string(kSyncTimeLimitText);

  const Summary first = summarize_timed(bob, timed);
  EXPECT_EQ(first.lines, (std::vector<std::string>{"Presque : rien de nouveau", "Bon : rien de nouveau" + cut}));
  EXPECT_TRUE(stored_texts(bob.app(), good_server.server_id).empty());
  const Summary second = summarize_timed(bob, timed);
  const Summary third = summarize_timed(bob, timed);

  EXPECT_EQ(stored_texts(bob.app(), good_server.server_id), std::vector<std::string>{"Bonjour sur le bon serveur"});
  EXPECT_EQ(second.first(), "Bon");
  EXPECT_EQ(second.lines,
            (std::vector<std::string>{"Presque : rien de nouveau" + cut, "Bon : 1 nouveau(x) message(s)"}));
  // The first, cut after the good one, begins the third summary in its turn.
  EXPECT_EQ(third.first(), "Presque");
}

}  // namespace
}  // namespace reraderavi
