// Password containers against their two costs: one bare Argon2id derivation
// (the stores' costs) and bare AES-256-GCM passes over the same bytes, both
// allocating their output as the container does and in place. Prints, after
// the table, small container / derivation and the large container's per-byte
// cost (less its one derivation) / the bare pass's per-byte cost.

#include "aes_core/crypto.hpp"
#include "aes_core/format.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace aes_core;

constexpr const char* kPassword = "correct horse battery staple";
constexpr std::int64_t kSmall = 1024;
constexpr std::int64_t kMedium = 1 << 20;
constexpr std::int64_t kLarge = 64 << 20;

std::vector<std::uint8_t> plaintext(std::int64_t n) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(n), 0x5A);
}

void BM_BareArgon2id(benchmark::State& state) {
  const Salt salt = random_salt();
  for (auto _ : state) {
    auto key = derive_key_argon2id(velnari_commun::as_bytes(kPassword), salt, kStoreMemoryCost, kStoreTimeCost,
                                   kStoreParallelism);
    benchmark::DoNotOptimize(key);
  }
}

// The allocating forms, as callers use them: each pass writes a new output buffer.
void BM_BareAesGcmSeal(benchmark::State& state) {
  const auto plain = plaintext(state.range(0));
  const SecretKey key = random_file_key();
  const Nonce nonce = random_nonce();
  for (auto _ : state) {
    auto sealed = aes_gcm_seal(key, nonce, plain, {});
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareAesGcmOpen(benchmark::State& state) {
  const auto plain = plaintext(state.range(0));
  const SecretKey key = random_file_key();
  const Nonce nonce = random_nonce();
  const auto sealed = *aes_gcm_seal(key, nonce, plain, {});
  for (auto _ : state) {
    auto opened = aes_gcm_open(key, nonce, sealed, {});
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The cipher alone, into a buffer already in memory.
void BM_BareAesGcmInPlace(benchmark::State& state) {
  const auto plain = plaintext(state.range(0));
  std::vector<std::uint8_t> out(plain.size() + kTagSize);
  const SecretKey key = random_file_key();
  const Nonce nonce = random_nonce();
  for (auto _ : state) {
    auto r = aes_gcm_seal_into(key, nonce, plain, {}, out);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_WriteContainer(benchmark::State& state) {
  const auto plain = plaintext(state.range(0));
  for (auto _ : state) {
    auto c = encrypt_with_password(plain, kPassword, kStoreMemoryCost, kStoreTimeCost, kStoreParallelism);
    if (!c) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenContainer(benchmark::State& state) {
  const auto plain = plaintext(state.range(0));
  const auto c = encrypt_with_password(plain, kPassword, kStoreMemoryCost, kStoreTimeCost, kStoreParallelism);
  if (!c) {
    state.SkipWithError("encrypt failed");
    return;
  }
  for (auto _ : state) {
    auto p = decrypt_with_password(*c, kPassword);
    if (!p) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// CPU time, least of three repetitions: other work on the machine sways the
// wall clock far more than these differences.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define SETTINGS                    \
  Unit(benchmark::kMicrosecond)     \
      ->MinTime(1.0)                \
      ->Repetitions(3)              \
      ->DisplayAggregatesOnly(true) \
      ->ComputeStatistics("min", least)
#define SIZES Arg(kSmall)->Arg(kMedium)->Arg(kLarge)->SETTINGS
BENCHMARK(BM_BareArgon2id)->SETTINGS;
BENCHMARK(BM_BareAesGcmSeal)->SIZES;
BENCHMARK(BM_BareAesGcmOpen)->SIZES;
BENCHMARK(BM_BareAesGcmInPlace)->SIZES;
BENCHMARK(BM_WriteContainer)->SIZES;
BENCHMARK(BM_OpenContainer)->SIZES;
#undef SIZES
#undef SETTINGS

// Keeps each benchmark's least CPU time (microseconds) to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && !run.error_occurred)
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    auto t = [&](const std::string& name, std::int64_t size) {
      auto it = times_.find(name + "/" + (size ? std::to_string(size) : ""));
      return it == times_.end() ? 0.0 : it->second;
    };
    const double kdf = t("BM_BareArgon2id", 0);
    const double in_place = t("BM_BareAesGcmInPlace", kLarge);
    std::printf("\n%-15s %22s %38s %26s\n", "", "1 KiB / derivation", "64 MiB per byte / bare pass per byte",
                "same, bare pass in place");
    for (auto [op, bare_name] :
         {std::pair{"WriteContainer", "BM_BareAesGcmSeal"}, std::pair{"OpenContainer", "BM_BareAesGcmOpen"}}) {
      const std::string name = std::string("BM_") + op;
      const double small = t(name, kSmall);
      const double large = t(name, kLarge);
      const double bare = t(bare_name, kLarge);
      if (kdf <= 0 || bare <= 0 || in_place <= 0 || small <= 0 || large <= 0) continue;
      // Per-byte cost of the large container: its time less the one derivation it performs.
      std::printf("%-15s %22.3f %38.2f %26.2f\n", op, small / kdf, (large - kdf) / bare, (large - kdf) / in_place);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
