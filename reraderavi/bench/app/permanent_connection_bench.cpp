// What the permanent connection costs while nothing happens, and with one
// message held for the user's answer: the key derivations after the unlock
// (Argon2id calls, counted at the library's entry point), the long polls and
// requests per server, the downloads of the held message, and how long a new
// message from a known contact takes to be shown while that sender is held,
// over a real HTTPS server on 127.0.0.1 with the program's own timings.
// VELNARI_BENCH_SECONDS sets the length of a window (60 by default): the idle
// run lasts one window; the held run one window from the first download, then
// two more for the steady rate.

#include "velnari_test_support/argon2id_counter.hpp"
#include "app/permanent_connection.hpp"
#include "session/session_test_fixture.hpp"
#include "reraderavi/session/pending.hpp"

#include <QCoreApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;
using Clock = std::chrono::steady_clock;

std::chrono::seconds window_length() {
  const char* value = std::getenv("VELNARI_BENCH_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// When each request to one endpoint of a server arrived, as seen by sampling
// its count while the interface thread's event loop runs.
class Arrivals {
 public:
  Arrivals(const LoopbackServer& server, Endpoint endpoint) : server_(server), endpoint_(endpoint) {}
  void sample() {
    const std::size_t now = server_.count(endpoint_);
    while (times_.size() < now) times_.push_back(Clock::now());
  }
  const std::vector<Clock::time_point>& times() const { return times_; }
  std::size_t within(Clock::time_point from, Clock::time_point to) const {
    std::size_t n = 0;
    for (auto t : times_) n += (t >= from && t < to) ? 1 : 0;
    return n;
  }
  // The mean time between successive requests; 0 with fewer than two.
  double mean_interval_seconds() const {
    if (times_.size() < 2) return 0;
    return seconds_between(times_.front(), times_.back()) / static_cast<double>(times_.size() - 1);
  }

 private:
  const LoopbackServer& server_;
  Endpoint endpoint_;
  std::vector<Clock::time_point> times_;
};

// Runs the event loop until `until`, sampling every watch on the way.
void run_until(Clock::time_point until, std::vector<Arrivals*> watches) {
  // Ends at `until`; the bound past it only keeps a stuck loop from hanging.
  [[maybe_unused]] const bool reached = QTest::qWaitFor(
      [&] {
        for (Arrivals* watch : watches) watch->sample();
        return Clock::now() >= until;
      },
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()) + 1000);
  for (Arrivals* watch : watches) watch->sample();
}

void add_account(LoopbackServer& server, FixtureKey key) {
  server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
}

// A second server for the same user, from its own administrator's folder.
void add_https_server(TestUser& user, const LoopbackServer& server, const fs::path& scratch) {
  fs::create_directories(scratch);
  velnari_test_support::write_file(
      scratch / "info.json",
      make_server_info(user.user_id(), http_connection(server.base_url(), {server.pin()}), "Second"));
  velnari_test_support::write_file(scratch / "admin.json", velnari_test_support::admin_document());
  velnari_test_support::write_file(scratch / "moi.json", velnari_test_support::member_document(user.key()));
  (void)import_server_folder(user.app(), scratch);
}

struct Run {
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<PermanentConnectionSwitch> on = std::make_shared<PermanentConnectionSwitch>(true);

  void start(TestUser& user) {
    const bool started = start_permanent_connection({.link = link,
                                                     .app = user.shared_app(),
                                                     .permanent_switch = on,
                                                     .servers_being_synced = std::make_shared<ServersBeingSynced>()});
    if (!started) std::abort();
  }
  ~Run() { on->store(false); }
};

void BM_IdleServers(benchmark::State& state) {
  for (auto _ : state) {
    LoopbackServer first;
    LoopbackServer second;
    for (auto* server : {&first, &second}) add_account(*server, FixtureKey::Bob);
    TestUser bob(FixtureKey::Bob, http_connection(first.base_url(), {first.pin()}));
    TempDir scratch;
    add_https_server(bob, second, scratch.path() / "admin");
    // As the unlock's reload of the server list leaves the session.
    (void)list_servers(bob.app());
    const long derivations_before = velnari_bench::argon2id_derivations.load();
    Arrivals polls_first(first, Endpoint::Wait);
    Arrivals polls_second(second, Endpoint::Wait);
    Run run;
    const Clock::time_point start = Clock::now();
    run.start(bob);
    run_until(start + window_length(), {&polls_first, &polls_second});
    const double minutes = seconds_between(start, Clock::now()) / 60.0;
    state.counters["derivations_after_unlock"] =
        static_cast<double>(velnari_bench::argon2id_derivations.load() - derivations_before);
    state.counters["long_polls_per_min_server1"] = static_cast<double>(polls_first.times().size()) / minutes;
    state.counters["long_polls_per_min_server2"] = static_cast<double>(polls_second.times().size()) / minutes;
    state.counters["s_between_long_polls_server1"] = polls_first.mean_interval_seconds();
    state.counters["s_between_long_polls_server2"] = polls_second.mean_interval_seconds();
    state.counters["requests_per_min_server1"] = static_cast<double>(first.requests().size()) / minutes;
    state.counters["requests_per_min_server2"] = static_cast<double>(second.requests().size()) / minutes;
  }
}

// The first download of the held message is the synchronisation that holds
// it; the session then knows it and downloads it no more until the user
// answers. The first window starts at that first download and counts it.
void BM_OneHeldMessage(benchmark::State& state) {
  for (auto _ : state) {
    LoopbackServer server;
    for (FixtureKey key : {FixtureKey::Bob, FixtureKey::Carol}) add_account(server, key);
    const std::string connection = http_connection(server.base_url(), {server.pin()});
    TestUser carol(FixtureKey::Carol, connection);
    TestUser bob(FixtureKey::Bob, connection);
    carol.know(FixtureKey::Bob);
    auto thread =
        open_contact_thread(carol.app(), carol.server_id(), velnari_test_support::member_file_name(FixtureKey::Bob));
    if (thread) (void)send_thread_message(carol.app(), carol.server_id(), *thread, "Bonjour, je suis Carol");
    // As the unlock's reload of the server list leaves the session.
    (void)list_servers(bob.app());
    const long derivations_before = velnari_bench::argon2id_derivations.load();
    Arrivals downloads(server, Endpoint::Download);
    Run run;
    run.start(bob);
    const bool downloaded = QTest::qWaitFor(
        [&] {
          downloads.sample();
          return !downloads.times().empty();
        },
        60000);
    if (!downloaded) {
      state.SkipWithError("the held message was never downloaded");
      return;
    }
    const Clock::time_point first = downloads.times().front();
    const Clock::time_point first_window_end = first + window_length();
    const Clock::time_point end = first_window_end + 2 * window_length();
    run_until(end, {&downloads});
    const double window_minutes = static_cast<double>(window_length().count()) / 60.0;
    state.counters["downloads_per_min_first"] =
        static_cast<double>(downloads.within(first, first_window_end)) / window_minutes;
    state.counters["downloads_per_min_steady"] =
        static_cast<double>(downloads.within(first_window_end, end)) / (2 * window_minutes);
    state.counters["downloads_per_min_all"] = static_cast<double>(downloads.within(first, end)) / (3 * window_minutes);
    state.counters["held"] = static_cast<double>(list_pending_confirmations(bob.app(), bob.server_id()).size());
    state.counters["derivations_after_unlock"] =
        static_cast<double>(velnari_bench::argon2id_derivations.load() - derivations_before);
  }
}

// With Carol held for Bob's answer, Alice writes to Bob five times; each time,
// from the end of her deposit to the report line of Bob's window.
void BM_KnownContactWhileOneHeld(benchmark::State& state) {
  constexpr int kMessages = 5;
  for (auto _ : state) {
    LoopbackServer server;
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Carol}) add_account(server, key);
    const std::string connection = http_connection(server.base_url(), {server.pin()});
    TestUser alice(FixtureKey::Alice, connection);
    TestUser carol(FixtureKey::Carol, connection);
    TestUser bob(FixtureKey::Bob, connection);
    alice.know(FixtureKey::Bob);
    carol.know(FixtureKey::Bob);
    bob.know(FixtureKey::Alice);
    const auto write = [](TestUser& from, std::string_view text) {
      auto thread =
          open_contact_thread(from.app(), from.server_id(), velnari_test_support::member_file_name(FixtureKey::Bob));
      return thread && send_thread_message(from.app(), from.server_id(), *thread, text).has_value();
    };
    write(carol, "Bonjour, je suis Carol");
    (void)list_servers(bob.app());
    Run run;
    run.start(bob);
    const bool held =
        QTest::qWaitFor([&] { return list_pending_confirmations(bob.app(), bob.server_id()).size() == 1; }, 60000);
    if (!held) {
      state.SkipWithError("Carol was never held");
      return;
    }
    // A few cycles with only the held message waiting.
    run_until(Clock::now() + std::chrono::seconds(5), {});
    const std::size_t downloads_before = server.count(Endpoint::Download);
    double longest = 0;
    double total = 0;
    for (int i = 0; i < kMessages; ++i) {
      run.window.set_home_sync_report(QString());
      if (!write(alice, "Message " + std::to_string(i))) {
        state.SkipWithError("Alice's message was not sent");
        return;
      }
      const Clock::time_point sent = Clock::now();
      const bool shown = QTest::qWaitFor(
          [&] { return run.window.home_sync_report().contains(QStringLiteral("1 nouveau(x) message(s)")); }, 60000);
      if (!shown) {
        state.SkipWithError("Alice's message was never shown");
        return;
      }
      const double took = seconds_between(sent, Clock::now());
      longest = std::max(longest, took);
      total += took;
      run_until(Clock::now() + std::chrono::seconds(1), {});
    }
    state.counters["s_to_shown_mean"] = total / kMessages;
    state.counters["s_to_shown_longest"] = longest;
    // Each of Alice's messages is downloaded once; any more are the held message's.
    state.counters["held_downloads_meanwhile"] =
        static_cast<double>(server.count(Endpoint::Download) - downloads_before) - kMessages;
    state.counters["held"] = static_cast<double>(list_pending_confirmations(bob.app(), bob.server_id()).size());
  }
}

BENCHMARK(BM_IdleServers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OneHeldMessage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_KnownContactWhileOneHeld)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace reraderavi::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The background threads end with the process.
  std::_Exit(0);
}
