// Two people, each at a real window on a data folder of their own, in one
// process, against the loopback HTTPS server, with an administrator who signs
// their signature requests: everything through the pages, as they would do it.
// Camille starts the program, sets her application password, creates her key,
// exports her request and adds the server from the administrator's folder;
// Julien does the same. Camille imports Julien's certificate and writes to
// him; Julien synchronises, finds her held, accepts her, reads and answers;
// Camille sees the answer and her message "Reçu"; both lock, unlock and find
// their thread as it was. Then the same second half with the permanent
// connection on, where nobody presses a synchronise button.
//
// With VELNARI_TOUR_DIR set, the first test saves the tour's pictures there.

#include "user_fixture.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include <cstdlib>

namespace reraderavi::app {
namespace {

using testing_support::HttpsExchange;

const QString kText = QStringLiteral("Bonjour Julien, le rapport trimestriel est prêt. <b>Dis-moi</b> ce que tu en penses.");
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

}  // namespace
}  // namespace reraderavi::app
