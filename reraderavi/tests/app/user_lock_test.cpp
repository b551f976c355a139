// The lock as a person presses it at the real window while a slow server
// holds a synchronisation: the unlock page comes at once, the synchronisation
// stops without touching the waiting message, and after the next unlock the
// message comes as if nothing had happened.

#include "user_fixture.hpp"

#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace reraderavi::app {
namespace {

using testing_support::HttpsExchange;
using testing_support::ScenarioUser;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

const QString kText = QStringLiteral("Bonjour Julien, voici les chiffres du trimestre.");

TEST(UserLock, LockingDuringATrickledSynchronisationShowsTheUnlockPageAtOnceAndLosesNothing) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ScenarioUser& bob = exchange.bob;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));
  LoopbackServer& server = exchange.https.server();
  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());

  // The list of waiting messages comes one byte every 100 ms: it would take
  // a quarter of a minute, within the request's time-out, and the message
  // would then be downloaded and held.
  server.trickle(Endpoint::List, std::chrono::milliseconds(100), LoopbackServer::kAlways);
  const std::size_t lists_before = server.count(Endpoint::List);
  ASSERT_TRUE(bob.ui().click("conversations_sync_button"));
  ASSERT_TRUE(bob.ui().wait_until([&] { return server.count(Endpoint::List) > lists_before; },
                                  "the synchronisation asking for the list"));
  ASSERT_TRUE(bob.window().conversations_sync_busy());

  ASSERT_TRUE(bob.ui().click("nav_lock"));
  // In the same event, before anything else ran on the interface thread.
  EXPECT_EQ(bob.window().current_page(), PageNumber::UnlockPage);
  EXPECT_FALSE(bob.window().content_key_unlocked());
  EXPECT_TRUE(bob.window().threads_model_rows().isEmpty());
  EXPECT_TRUE(bob.window().pending_contacts_model_rows().isEmpty());
  ASSERT_TRUE(bob.ui().wait_for_item("unlock_title"));

  // The client hung up on the slow answer; nothing was downloaded or acknowledged.
  ASSERT_TRUE(bob.ui().wait_until([&] { return server.trickles_abandoned() == 1; }, "the stopped synchronisation"));
  ASSERT_TRUE(bob.ui().wait_until([&] { return !bob.window().conversations_sync_busy(); }, "the busy flag cleared"));
  EXPECT_EQ(server.count(Endpoint::Download) + server.count(Endpoint::Ack) + server.count(Endpoint::Nack), 0u);
  ASSERT_EQ(server.messages().size(), 1u);
  EXPECT_FALSE(server.messages()[0].acknowledged);
  EXPECT_EQ(bob.window().conversations_sync_report(), QString());

  // The server is quick again: after the unlock the message comes, held.
  server.clear_script();
  ASSERT_NO_FATAL_FAILURE(bob.unlock());
  ASSERT_NO_FATAL_FAILURE(bob.unlock_key_and_open_conversations());
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  EXPECT_EQ(bob.window().conversations_sync_report(), QStringLiteral("Bureau : 1 confirmation(s) en attente"));
  ASSERT_NO_FATAL_FAILURE(bob.accept_held_sender(alice.person().shown_name(), kText));
  EXPECT_TRUE(server.messages()[0].acknowledged);
}

}  // namespace
}  // namespace reraderavi::app
