// A name lookup that does not answer, as behind a silent name server: this
// program's own getaddrinfo holds every lookup of kHangingHost. A stop and a
// deadline both end the exchange while the lookup is still held: the client
// does not wait for the resolver.

#include "reraderavi_protocole/client/http.hpp"

#include "velnari_test_support/hanging_lookup.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace reraderavi_protocole::client {
namespace {

using velnari_test_support::hanging_lookups_held;
using velnari_test_support::hanging_lookups_started;
using velnari_test_support::kHangingHost;
using velnari_test_support::LoopbackServer;
using velnari_test_support::TlsIdentity;

const std::string kUrl = "https://" + std::string(kHangingHost) + ":8443/v1/info";

std::shared_ptr<HttpRequestSender> client() {
  // A proxy would be looked up instead of the server.
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(proxy);
  return build_https_transport(std::vector<std::string>{LoopbackServer::pin_of(TlsIdentity::Primary)}).value();
}

// Waits for the resolver to begin the held lookup; fails rather than hangs
// when no lookup comes before the hold would have ended it.
void wait_for_lookup(std::size_t started_before) {
  const auto give_up = std::chrono::steady_clock::now() + velnari_test_support::kHangingLookupHold;
  while (hanging_lookups_started() == started_before) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no lookup of " << kHangingHost << " began";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(HangingLookup, AStopEndsTheExchangeWithoutWaitingForTheLookup) {
  auto sender = client();
  velnari_commun::StopSource stop;
  HttpRequest request{HttpMethod::Get, kUrl, {}, {}, std::chrono::minutes(2)};
  request.stop = stop.get_token();
  const std::size_t started = hanging_lookups_started();
  const std::size_t held = hanging_lookups_held();
  auto answer = std::async(std::launch::async, [&] { return sender->send(std::move(request)); });
  wait_for_lookup(started);
  stop.request_stop();
  auto response = answer.get();
  // Returned while getaddrinfo still holds: the resolver thread was left to end alone.
  EXPECT_EQ(hanging_lookups_held(), held + 1);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Cancelled);
}

TEST(HangingLookup, ADeadlineEndsTheExchangeWithoutWaitingForTheLookup) {
  auto sender = client();
  // The deadline is read on a clock held still, so that however slowly this
  // machine builds the client and starts the transfer, the request is sent
  // with 300 ms left and that time runs out while the lookup is held.
  const auto start = velnari_commun::Deadline::Clock::now();
  auto bounded = with_deadline(
      std::move(sender), velnari_commun::Deadline(start + std::chrono::milliseconds(300), [start] { return start; }));
  const std::size_t started = hanging_lookups_started();
  const std::size_t held = hanging_lookups_held();
  auto response = bounded->send(HttpRequest{HttpMethod::Get, kUrl, {}, {}, std::chrono::minutes(2)});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Timeout);
  // However late the resolver thread began, its lookup outlives the exchange.
  wait_for_lookup(started);
  EXPECT_EQ(hanging_lookups_held(), held + 1);
}

}  // namespace
}  // namespace reraderavi_protocole::client
