// Reading a 4096-bit private key from its PKCS#8 DER, as every unlock does
// (the relations checked by hand), beside the full check that an import adds
// once (primality of p and q included).

#include "rsa_core/keys.hpp"
#include "velnari_test_support/fixture_keys.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using velnari_test_support::FixtureKey;

rsa_core::RsaPrivateKey fixture_key() {
  auto key =
      rsa_core::private_key_from_pkcs8_pem(velnari_test_support::fixture_key_pem(FixtureKey::Alice), std::nullopt);
  if (!key) throw std::runtime_error("clé de test illisible");
  return *key;
}

void BM_ReadPkcs8Der(benchmark::State& state) {
  const auto der = rsa_core::private_key_to_pkcs8_der(fixture_key());
  if (!der) throw std::runtime_error("encodage impossible");
  for (auto _ : state) {
    auto key = rsa_core::private_key_from_pkcs8_der(*der);
    if (!key) state.SkipWithError("clé refusée");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ReadPkcs8Der)->Unit(benchmark::kMillisecond);

void BM_ImportCheck(benchmark::State& state) {
  const rsa_core::RsaPrivateKey key = fixture_key();
  for (auto _ : state) {
    auto checked = rsa_core::check_imported_private_key(key);
    if (!checked) state.SkipWithError("clé refusée");
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ImportCheck)->Unit(benchmark::kMillisecond);

}  // namespace
