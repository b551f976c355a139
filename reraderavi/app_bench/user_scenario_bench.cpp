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
    state.counters["lock_stall_ms"] = clock.longest_by_step().count("verrouillage")
                                          ? clock.longest_by_step().at("verrouillage")
                                          : 0.0;
    state.SetLabel("longest in: " + worst_step);
  }
}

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
