// Two people, each at a real window on a data folder of their own, in one
// process, against the loopback HTTPS server, with an administrator who signs
// their signature requests: everything through the pages, as they would do it.
// Camille starts the program, sets her application password, creates her key,
// exports her request and adds the server from the administrator's folder;
// Julien does the same. Camille imports Julien's certificate and writes to
// him; Julien synchronises, finds her held, accepts her, reads and answers;
// Camille sees the answer and her message "Reçu"; both lock, unlock and find
// their thread as it was. Then the same second half with the permanent
// connection on, where nobody presses a synchronise button; and a sender
// held for Julien's answer who slows nothing that Camille sends.
//
// With VELNARI_TOUR_DIR set, the first test saves the tour's pictures there.

#include "user_fixture.hpp"

#include "session/session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include <cstdlib>

namespace reraderavi::app {
namespace {

using testing_support::HttpsExchange;
using testing_support::ScenarioUser;
using velnari_test_support::Endpoint;
using velnari_test_support::FixtureKey;

const QString kText =
    QStringLiteral("Bonjour Julien, le rapport trimestriel est prêt. <b>Dis-moi</b> ce que tu en penses.");
const QString kAnswer = QStringLiteral("Merci Camille, je le lis ce soir !");

class UserScenario : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tour's pictures come from the software renderer, as the screenshots do.
    if (std::getenv("VELNARI_TOUR_DIR")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
};

TEST_F(UserScenario, TwoPeopleExchangeThroughTheirWindows) {
  HttpsExchange exchange;
  exchange.tour = true;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(exchange.alice, "alice"));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(exchange.bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));
  // The markup of a message is shown as it was typed.
  EXPECT_TRUE(exchange.alice.ui().shows_text(kText));
  ASSERT_NO_FATAL_FAILURE(exchange.bob_accepts_and_answers(kText, kAnswer));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_reads_answer(kText, kAnswer));
  ASSERT_NO_FATAL_FAILURE(exchange.both_lock_and_unlock(kText, kAnswer));
}

TEST_F(UserScenario, WithThePermanentConnectionNobodyPressesSynchronise) {
  HttpsExchange exchange;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(exchange.alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(exchange.bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));
  ASSERT_NO_FATAL_FAILURE(exchange.alice.set_permanent_connection(true));
  ASSERT_NO_FATAL_FAILURE(exchange.alice.open_conversations());
  ASSERT_NO_FATAL_FAILURE(exchange.alice.open_thread(exchange.bob.person().shown_name()));
  ASSERT_NO_FATAL_FAILURE(exchange.bob.set_permanent_connection(true));
  ASSERT_NO_FATAL_FAILURE(exchange.bob_accepts_and_answers(kText, kAnswer, /*by_itself=*/true));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_reads_answer(kText, kAnswer, /*by_itself=*/true));
  ASSERT_NO_FATAL_FAILURE(exchange.alice.set_permanent_connection(false));
  ASSERT_NO_FATAL_FAILURE(exchange.bob.set_permanent_connection(false));
}

// A third person, not in Julien's directory, writes to him: held for his
// answer, from her own data folder on the same server.
void unknown_sender_writes(HttpsExchange& exchange, std::string_view text) {
  namespace st = session_test;
  exchange.https.server().add_account(*reraderavi_protocole::wire::id_from_uuid_text(st::user_id_of(FixtureKey::Carol)),
                                      velnari_test_support::fixture_key_pem(FixtureKey::Carol));
  st::TestUser carol(FixtureKey::Carol, exchange.https.connection_json());
  auto julien = import_directory_document(
      carol.data(), carol.server_id(), velnari_test_support::read_file(exchange.answer_of(exchange.bob).certificate));
  ASSERT_TRUE(julien.has_value());
  auto thread = open_contact_thread(carol.app(), carol.server_id(), *julien);
  ASSERT_TRUE(thread.has_value()) << st::error_text(thread);
  auto sent = send_thread_message(carol.app(), carol.server_id(), *thread, text);
  ASSERT_TRUE(sent.has_value()) << st::error_text(sent);
  ASSERT_EQ(sent->entry.status, OutboxStatus::Sent);
}

TEST_F(UserScenario, ASenderHeldForAnAnswerSlowsNoMessageFromAKnownContact) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ScenarioUser& bob = exchange.bob;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));
  ASSERT_NO_FATAL_FAILURE(exchange.bob_accepts_and_answers(kText, kAnswer));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_reads_answer(kText, kAnswer));
  ASSERT_NO_FATAL_FAILURE(unknown_sender_writes(exchange, "Bonjour Julien, je suis nouvelle ici."));
  auto& server = exchange.https.server();

  ASSERT_NO_FATAL_FAILURE(bob.set_permanent_connection(true));
  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  ASSERT_TRUE(bob.ui().wait_for_item("pending_contacts_panel"));
  ASSERT_EQ(bob.window().pending_contacts_model_rows().size(), 1);
  ASSERT_NO_FATAL_FAILURE(bob.open_thread(alice.person().shown_name()));
  // The held message keeps the server answering every long poll at once:
  // synchronisations follow one another, and none downloads it again.
  const std::size_t downloads = server.count(Endpoint::Download);
  const std::size_t listings = server.count(Endpoint::List);
  ASSERT_TRUE(
      bob.ui().wait_until([&] { return server.count(Endpoint::List) >= listings + 3; }, "three more synchronisations"));
  EXPECT_EQ(server.count(Endpoint::Download), downloads);

  const QString later = QStringLiteral("Et la version corrigée arrive demain.");
  ASSERT_NO_FATAL_FAILURE(alice.send(later));
  ASSERT_TRUE(bob.ui().wait_until(
      [&] {
        return bob.thread_texts() == QStringList{kText, kAnswer, later};
      },
      "the new message in the open thread, nobody pressing anything"));
  EXPECT_EQ(server.count(Endpoint::Download), downloads + 1);
  ASSERT_NO_FATAL_FAILURE(bob.set_permanent_connection(false));
  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  EXPECT_EQ(bob.window().pending_contacts_model_rows().size(), 1);
}

}  // namespace
}  // namespace reraderavi::app
