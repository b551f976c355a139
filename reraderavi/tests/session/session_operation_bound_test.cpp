// A send, a retry and a held sender's acceptance or refusal against a slow
// server: each is under the synchronisation's bound, read on a seam clock on
// which the server's answers take their time.

#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include "session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <set>
#include <vector>

namespace reraderavi {
namespace {

namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using std::chrono::milliseconds;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

constexpr std::string_view kTimeLimitText = "Durée maximale atteinte (2 min)";

// A clock on which the server had answered its first n requests, counted from
// now, by took[n] (the last value holds for later ones). The time a request is
// cut to runs in real time, as libcurl waits it.
OperationClock server_clock(const LoopbackServer& server, std::vector<milliseconds> took) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t before = server.requests().size();
  return [&server, took = std::move(took), start, before] {
    return start + took[std::min(server.requests().size() - before, took.size() - 1)];
  };
}

// Alice, Bob, Carol and Dave on one loopback server; Bob knows neither Carol
// nor Dave.
struct Users {
  Users() {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Carol, FixtureKey::Dave})
      server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    wait_until_serving(server);
    const std::string connection = http_connection(server.base_url(), {server.pin()});
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Carol, FixtureKey::Dave}) {
      TestUser& user = users.emplace_back(key, connection);
      if (key != FixtureKey::Bob) user.know(FixtureKey::Bob);
    }
  }

  TestUser& user(FixtureKey key) { return *std::ranges::find(users, key, &TestUser::key); }

  // A message to Bob.
  SessionResult<SendOutcome> send(FixtureKey from, std::string_view text,
                                  const OperationClock& now = steady_clock_now) {
    TestUser& sender = user(from);
    auto thread = open_contact_thread(sender.app(), sender.server_id(), member_file_name(FixtureKey::Bob));
    if (!thread) return std::unexpected(thread.error());
    return send_thread_message(sender.app(), sender.server_id(), *thread, text, now);
  }

  LoopbackServer server;
  std::list<TestUser> users;
};

// The next operation of the user begins with a login.
void forget_bearer_session(TestUser& user) {
  user.app().with_session([&](SessionState& s) { s.server_sessions.erase(user.server_id()); });
}

enum class Operation { Send, Retry, Accept, Refuse };
enum class Server { TricklesPastTheBound, RefusesTheTokenAtTheBound };

