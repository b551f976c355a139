// The conversation pages on the real window (software renderer, offscreen):
// opening a thread of 100, 1000 and 10 000 messages, timed from the
// open_conversation callback to the first frame that shows the newest message,
// with the interface thread's longest stall meanwhile; and the longest gap
// between the ticks of a 5 ms timer on the interface thread while a
// synchronisation of 200 waiting messages runs in its worker, beside the same
// page for as long with no synchronisation (what the machine's load alone
// costs). Figures are printed after each measurement.

#include "app/conversation_handlers.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/ids.hpp"
#include "session/session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include "window_bench.hpp"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::bench::find_item;
using reraderavi::app::bench::StallMeter;

using namespace reraderavi;
using namespace reraderavi::app;
using namespace reraderavi::session_test;
namespace wire = reraderavi_protocole::wire;
using velnari_test_support::LoopbackServer;

const std::string kContent = "Voici le compte rendu de la réunion de mardi ; merci de le relire avant jeudi.";

// Alice's window over the loopback server, with the real handlers.
struct Scene {
  LoopbackServer server;
  std::unique_ptr<TestUser> alice;
  std::unique_ptr<AppWindow> window;
  InterfaceLink link;

  Scene() {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
      server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    alice = std::make_unique<TestUser>(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
    window = std::move(*app_window_new());
    link = {WindowHandle(*window), std::make_shared<SessionGeneration>()};
    register_conversation_handlers(*window, {.link = link, .app = alice->shared_app()});
    window->quick_window()->resize(520, 700);
    window->quick_window()->show();
  }

  // The page's items are found through the item tree: a page's QObject
  // parent is not the window's content item.
  QQuickItem* message_list() const { return find_item(window->quick_window()->contentItem(), "message_list"); }

  void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

Scene& scene() {
  static Scene shared;
  return shared;
}

// Alice's thread with Bob, filled anew with `count` messages, every other one hers.
std::string thread_of(int count) {
  Scene& s = scene();
  static const std::string file = s.alice->know(FixtureKey::Bob);
  auto thread = open_contact_thread(s.alice->app(), s.alice->server_id(), file);
  std::vector<StoredMessage> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back({new_local_id(), i % 2 == 0, kContent + " " + std::to_string(i), 1700000000 + i});
  auto key = require_content_key(s.alice->app());
  if (!thread || !key || !save_thread(s.alice->data(), s.alice->server_id(), **key, *thread, messages)) std::abort();
  return *thread;
}

// Whether the frame just drawn shows the newest of `count` messages: the list
// holds them all and the last bubble lies inside the list's visible area.
bool shows_newest(QQuickItem* list, int count) {
  if (!list || list->property("count").toInt() != count) return false;
  QQuickItem* last = nullptr;
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, count - 1));
  if (!last || !last->isVisible()) return false;
  const QPointF top = last->mapToItem(list, QPointF(0, 0));
  return top.y() >= -0.5 && top.y() + last->height() <= list->height() + 0.5;
}

void BM_OpenThread(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string thread = thread_of(count);
  Scene& s = scene();
  StallMeter meter;
  double longest_stall = 0;
  double longest_open = 0;
  double stall_ended_at = 0;
  for (auto _ : state) {
    s.window->open_server_conversations(QString::fromStdString(s.alice->server_id()), QStringLiteral("Bureau"));
    s.window->set_messages_model({});
    s.settle();
    bool shown = false;
    QElapsedTimer clock;
    double elapsed_ms = 0;
    auto connection = QObject::connect(s.window->quick_window(), &QQuickWindow::frameSwapped, [&] {
      if (shown || !shows_newest(s.message_list(), count)) return;
      shown = true;
      elapsed_ms = clock.nsecsElapsed() / 1e6;
    });
    meter.start();
    clock.start();
    s.window->open_conversation(QString::fromStdString(thread));
    while (!shown && clock.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      s.window->quick_window()->requestUpdate();
    }
    if (const double stall = meter.stop(); stall > longest_stall) {
      longest_stall = stall;
      stall_ended_at = meter.longest_ended_at();
    }
    QObject::disconnect(connection);
    if (!shown) {
      state.SkipWithError("the newest message never showed");
      break;
    }
    longest_open = std::max(longest_open, elapsed_ms);
    state.SetIterationTime(elapsed_ms / 1e3);
  }
  state.counters["longest_stall_ms"] = longest_stall;
  std::printf(
      "thread of %d messages: slowest opening to the newest message shown %.1f ms, longest stall %.1f ms (ending "
      "%.0f ms after the callback)\n",
      count, longest_open, longest_stall, stall_ended_at);
  std::fflush(stdout);
}
BENCHMARK(BM_OpenThread)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_InterfaceDuringSync(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    state.PauseTiming();
    TestUser bob(FixtureKey::Bob, http_connection(s.server.base_url(), {s.server.pin()}));
    const std::string alice_file = bob.know(FixtureKey::Alice);
    auto bob_thread = open_contact_thread(bob.app(), bob.server_id(), alice_file);
    if (!bob_thread) std::abort();
    for (int i = 0; i < 200; ++i)
      if (!send_thread_message(bob.app(), bob.server_id(), *bob_thread, kContent)) std::abort();
    s.window->open_server_conversations(QString::fromStdString(s.alice->server_id()), QStringLiteral("Bureau"));
    s.settle();
    StallMeter meter;
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    meter.start();
    s.window->sync_conversations();
    while (s.window->conversations_sync_busy() && clock.elapsed() < 120000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double sync_ms = clock.nsecsElapsed() / 1e6;
    // The reload of the list that follows.
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double stall = meter.stop();
    state.counters["longest_stall_ms"] = stall;
    std::printf(
        "synchronisation of 200 messages: %.0f ms, longest gap between 5 ms ticks %.1f ms, ending %.0f ms after the "
        "start (%s)\n",
        sync_ms, stall, meter.longest_ended_at(), s.window->conversations_sync_report().toUtf8().constData());
    std::fflush(stdout);
  }
}
BENCHMARK(BM_InterfaceDuringSync)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same page and the same turning icon for as long, with no
// synchronisation running: the gaps that the machine alone makes.
void BM_InterfaceWithoutSync(benchmark::State& state) {
  Scene& s = scene();
  s.window->open_server_conversations(QString::fromStdString(s.alice->server_id()), QStringLiteral("Bureau"));
  s.settle();
  for (auto _ : state) {
    StallMeter meter;
    QElapsedTimer clock;
    s.window->set_conversations_sync_busy(true);
    clock.start();
    meter.start();
    while (clock.elapsed() < 12000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double stall = meter.stop();
    s.window->set_conversations_sync_busy(false);
    state.counters["longest_stall_ms"] = stall;
    std::printf("12 s with the sync icon turning and no synchronisation: longest gap between 5 ms ticks %.1f ms, "
                "ending %.0f ms after the start\n",
                stall, meter.longest_ended_at());
    std::fflush(stdout);
  }
}
BENCHMARK(BM_InterfaceWithoutSync)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return reraderavi::app::bench::run_window_benchmarks(argc, argv); }
