// The strict JSON reader on the two shapes whose parse once cost the square of
// their size: arrays nested n deep, and an object of n keys. Each runs over a
// range of sizes; the fitted complexity should stay near N (N log N for the
// keys, found again through an ordered index).

#include "velnari_commun/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace velnari_commun::json;

void BM_NestedArrays(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  for (auto _ : state) {
    auto doc = parse_strict(text);
    if (!doc) state.SkipWithError("refusé");
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// One key given twice, as in the test, so that the repeated-key record is made too.
void BM_ObjectOfManyKeys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += "\"" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"7\":0}";
  for (auto _ : state) {
    auto doc = parse_strict(text);
    if (!doc) state.SkipWithError("refusé");
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_NestedArrays)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();
BENCHMARK(BM_ObjectOfManyKeys)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

}  // namespace