// Against a server that has taken 119 s for the login and trickles the
// operation's answer over a minute, or that has taken the whole bound when it
// refuses the operation's token: the request is cut at the bound, or no new
// login begins past it, and the operation says so.
TEST(OperationBound, ASendARetryAndAHeldSendersDecisionEndAtTheBound) {
  struct Case {
    const char* name;
    Operation operation;
    Server behaviour;
    FixtureKey sender;  // of the message the operation sends or decides on
  };
  // A refused token leaves the message on the server, held again at the next
  // synchronisation; a trickled answer comes after the server acted. An
  // acceptance, even one whose acknowledgement was cut, makes its sender known.
  const Case cases[] = {
      {"refusal, token refused", Operation::Refuse, Server::RefusesTheTokenAtTheBound, FixtureKey::Carol},
      {"refusal, answer trickled", Operation::Refuse, Server::TricklesPastTheBound, FixtureKey::Carol},
      {"acceptance, token refused", Operation::Accept, Server::RefusesTheTokenAtTheBound, FixtureKey::Dave},
      {"acceptance, answer trickled", Operation::Accept, Server::TricklesPastTheBound, FixtureKey::Alice},
      {"send, answer trickled", Operation::Send, Server::TricklesPastTheBound, FixtureKey::Alice},
      {"send, token refused", Operation::Send, Server::RefusesTheTokenAtTheBound, FixtureKey::Alice},
      {"retry, answer trickled", Operation::Retry, Server::TricklesPastTheBound, FixtureKey::Alice},
      {"retry, token refused", Operation::Retry, Server::RefusesTheTokenAtTheBound, FixtureKey::Alice},
  };
  Users users;
  LoopbackServer& server = users.server;
  TestUser& bob = users.user(FixtureKey::Bob);
  std::set<FixtureKey> introduced;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sends = c.operation == Operation::Send || c.operation == Operation::Retry;
    TestUser& acting = sends ? users.user(c.sender) : bob;
    const std::string text = std::string("Message : ") + c.name;

    std::optional<OutboxEntry> failed;
    if (c.operation == Operation::Retry) {
      server.refuse(Endpoint::Deposit, {.status = 503, .code = "not_ready", .message = "maintenance"});
      auto first = users.send(c.sender, text);
      ASSERT_TRUE(first.has_value()) << error_text(first);
      ASSERT_EQ(first->entry.status, OutboxStatus::Failed);
      failed = first->entry;
    }
    std::string held_id;
    if (!sends) {
      // Only a sender's first message carries the certificate that gets it held; one
      // whose decision was cut comes back with the next synchronisation.
      if (introduced.insert(c.sender).second) {
        ASSERT_TRUE(users.send(c.sender, text).has_value());
      }
      ASSERT_TRUE(sync_server(bob.app(), bob.server_id()).has_value());
      for (const auto& pending : list_pending_confirmations(bob.app(), bob.server_id()))
        if (pending.sender_firstname == member_identity(c.sender).firstname) held_id = pending.message_id;
      ASSERT_FALSE(held_id.empty());
    }
    server.clear_script();
    forget_bearer_session(acting);

    const Endpoint operation_endpoint = sends ? Endpoint::Deposit : Endpoint::Ack;
    std::vector<milliseconds> took;
    if (c.behaviour == Server::TricklesPastTheBound) {
      server.trickle_over(operation_endpoint, std::chrono::minutes(1));
      took = {milliseconds(0), milliseconds(59'500), milliseconds(119'000)};
    } else {
      server.forget_tokens_after(Endpoint::Token);
      took = {milliseconds(0), milliseconds(40'000), milliseconds(80'000), kMaxSyncDuration};
    }
    const OperationClock clock = server_clock(server, took);
    const std::size_t logins_before = server.count(Endpoint::Challenge);

    std::optional<std::string> error;
    std::optional<OutboxEntry> entry;
    auto outcome_of = [&](const SessionResult<SendOutcome>& outcome) {
      ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
      entry = outcome->entry;
    };
    const std::string& server_id = acting.server_id();
    switch (c.operation) {
      case Operation::Send: outcome_of(users.send(c.sender, text, clock)); break;
      case Operation::Retry: outcome_of(retry_failed_send(acting.app(), server_id, failed->local_id, clock)); break;
      case Operation::Accept: error = error_text(accept_pending_sender(acting.app(), server_id, held_id, clock)); break;
      case Operation::Refuse: error = error_text(refuse_pending_sender(acting.app(), server_id, held_id, clock)); break;
    }

    if (sends) {
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->status, OutboxStatus::Failed);
      EXPECT_EQ(entry->last_error, std::string(kTimeLimitText));
      // Listed under « Envois échoués »: the stored entry is the one the thread page reads.
      auto stored = load_outbox_sorted(acting.data(), server_id);
      ASSERT_TRUE(stored.has_value());
      auto same = std::ranges::find(*stored, entry->local_id, &OutboxEntry::local_id);
      ASSERT_NE(same, stored->end());
      EXPECT_EQ(*same, *entry);
    } else {
      EXPECT_EQ(error, std::string(kTimeLimitText));
    }
    // One login, none past the bound.
    EXPECT_EQ(server.count(Endpoint::Challenge) - logins_before, 1u);
    ASSERT_TRUE(acting.app().operation_lock.try_lock());
    acting.app().operation_lock.unlock();
    server.clear_script();
  }
}

}  // namespace
}  // namespace reraderavi
