// A synchronisation and a send against a hostile, slow network, in real time:
// - a loopback server that trickles every answer just within its request's
//   time-out (25 s for a call, 110 s for a download), announces
//   status_batch_max 1, sends a digest that never matches and forgets the
//   token after each download; Bob has a message waiting and six sends to
//   follow. The figures: when the operation lock is free again, and when the
//   synchronisation returns (goal: within 125 s of its start);
// - a send against a server that takes 28 s for the challenge and for the
//   token, then trickles its refusal of the deposit's token over 110 s, as
//   one that forgot the token meanwhile: when the operation lock is free
//   again and when the send returns (goal: within 125 s of its start);
// - a send through a quick server asked 5 s after two servers that trickle
//   every answer began to synchronise in the background: when the send
//   returns (goal: within 125 s of the first synchronisation's start);
// - a name server that never answers (this program's own getaddrinfo holds
//   every lookup of kHangingHost): from the lock ("Verrouiller") to the
//   moment the synchronisation let go of the key (goal: under 500 ms).
// Figures are printed after each measurement.

#include "reraderavi/session/sync.hpp"

#include "session/session_test_fixture.hpp"
#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/hanging_lookup.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace wire = reraderavi_protocole::wire;
using namespace reraderavi;
using namespace reraderavi::session_test;
using velnari_bench::Clock;
using velnari_bench::seconds_since;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;

void send(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
  auto entry = thread ? send_thread_message(from.app(), from.server_id(), *thread, text)
                      : SessionResult<SendOutcome>(std::unexpected(thread.error()));
  if (!entry || entry->entry.status != OutboxStatus::Sent)
    std::fprintf(stderr, "envoi impossible : %s\n", error_text(entry).c_str());
}

