#pragma once

// What the benchmarks of the real window share: a meter of the interface
// thread's longest gap, an item found by name in the item tree, and the main
// that runs them under the offscreen platform with the software renderer.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace reraderavi::app::bench {

// The longest gap between two ticks of a 5 ms timer, while it runs, and when
// that gap ended (milliseconds after the start).
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(5);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    longest_ = 0;
    ended_at_ = 0;
    since_start_.start();
    clock_.start();
    timer_.start();
  }
  // Also counts the gap up to now.
  double stop() {
    tick();
    timer_.stop();
    return longest_;
  }
  double longest_ended_at() const { return ended_at_; }

 private:
  void tick() {
    const double gap = clock_.nsecsElapsed() / 1e6;
    if (gap > longest_) {
      longest_ = gap;
      ended_at_ = since_start_.nsecsElapsed() / 1e6;
    }
    clock_.restart();
  }

  QTimer timer_;
  QElapsedTimer clock_;
  QElapsedTimer since_start_;
  double longest_ = 0;
  double ended_at_ = 0;
};

// Through the item tree: a page's QObject parent is not the window's content item.
inline QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find_item(child, name)) return found;
  return nullptr;
}

inline int run_window_benchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark's window kept in a static would outlive the application: end here.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace reraderavi::app::bench
