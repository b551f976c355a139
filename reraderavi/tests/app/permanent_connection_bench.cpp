// What the permanent connection costs while nothing happens, and with one
// message held for the user's answer: the key derivations (each opening of a
// password container: servers.enc, app_lock.enc, content_key.enc) and the
// requests per server, over a real HTTPS server on 127.0.0.1 with the
// program's own timings. VELNARI_BENCH_SECONDS sets the length of each run
// (60 by default).

#include "app/permanent_connection.hpp"
#include "session_test_fixture.hpp"
#include "reraderavi/session/pending.hpp"

#include <QCoreApplication>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

// atoi gives 0 for text that is not a number, so "abc", "0" or "-5" all fall back to 60 seconds;
// "5" gives 5.
int run_seconds() {
  const char* value = std::getenv("VELNARI_BENCH_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  return seconds > 0 ? seconds : 60;
}

// Counts the openings of the three password containers while it lives.
class ContainerOpenings {
 public:
  // Non-blocking, so count() returns once the queue is empty instead of waiting for a new event.
  explicit ContainerOpenings(const fs::path& data) : fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, data.c_str(), IN_OPEN);
    inotify_add_watch(fd_, (data / "content_key").c_str(), IN_OPEN);
  }
  ~ContainerOpenings() { close(fd_); }
  // Drains every pending event, stopping when read returns -1 on an empty queue. count_
  // accumulates across calls, so it is the running total since construction.
  int count() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      if (length <= 0) break;
      // Events vary in length, a header plus len bytes of name, so the offset advances by both.
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // len is 0 for events about a watched folder itself, which carry no name.
        const std::string name = event->len ? event->name : "";
        if (name == "servers.enc" || name == "app_lock.enc" || name == "content_key.enc") ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// Registers the fixture key's user id and public key as an account on the server.
void add_account(LoopbackServer& server, FixtureKey key) {
  server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
}

// A second server for the same user, from its own administrator's folder.
void add_https_server(TestUser& user, const LoopbackServer& server, const fs::path& scratch) {
  // Writes an info file pointing at the server with its pin, an admin document and a member file
  // for the user, then imports the folder into the user's app. The import result is ignored.
  fs::create_directories(scratch);
  velnari_test_support::write_file(
      scratch / "info.json",
      make_server_info(user.user_id(), http_connection(server.base_url(), {server.pin()}), "Second"));
  velnari_test_support::write_file(scratch / "admin.json", velnari_test_support::admin_document());
  velnari_test_support::write_file(scratch / "moi.json", velnari_test_support::member_document(user.key()));
  (void)import_server_folder(user.app(), scratch);
}

// One permanent connection on its own window and link. The destructor turns the switch off, which
// is the only way the connection is told to stop.
struct Run {
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<PermanentConnectionSwitch> on = std::make_shared<PermanentConnectionSwitch>(true);

  void start(TestUser& user) {
    start_permanent_connection({.link = link,
                                .app = user.shared_app(),
                                .permanent_switch = on,
                                .servers_being_synced = std::make_shared<ServersBeingSynced>()});
  }
  ~Run() { on->store(false); }
};

// Bob's app holds two servers. The opening counter starts only after the server list is read, so
// it counts just the openings while the connection idles.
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
    ContainerOpenings openings(bob.data());
    Run run;
    run.start(bob);
    QTest::qWait(run_seconds() * 1000);
    // 60 s gives 1.0 minute, 30 s gives 0.5, so raw counts are scaled to a per-minute rate.
    const double minutes = run_seconds() / 60.0;
    state.counters["derivations_after_unlock"] = openings.count();
    state.counters["long_polls_per_min_server1"] = first.count(Endpoint::Wait) / minutes;
    state.counters["long_polls_per_min_server2"] = second.count(Endpoint::Wait) / minutes;
    state.counters["requests_per_min_server1"] = first.requests().size() / minutes;
    state.counters["requests_per_min_server2"] = second.requests().size() / minutes;
  }
}

// Carol sends Bob one message, which Bob's connection then holds while it waits for an answer.
// Downloads are measured over two equal periods to compare the rate before and after the message
// is held.
void BM_OneHeldMessage(benchmark::State& state) {
  for (auto _ : state) {
    LoopbackServer server;
    for (FixtureKey key : {FixtureKey::Bob, FixtureKey::Carol}) add_account(server, key);
    const std::string connection = http_connection(server.base_url(), {server.pin()});
    TestUser carol(FixtureKey::Carol, connection);
    TestUser bob(FixtureKey::Bob, connection);
    carol.know(FixtureKey::Bob);
    auto thread = open_contact_thread(carol.app(), carol.server_id(),
                                      velnari_test_support::member_file_name(FixtureKey::Bob));
    // If the thread fails to open, nothing is sent, and "held" comes out 0.
    if (thread) (void)send_thread_message(carol.app(), carol.server_id(), *thread, "Bonjour, je suis Carol");
    // As the unlock's reload of the server list leaves the session.
    (void)list_servers(bob.app());
    ContainerOpenings openings(bob.data());
    Run run;
    run.start(bob);
    QTest::qWait(run_seconds() * 1000);
    // The download total at the end of the first period; the second period's rate is what comes
    // after it.
    const std::size_t first_minute = server.count(Endpoint::Download);
    QTest::qWait(run_seconds() * 1000);
    const double minutes = run_seconds() / 60.0;
    state.counters["downloads_per_min_first"] = first_minute / minutes;
    state.counters["downloads_per_min_second"] = (server.count(Endpoint::Download) - first_minute) / minutes;
    state.counters["held"] = static_cast<double>(list_pending_confirmations(bob.app(), bob.server_id()).size());
    state.counters["derivations_after_unlock"] = openings.count();
  }
}

// One iteration each, timed in wall-clock seconds, since each run waits a fixed real time.
BENCHMARK(BM_IdleServers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OneHeldMessage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace reraderavi::app

int main(int argc, char** argv) {
  // Set before the application object is created, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The background threads end with the process.
  std::_Exit(0);
}