// Polls until `done` holds, every millisecond.
template <class Condition>
void wait_until(Condition done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Seconds from `start` to the moment the operation lock is free again.
double seconds_until_lock_free(AppState& app, Clock::time_point start) {
  for (;;) {
    if (app.operation_lock.try_lock()) {
      const double free = seconds_since(start);
      app.operation_lock.unlock();
      return free;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_SyncAgainstAServerThatTricklesEveryAnswer(benchmark::State& state) {
  LoopbackOptions options;
  options.status_batch_max = 1;
  LoopbackServer server(options);
  for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
    server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
  wait_until_serving(server);
  TestUser alice(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
  TestUser bob(FixtureKey::Bob, http_connection(server.base_url(), {server.pin()}));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  send(alice, FixtureKey::Bob, "Bonjour Bob");
  for (int i = 0; i < 6; ++i) send(bob, FixtureKey::Alice, "Suivi " + std::to_string(i));

  // The download's rule first: it wins over the one for every answer.
  server.trickle_over(Endpoint::Download, std::chrono::seconds(110), LoopbackServer::kAlways);
  server.trickle_over(Endpoint::Any, std::chrono::seconds(25), LoopbackServer::kAlways);
  server.wrong_digest(LoopbackServer::kAlways);
  server.forget_tokens_after(Endpoint::Download, LoopbackServer::kAlways);

  const Endpoint counted[] = {Endpoint::Info, Endpoint::List, Endpoint::Download, Endpoint::Challenge,
                              Endpoint::Status};
  for (auto _ : state) {
    std::vector<std::size_t> counts_before;
    for (Endpoint e : counted) counts_before.push_back(server.count(e));
    const std::size_t requests_before = server.requests().size();
    std::optional<double> returned;
    std::optional<SessionResult<SyncReport>> report;
    const auto start = Clock::now();
    std::thread sync([&] {
      report = sync_server(bob.app(), bob.server_id());
      returned = seconds_since(start);
    });
    // The synchronisation holds the lock from its first request on.
    wait_until([&] { return server.requests().size() > requests_before; });
    const double lock_free = seconds_until_lock_free(bob.app(), start);
    sync.join();
    state.SetIterationTime(*returned);
    const std::string line = report && *report ? format_sync_report(**report) : error_text(*report);
    std::vector<std::size_t> made;
    for (std::size_t i = 0; i < std::size(counted); ++i) made.push_back(server.count(counted[i]) - counts_before[i]);
    std::printf(
        "serveur qui distille chaque réponse : verrou d'opération libre après %.1f s, synchronisation rendue après "
        "%.1f s (but ≤ 125 s) ; requêtes : %zu informations, %zu listages, %zu téléchargements, %zu connexions, %zu "
        "lots d'états ; rapport : « %s »\n",
        lock_free, *returned, made[0], made[1], made[2], made[3], made[4], line.c_str());
    std::fflush(stdout);
    state.counters["lock_free_s"] = lock_free;
  }
}

void BM_SendAgainstAServerThatTricklesEveryAnswer(benchmark::State& state) {
  LoopbackServer server;
  for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
    server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
  wait_until_serving(server);
  TestUser alice(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
  alice.know(FixtureKey::Bob);
  auto thread = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
  if (!thread) return state.SkipWithError(error_text(thread).c_str());

  // The deposit's rule first: it wins over the one for every answer.
  server.trickle_over(Endpoint::Deposit, std::chrono::seconds(110), LoopbackServer::kAlways);
  server.trickle_over(Endpoint::Any, std::chrono::seconds(28), LoopbackServer::kAlways);
  server.forget_tokens_after(Endpoint::Token, LoopbackServer::kAlways);

  for (auto _ : state) {
    // A login first, as for the first send after an unlock.
    alice.app().with_session([&](SessionState& s) { s.server_sessions.erase(alice.server_id()); });
    const std::size_t requests_before = server.requests().size();
    const std::size_t logins_before = server.count(Endpoint::Challenge);
    const std::size_t deposits_before = server.count(Endpoint::Deposit);
    std::optional<double> returned;
    std::optional<SessionResult<SendOutcome>> sent;
    const auto start = Clock::now();
    std::thread sending([&] {
      sent = send_thread_message(alice.app(), alice.server_id(), *thread, "Bonjour Bob");
      returned = seconds_since(start);
    });
    wait_until([&] { return server.requests().size() > requests_before; });
    const double lock_free = seconds_until_lock_free(alice.app(), start);
    sending.join();
    state.SetIterationTime(*returned);
    const SessionResult<SendOutcome>& result = *sent;
    const std::string outcome =
        result ? std::string(outbox_status_name(result->entry.status)) + " : " + result->entry.last_error.value_or("")
               : error_text(result);
    std::printf(
        "serveur qui distille chaque réponse, envoi : verrou d'opération libre après %.1f s, envoi rendu après %.1f s "
        "(but ≤ 125 s) ; requêtes : %zu connexions, %zu dépôts ; entrée : « %s »\n",
        lock_free, *returned, server.count(Endpoint::Challenge) - logins_before,
        server.count(Endpoint::Deposit) - deposits_before, outcome.c_str());
    std::fflush(stdout);
    state.counters["lock_free_s"] = lock_free;
  }
}

// Two servers that trickle every answer over 28 s, synchronised in the
// background as the permanent connection does, each cut by its bound, and a
// send through a third, quick server asked 5 s after the first began: it waits
// for the running synchronisation only, not for the one queued behind it.
void BM_SendWhileTwoSlowServersSynchroniseInTheBackground(benchmark::State& state) {
  const auto slow_first = server_for_alice_and_bob();
  const auto slow_second = server_for_alice_and_bob();
  const auto quick = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(slow_first->base_url(), {slow_first->pin()}), "Lent 1");
  TempDir scratch;
  const Server second = add_server(bob, scratch.path() / "deux", *slow_second, "Lent 2", FixtureKey::Alice);
  const Server third = add_server(bob, scratch.path() / "trois", *quick, "Rapide", FixtureKey::Alice);
  auto thread = open_contact_thread(bob.app(), third.server_id, member_file_name(FixtureKey::Alice));
  if (!thread) return state.SkipWithError(error_text(thread).c_str());
  for (LoopbackServer* slow : {slow_first.get(), slow_second.get()})
    slow->trickle_over(Endpoint::Any, std::chrono::seconds(28), LoopbackServer::kAlways);

  for (auto _ : state) {
    const auto start = Clock::now();
    std::optional<double> first_done;
    std::optional<double> second_done;
    std::thread first_sync([&] {
      (void)sync_server_in_background(bob.app(), bob.server_id(), default_sync_seams());
      first_done = seconds_since(start);
    });
    wait_until([&] { return !slow_first->requests().empty(); });
    std::thread second_sync([&] {
      (void)sync_server_in_background(bob.app(), second.server_id, default_sync_seams());
      second_done = seconds_since(start);
    });
    wait_until([&] { return bob.app().operation_lock.waiting().background == 1; });
    std::this_thread::sleep_until(start + std::chrono::seconds(5));
    auto sent = send_thread_message(bob.app(), third.server_id, *thread, "Bonjour Alice");
    const double returned = seconds_since(start);
    state.SetIterationTime(returned);
    // The queued synchronisation is not measured: a lock ends it.
    { SessionState taken = take_locked_session(bob.app()); }
    first_sync.join();
    second_sync.join();
    std::printf("envoi demandé à 5 s derrière deux synchronisations lentes en arrière-plan : première synchronisation "
                "finie après %.1f s, envoi rendu après %.1f s (but ≤ 125 s ; entrée « %s »), seconde synchronisation "
                "arrêtée par le verrouillage après %.1f s\n",
                *first_done, returned,
                sent ? std::string(outbox_status_name(sent->entry.status)).c_str() : error_text(sent).c_str(),
                *second_done);
    std::fflush(stdout);
  }
}

void BM_LockDuringAHangingNameLookup(benchmark::State& state) {
  // A proxy would be looked up instead of the server.
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(proxy);
  TestUser bob(FixtureKey::Bob, http_connection("https://" + std::string(velnari_test_support::kHangingHost) + ":8443",
                                                {LoopbackServer::pin_of({})}));
  std::vector<double> released_ms;
  for (auto _ : state) {
    std::weak_ptr<const UnlockedKey> key = bob.app().with_session([](SessionState& s) { return s.unlocked_key; });
    const std::size_t started = velnari_test_support::hanging_lookups_started();
    std::thread sync([&] { (void)sync_server(bob.app(), bob.server_id()); });
    wait_until([&] { return velnari_test_support::hanging_lookups_started() > started; });
    // "Verrouiller": the session is emptied at once; the running operation is told to stop.
    const auto start = Clock::now();
    { SessionState taken = take_locked_session(bob.app()); }
    while (!key.expired()) std::this_thread::yield();
    const double released = seconds_since(start);
    state.SetIterationTime(released);
    released_ms.push_back(released * 1000);
    sync.join();
    if (!unlock_with_app_password(bob.app(), kAppPassword) || !unlock_content_key(bob.app(), kKeyPassword))
      state.SkipWithError("déverrouillage");
  }
  std::sort(released_ms.begin(), released_ms.end());
  std::printf(
      "verrouillage pendant une résolution de nom sans réponse : clé libérée après %.2f ms (médiane), %.2f ms au plus "
      "sur %zu essais (but < 500 ms) ; %zu résolution(s) encore bloquée(s) alors\n",
      released_ms[released_ms.size() / 2], released_ms.back(), released_ms.size(),
      velnari_test_support::hanging_lookups_held());
  std::fflush(stdout);
  velnari_test_support::release_hanging_lookups();
}

BENCHMARK(BM_LockDuringAHangingNameLookup)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncAgainstAServerThatTricklesEveryAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SendAgainstAServerThatTricklesEveryAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SendWhileTwoSlowServersSynchroniseInTheBackground)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
