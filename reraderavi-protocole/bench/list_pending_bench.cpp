// 1000 sequential authenticated list_pending calls to the loopback server:
// over one pooled connection, then with a new connection for every call.

#include "reraderavi_protocole/client/api.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace reraderavi_protocole;

// With Iterations fixed below, each benchmark runs its loop exactly this many times.
constexpr int kCalls = 1000;

// The members are initialized in declaration order, so the server exists before the constructor
// adds the account, reads the pin and authenticates. The resulting session is reused by every
// timed call.
struct Setup {
  velnari_test_support::LoopbackServer server;
  wire::Id16 account{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<std::string> pins;
  client::ApiSession session;

  Setup() {
    auto pem = velnari_test_support::read_file(std::string(VELNARI_FIXTURE_DIR) + "/keys/alice.pem");
    auto key = rsa_core::private_key_from_pkcs8_pem(velnari_commun::as_text(pem), std::nullopt);
    // A key that cannot be read makes construction throw, which ends the benchmark before timing.
    if (!key) throw std::runtime_error("clé de test illisible");
    server.add_account(account, rsa_core::public_key_to_pem(rsa_core::to_public_key(*key)));
    pins = {server.pin()};
    // This transport serves only for authentication; each benchmark builds its own below.
    auto sender = client::build_https_transport(pins);
    auto logged = authenticate(**sender, server.base_url(), account, *key);
    if (!logged) throw std::runtime_error("authentification impossible");
    session = *logged;
  }
};

// "connections" counts the server's handshakes since `handshakes_before`. The snapshot is taken
// after Setup, so the authentication handshake is left out.
void report(benchmark::State& state, const Setup& setup, std::size_t handshakes_before) {
  state.counters["connections"] = static_cast<double>(setup.server.handshakes() - handshakes_before);
}

void BM_ListPendingPooledConnection(benchmark::State& state) {
  Setup setup;
  // One transport is built before the loop and reused by all kCalls calls.
  auto sender = *client::build_https_transport(setup.pins);
  std::size_t before = setup.server.handshakes();
  for (auto _ : state) {
    auto list = client::list_pending(*sender, setup.session, 10);
    if (!list) state.SkipWithError("list_pending a échoué");
    // Keeps the result alive so the call is not optimized away.
    benchmark::DoNotOptimize(list);
  }
  report(state, setup, before);
}

void BM_ListPendingNewConnectionEachCall(benchmark::State& state) {
  Setup setup;
  std::size_t before = setup.server.handshakes();
  for (auto _ : state) {
    // A new transport each iteration puts building it, and any new connection, inside the timed
    // loop.
    auto sender = *client::build_https_transport(setup.pins);
    auto list = client::list_pending(*sender, setup.session, 10);
    if (!list) state.SkipWithError("list_pending a échoué");
    benchmark::DoNotOptimize(list);
  }
  report(state, setup, before);
}

BENCHMARK(BM_ListPendingPooledConnection)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPendingNewConnectionEachCall)->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
