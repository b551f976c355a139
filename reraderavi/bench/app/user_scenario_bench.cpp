// The interface thread's longest stall while two people exchange through
// their windows (the scenario of tests/app/user_scenario_test.cpp, without
// its tour): a 5 ms timer on the interface thread, the longest gap between
// two of its ticks, and the step it happened in. Left out of the figure, and
// reported apart: the lock, which may wait for a running operation, and the
// administrator's signature, which is the test's own work on that thread.

#include "user_fixture.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace reraderavi::app {
namespace {

using Clock = std::chrono::steady_clock;

const QString kText = QStringLiteral("Bonjour Julien, le rapport trimestriel est prêt.");
const QString kAnswer = QStringLiteral("Merci Camille, je le lis ce soir !");

bool left_out(const std::string& step) { return step == "verrouillage" || step == "signature par l'admin"; }

// The gaps between the ticks of a 5 ms timer, the longest one by step.
class StallClock {
 public:
  StallClock() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    last_ = Clock::now();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  // The step that runs from now on; the gap running when it starts is the previous step's.
  void enter(std::string_view step) {
    tick();
    step_ = std::string(step);
  }
  const std::map<std::string, double>& longest_by_step() const { return longest_; }

 private:
  void tick() {
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    double& longest = longest_[step_];
    longest = std::max(longest, gap);
  }

  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  std::string step_ = "début";
  std::map<std::string, double> longest_;
};

void BM_LongestInterfaceStall(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::HttpsExchange exchange;
    StallClock clock;
    exchange.on_step = [&](std::string_view step) { clock.enter(step); };
    clock.start();
    exchange.set_up(exchange.alice);
    exchange.set_up(exchange.bob);
    exchange.alice_writes(kText);
    exchange.bob_accepts_and_answers(kText, kAnswer);
    exchange.alice_reads_answer(kText, kAnswer);
    exchange.both_lock_and_unlock(kText, kAnswer);
    clock.enter("fin");
    clock.stop();

    double worst = 0;
    std::string worst_step;
    for (const auto& [step, longest] : clock.longest_by_step()) {
      std::printf("  %-36s %8.1f ms%s\n", step.c_str(), longest, left_out(step) ? "  (left out)" : "");
      if (!left_out(step) && longest > worst) worst = longest, worst_step = step;
    }
    state.counters["longest_stall_ms"] = worst;
    state.counters["lock_stall_ms"] =
        clock.longest_by_step().count("verrouillage") ? clock.longest_by_step().at("verrouillage") : 0.0;
    state.SetLabel("longest in: " + worst_step);
  }
}

// "Verrouiller" pressed while a synchronisation trickles from a slow server
// (its list of waiting messages one byte every 200 ms): the time until the
// unlock page is shown, the interface thread's longest gap from the start of
// the synchronisation to one second after the lock, and the time until the
// running operation has let go of the key (no share of it is left).
void BM_LockDuringATrickledSynchronisation(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::HttpsExchange exchange;
    exchange.set_up(exchange.alice);
    exchange.set_up(exchange.bob);
    exchange.alice_writes(kText);
    testing_support::ScenarioUser& bob = exchange.bob;
    bob.open_conversations();
    velnari_test_support::LoopbackServer& server = exchange.https.server();
    server.trickle(velnari_test_support::Endpoint::List, std::chrono::milliseconds(200),
                   velnari_test_support::LoopbackServer::kAlways);
    std::weak_ptr<const UnlockedKey> key = bob.app().with_session([](SessionState& s) { return s.unlocked_key; });

    StallClock clock;
    clock.start();
    clock.enter("synchronisation lente");
    const std::size_t lists = server.count(velnari_test_support::Endpoint::List);
    bob.ui().click("conversations_sync_button");
    bob.ui().wait_until([&] { return server.count(velnari_test_support::Endpoint::List) > lists; }, "the list asked");
    // Half a second of trickling before the lock.
    const Clock::time_point trickling = Clock::now();
    bob.ui().wait_until([&] { return Clock::now() - trickling > std::chrono::milliseconds(500); }, "trickling");

    clock.enter("verrouillage");
    const Clock::time_point pressed = Clock::now();
    bob.ui().click("nav_lock");
    bob.ui().wait_for_item("unlock_title");
    const double page_ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    bob.ui().wait_until([&] { return key.expired(); }, "the key released");
    const double released_ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    bob.ui().wait_until([&] { return Clock::now() - pressed > std::chrono::seconds(1); }, "one second after");
    clock.enter("fin");
    clock.stop();

    double longest = 0;
    for (const auto& [step, gap] : clock.longest_by_step())
      if (step != "début" && step != "fin") longest = std::max(longest, gap);
    std::printf("  unlock page %.1f ms, key released %.1f ms, longest interface gap %.1f ms\n", page_ms, released_ms,
                longest);
    state.counters["unlock_page_ms"] = page_ms;
    state.counters["key_released_ms"] = released_ms;
    state.counters["longest_gap_ms"] = longest;
  }
}

BENCHMARK(BM_LockDuringATrickledSynchronisation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_LongestInterfaceStall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace reraderavi::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The permanent connection's scanners end with the process.
  std::_Exit(0);
}
