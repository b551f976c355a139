#include "velnari_test_support/loopback_server.hpp"

#include "reraderavi_protocole/client/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using reraderavi_protocole::client::HeaderList;
using reraderavi_protocole::client::HttpMethod;
using reraderavi_protocole::client::HttpRequest;

// A server destroyed right after it starts must stop at once: its accept loop
// may not yet be running when the destructor asks it to stop.
TEST(LoopbackServer, StopsWhenDestroyedRightAfterStart) {
  for (int i = 0; i < 50; ++i) {
    velnari_test_support::LoopbackServer server;
  }
  SUCCEED();
}

// The server sees the header lines in the order they were sent, and refuses an
// authenticated call whose account, token and content type come out of order.
TEST(LoopbackServer, AuthenticationHeadersOutOfOrderAreRefused) {
  const std::pair<std::string, std::string> account{"x-velnari-server-id", "00010203-0405-0607-0809-0a0b0c0d0e0f"};
  const std::pair<std::string, std::string> token{"authorization", "Bearer inconnu"};
  const std::pair<std::string, std::string> json{"content-type", "application/json"};
  struct Case {
    HeaderList headers;
    bool in_order;
  };
  const Case cases[] = {
      {{account, token, json}, true},  {{account, json, token}, false}, {{json, account, token}, false},
      {{token, account, json}, false}, {{token, json, account}, false}, {{account, token}, true},
      {{token, account}, false},
  };
  velnari_test_support::LoopbackServer server;
  auto sender = reraderavi_protocole::client::build_https_transport(std::vector<std::string>{server.pin()});
  ASSERT_TRUE(sender.has_value());
  for (const Case& c : cases) {
    const auto violations = server.header_order_violations().size();
    HttpRequest request{
        HttpMethod::Post, server.base_url() + "/v1/messages/status", c.headers, {'{', '}'}, std::chrono::seconds(30)};
    auto response = (*sender)->send(request);
    ASSERT_TRUE(response.has_value());
    std::vector<std::string> sent;
    for (const auto& [name, value] : c.headers) sent.push_back(name);
    // The HTTP layer adds a content type of its own after the given headers when none is given.
    const auto recorded = server.requests().back();
    std::vector<std::string> names;
    for (const auto& [name, value] : recorded.headers)
      if (std::find(sent.begin(), sent.end(), name) != sent.end()) names.push_back(name);
    EXPECT_EQ(names, sent);
    // In order, the unknown token is what the server refuses.
    EXPECT_EQ(response->status, c.in_order ? 401 : 400) << testing::PrintToString(sent);
    EXPECT_EQ(server.header_order_violations().size(), violations + (c.in_order ? 0 : 1));
  }
  EXPECT_EQ(server.header_order_violations().back(), "POST /v1/messages/status");
}

}  // namespace
