// The lock of a session while a synchronisation lists a shared folder into
// which a member put 300 000 entries: the time from the lock to the moment the
// synchronisation lets go of the unlocked key, the last share of it once the
// session is emptied. Beside it, the same synchronisation left to run, which
// the bound on the entries a listing examines keeps short. The folder is
// filled once; the medians are printed after the measurements.

#include "reraderavi/session/local_folder_transport.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace reraderavi;
using velnari_bench::Clock;
using velnari_bench::kKeyPassword;
using velnari_bench::kServerId;
using velnari_bench::seconds_since;

constexpr std::string_view kAppPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kBobUser = "b0b00000-0000-4000-8000-000000000002";
constexpr int kEntries = 300000;
// The key share released within this after the lock.
constexpr double kGoalMs = 500;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "préparation impossible : %s\n", what);
  std::abort();
}

// Bob's data folder with one shared-folder server, and the share's rx_ folder
// filled with empty files that no name marks as messages.
struct Share {
  velnari_test_support::TempDir dir;
  fs::path data = dir / "bob";
  fs::path shared = dir / "partage";

  Share() {
    const auto& bob = velnari_test_support::fixture_private_key(velnari_test_support::FixtureKey::Bob);
    check(write_content_key(data, rsa_core::private_key_to_pkcs8_der(bob).value(), kKeyPassword).has_value(), "clé");
    check(write_public_key_reference(data, bob).has_value(), "référence de la clé");
    auto app = new_app_state(data);
    check(define_app_password(*app, kAppPassword, kAppPassword).has_value(), "mot de passe");
    Server record{
        std::string(kServerId), "Partage", std::string(kBobUser), "repertoire_local", shared.string(), std::nullopt,
        std::nullopt,           {},        std::nullopt};
    check(save_servers(data, kAppPassword, ServersFile{{record}}).has_value(), "liste des serveurs");
    const fs::path incoming = shared / ("rx_" + std::string(kBobUser));
    fs::create_directories(incoming);
    for (int i = 0; i < kEntries; ++i) {
      const int fd = ::open((incoming / ("bruit-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      check(fd >= 0 && ::close(fd) == 0, "entrée du partage");
    }
  }
};

Share& share() {
  static Share s;
  return s;
}

std::shared_ptr<AppState> unlocked_bob() {
  auto app = new_app_state(share().data);
  check(unlock_with_app_password(*app, kAppPassword).has_value(), "déverrouillage");
  check(unlock_content_key(*app, kKeyPassword).has_value(), "clé");
  return app;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double g_lock_ms = 0;
double g_sync_ms = 0;

// The lock is taken as soon as the listing first looks at the clock; the
// measure ends when no share of the key is left.
void BM_LockDuringTheListingOf300000Entries(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    auto app = unlocked_bob();
    std::weak_ptr<const UnlockedKey> key = app->with_session([](SessionState& s) { return s.unlocked_key; });
    auto server = find_server(*app, kServerId);
    check(server.has_value(), "serveur");
    std::promise<void> listing;
    std::atomic<int> reads{0};
    SyncSeams seams = default_sync_seams();
    seams.now = [&] {
      // The first read sets the deadline; the second is the listing's first look.
      if (++reads == 2) listing.set_value();
      return Clock::now();
    };
    std::thread sync([&] {
      std::lock_guard operation(app->operation_lock);
      benchmark::DoNotOptimize(run_server_sync(*app, *server, seams));
    });
    listing.get_future().wait();
    const auto start = Clock::now();
    SessionState taken = take_locked_session(*app);
    while (!key.expired()) std::this_thread::yield();
    const double seconds = seconds_since(start);
    sync.join();
    delete_held_files(*app, std::move(taken));
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  g_lock_ms = median(times) * 1000;
  state.counters["lock_to_key_release_ms"] = g_lock_ms;
}

void BM_SyncOfAShareOf300000Entries(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    auto app = unlocked_bob();
    const auto start = Clock::now();
    auto report = sync_server(*app, kServerId);
    const double seconds = seconds_since(start);
    if (!report || report->stopped_at || report->examination_cut_after != kMaxExaminedEntries)
      state.SkipWithError(report ? format_sync_report(*report).c_str() : fmt_session_error(report.error()).c_str());
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  g_sync_ms = median(times) * 1000;
  state.counters["sync_ms"] = g_sync_ms;
  std::printf("partage de %d entrées : verrouillage pendant la liste, clé libérée en %.3f ms (objectif < %.0f ms) | "
              "synchronisation sans verrouillage : %.1f ms (%u entrées examinées au plus)\n",
              kEntries, g_lock_ms, kGoalMs, g_sync_ms, kMaxExaminedEntries);
  std::fflush(stdout);
}

BENCHMARK(BM_LockDuringTheListingOf300000Entries)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncOfAShareOf300000Entries)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
