// The information page on the real window (software renderer, offscreen) with
// the program's own licence list and agreement: the interface thread's longest
// gap between the ticks of a 5 ms timer while the page opens, while each tab is
// shown for the first time, while the window is resized with each tab shown,
// and while the licence list is dragged to its end. Each measurement runs
// until the window has drawn a few frames after the change. Figures are
// printed after each benchmark: the median and the largest of its runs.

#include "app/fixed_texts.hpp"
#include "reraderavi/app/app_window.hpp"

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
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::bench::find_item;
using reraderavi::app::bench::StallMeter;

using reraderavi::app::AppWindow;
using reraderavi::app::PageNumber;

struct Scene {
  std::unique_ptr<AppWindow> window;

  Scene() {
    window = std::move(*reraderavi::app::app_window_new());
    window->set_app_version(QStringLiteral("0.1.0"));
    window->set_third_party_licences_text(reraderavi::app::third_party_licences_text());
    window->set_end_user_agreement_text(reraderavi::app::end_user_agreement_text());
    window->quick_window()->resize(520, 700);
    window->quick_window()->show();
    show_page(PageNumber::HomePage);
  }

  QQuickItem* find(const char* name) const { return find_item(window->quick_window()->contentItem(), name); }

  // Runs the event loop until `frames` frames have been drawn (at most 5 s).
  void draw_frames(int frames) {
    int drawn = 0;
    auto connection = QObject::connect(window->quick_window(), &QQuickWindow::frameSwapped, [&] {
      ++drawn;
      window->quick_window()->update();
    });
    QElapsedTimer clock;
    clock.start();
    window->quick_window()->update();
    while (drawn < frames && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    if (drawn < frames) {
      std::fprintf(stderr, "only %d of %d frames drawn in 5 s\n", drawn, frames);
      std::abort();
    }
  }

  void show_page(PageNumber page) {
    window->set_current_page(page);
    draw_frames(3);
  }

  // The longest gap while `change` runs and the window then draws four frames.
  double stall_of(const std::function<void()>& change) {
    StallMeter meter;
    meter.start();
    change();
    draw_frames(4);
    return meter.stop();
  }
};

Scene& scene() {
  static Scene shared;
  return shared;
}

void report(benchmark::State& state, const char* what, std::vector<double> stalls) {
  std::sort(stalls.begin(), stalls.end());
  const double median = stalls[stalls.size() / 2];
  state.counters["median_stall_ms"] = median;
  state.counters["longest_stall_ms"] = stalls.back();
  std::printf("%s: longest interface-thread gap, median %.1f ms, largest %.1f ms over %zu runs\n", what, median,
              stalls.back(), stalls.size());
  std::fflush(stdout);
}

void set_tab(Scene& s, int tab) { s.find("information_tabs")->setProperty("currentIndex", tab); }

void BM_OpenPage(benchmark::State& state) {
  Scene& s = scene();
  std::vector<double> stalls;
  for (auto _ : state) {
    s.show_page(PageNumber::HomePage);
    stalls.push_back(s.stall_of([&] { s.window->set_current_page(PageNumber::InformationPage); }));
  }
  report(state, "opening the information page", stalls);
}
BENCHMARK(BM_OpenPage)->Iterations(7)->Unit(benchmark::kMillisecond);

// Each tab shown for the first time on a fresh page.
void BM_ShowTab(benchmark::State& state) {
  Scene& s = scene();
  const int tab = int(state.range(0));
  std::vector<double> stalls;
  for (auto _ : state) {
    s.show_page(PageNumber::HomePage);
    s.show_page(PageNumber::InformationPage);
    // Reaching the agreement or back to the about tab passes by no other tab.
    if (tab == 0) {
      set_tab(s, 2);
      s.draw_frames(3);
    }
    stalls.push_back(s.stall_of([&] { set_tab(s, tab); }));
  }
  static const char* const names[] = {"showing the about tab again", "showing the licences tab",
                                      "showing the agreement tab"};
  report(state, names[tab], stalls);
}
BENCHMARK(BM_ShowTab)->DenseRange(0, 2)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state) {
  Scene& s = scene();
  const int tab = int(state.range(0));
  s.show_page(PageNumber::HomePage);
  s.show_page(PageNumber::InformationPage);
  set_tab(s, tab);
  s.draw_frames(3);
  std::vector<double> stalls;
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    stalls.push_back(s.stall_of([&] { s.window->quick_window()->resize(wide ? 900 : 520, wide ? 640 : 700); }));
  }
  s.window->quick_window()->resize(520, 700);
  s.draw_frames(3);
  static const char* const names[] = {"resizing with the about tab shown", "resizing with the licences tab shown",
                                      "resizing with the agreement tab shown"};
  report(state, names[tab], stalls);
}
BENCHMARK(BM_Resize)->DenseRange(0, 2)->Iterations(8)->Unit(benchmark::kMillisecond);

// The licence list moved to its end and back to its top, as its scroll bar
// handle dragged at once would.
void BM_ScrollLicences(benchmark::State& state) {
  Scene& s = scene();
  s.show_page(PageNumber::HomePage);
  s.show_page(PageNumber::InformationPage);
  set_tab(s, 1);
  s.draw_frames(3);
  QQuickItem* scroll = s.find("licences_scroll");
  auto* flickable = scroll ? scroll->property("contentItem").value<QQuickItem*>() : nullptr;
  if (!flickable) {
    state.SkipWithError("no licence list");
    return;
  }
  std::vector<double> stalls;
  bool at_end = false;
  for (auto _ : state) {
    at_end = !at_end;
    stalls.push_back(s.stall_of([&] {
      const double origin = flickable->property("originY").toDouble();
      const double end = origin + flickable->property("contentHeight").toDouble() - flickable->height();
      flickable->setProperty("contentY", at_end ? end : origin);
    }));
  }
  report(state, "jumping through the licence list, to the end and back", stalls);
}
BENCHMARK(BM_ScrollLicences)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return reraderavi::app::bench::run_window_benchmarks(argc, argv); }
