// The live strength estimate as the interface thread runs it on each edit of
// a new-password field: the whole handler (the text's wiped UTF-8 copy, the
// estimate, the four window properties), for passwords of 16 to 4096 code
// points. "typed" is the edit of the last keystroke of a password typed from
// words and digits; "pasted" is one edit with a password manager's random
// characters, some outside ASCII. One frame is 16 ms.

#include "app/password_handlers.hpp"

#include <QGuiApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

namespace {

using reraderavi::app::AppWindow;

QString typed_password(int code_points) {
  static const char32_t* const kWords[] = {U"lanterne", U"brume", U"cobalt", U"falaise", U"grelot", U"turquoise"};
  std::u32string text;
  for (int word = 0; static_cast<int>(text.size()) < code_points; ++word) {
    text += kWords[word % 6];
    text += static_cast<char32_t>(U'0' + word % 10);
  }
  text.resize(static_cast<std::size_t>(code_points));
  return QString::fromStdU32String(text);
}

QString pasted_password(int code_points) {
  static const std::u32string kAlphabet =
      U"abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!?#%&*+-=@éèàçùœ€£ßøæ";
  std::mt19937 random(20241215);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::u32string text;
  for (int i = 0; i < code_points; ++i) text += kAlphabet[pick(random)];
  return QString::fromStdU32String(text);
}

template <QString (*Make)(int)>
void strength_edit(benchmark::State& state) {
  AppWindow window;
  reraderavi::app::InterfaceLink link{reraderavi::app::WindowHandle(window),
                                      std::make_shared<reraderavi::app::SessionGeneration>()};
  reraderavi::app::register_password_handlers(window, {.link = link, .app = nullptr});
  const QString text = Make(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    window.first_run_password_edited(text);
    benchmark::DoNotOptimize(window.first_run_password_score());
  }
  state.counters["score"] = window.first_run_password_score();
}

BENCHMARK_TEMPLATE(strength_edit, typed_password)
    ->Name("strength_edit/typed")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(strength_edit, pasted_password)
    ->Name("strength_edit/pasted")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
