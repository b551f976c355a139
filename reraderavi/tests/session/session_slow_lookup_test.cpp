// A lock while the server's name is being looked up by a name server that does
// not answer: this program's own getaddrinfo holds every lookup of
// kHangingHost. The synchronisation returns, the operation lock is free and the
// key is gone while the lookup is still held.

#include "reraderavi/session/sync.hpp"

#include "session_test_fixture.hpp"
#include "velnari_test_support/hanging_lookup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace reraderavi {
namespace {

using namespace session_test;
using velnari_test_support::hanging_lookups_held;
using velnari_test_support::hanging_lookups_started;
using velnari_test_support::kHangingHost;
using velnari_test_support::LoopbackServer;

TEST(HangingLookup, ALockReleasesTheKeyWithoutWaitingForTheLookup) {
  // A proxy would be looked up instead of the server.
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(proxy);
  TestUser bob(FixtureKey::Bob,
               http_connection("https://" + std::string(kHangingHost) + ":8443", {LoopbackServer::pin_of({})}));
  std::weak_ptr<const UnlockedKey> key = bob.app().with_session([](SessionState& s) { return s.unlocked_key; });
  ASSERT_FALSE(key.expired());

  const std::size_t started = hanging_lookups_started();
  const std::size_t held = hanging_lookups_held();
  std::optional<SessionResult<SyncReport>> report;
  std::thread worker([&] { report = sync_server(bob.app(), bob.server_id()); });
  // A synchronisation that ends before looking the name up fails here instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + velnari_test_support::kHangingLookupHold;
  while (hanging_lookups_started() == started && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(hanging_lookups_started(), started) << "no lookup of " << kHangingHost << " began";
  // "Verrouiller": the session is emptied, then the running operation is awaited.
  lock_session(bob.app());
  EXPECT_EQ(hanging_lookups_held(), held + 1);
  EXPECT_TRUE(key.expired());
  worker.join();

  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->has_value()) << error_text(*report);
  EXPECT_EQ((*report)->stopped_at, ConnectionStatus::of(ConnectionStatus::Kind::KeyLocked));
}

}  // namespace
}  // namespace reraderavi
