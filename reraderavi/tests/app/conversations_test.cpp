// The conversation callbacks on a window without its QML, over real data
// folders: Alice's window talks to the loopback HTTPS server (or a shared
// folder), Bob sends from his own session. Sending, retrying, synchronising
// from both pages, accepting and refusing a new sender, and what the lists
// show when another server or thread is opened.

#include "app/conversation_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "controller_test_support.hpp"
#include "qt_print.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"
#include "session/session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using testing_support::wait_until;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

// The explicit length means the view does not need to end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Alice's window, with the conversation handlers registered against the loopback server. Each
// worker the link starts is counted, so run_until_idle can wait for the whole chain of results to
// be shown.
class Conversations : public testing::Test {
 protected:
  // Alice and Bob are registered with their fixture keys before the server is awaited. The
  // directory reload is replaced by a recorder, so those tests can count its calls instead of
  // running it.
  Conversations() {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
      server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    wait_until_serving(server);
    register_conversation_handlers(
        window, {.link = link,
                 .app = alice.shared_app(),
                 .reload_conversations = &reload_conversations,
                 .reload_thread = &reload_thread,
                 .reload_directory = [this](const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id) {
                   directory_reloads.push_back(std::move(server_id));
                 }});
  }

  // The connection names the loopback server's address and pins its certificate with server.pin().
  std::string connection() const { return http_connection(server.base_url(), {server.pin()}); }
  QString server_id() const { return q(alice.server_id()); }

  // Alice's thread with Bob, made in her store.
  std::string thread_with_bob() {
    alice.know(FixtureKey::Bob);
    auto thread = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
    // On failure the identifier is empty; the caller's later steps then fail too, rather than this
    // helper ending the test.
    EXPECT_TRUE(thread.has_value()) << error_text(thread);
    return thread.value_or("");
  }

  void open_server() {
    // The label Bureau reappears in the synchronisation reports, such as "Bureau : rien de
    // nouveau".
    window.open_server_conversations(server_id(), QStringLiteral("Bureau"));
    run_until_idle();
  }

  // Opens the server's conversations, then the thread, and waits for its load.
  void open_thread(const std::string& thread) {
    open_server();
    window.open_conversation(q(thread));
    run_until_idle();
  }

  // Every worker started so far has posted, and what those posts started too.
  void run_until_idle() {
    // The counts are equal only once every started worker has posted. A result that starts another
    // worker raises workers_started first, so the wait goes on until that one is shown as well. A
    // failed assertion here ends this helper, not the test.
    ASSERT_TRUE(wait_until([this] { return workers_shown == workers_started; }));
  }

  // Starts the link's workers as the program does, and counts them: a worker
  // posts its count after its own result, so the count runs once that result
  // is shown. The reloads set no flag; this is how a test sees them end.
  StartWorker counted_workers() {
    return [this, handle = WindowHandle(window)](WorkerTask task) {
      // Only a worker that really started is counted; counting a refused one would keep
      // run_until_idle waiting until it timed out.
      const bool started = try_spawn_worker([this, handle, task = std::move(task)]() mutable {
        task();
        // Posted after the task has run, so this post queues behind whatever the task posted and
        // the count rises only once the result has been shown.
        handle.post([this](AppWindow&) { ++workers_shown; });
      });
      if (started) ++workers_started;
      return started;
    };
  }

  QStringList message_contents() const {
    QStringList contents;
    for (const MessageItem& row : window.messages_model_rows()) contents.append(row.content);
    return contents;
  }

  // The declaration order matters: alice's connection reads server, and link's worker starter
  // captures window and both counters, so each of these must be built before the member that uses
  // it.
  LoopbackServer server;
  TestUser alice{FixtureKey::Alice, connection()};
  AppWindow window;
  // On the interface thread, where workers are started and results shown.
  int workers_started = 0;
  int workers_shown = 0;
  // A fresh session generation per fixture, and the counting worker starter rather than the
  // program's plain one.
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>(), counted_workers()};
  std::vector<std::string> directory_reloads;
};

TEST_F(Conversations, OpeningTheServerAndAThread) {
  const std::string thread = thread_with_bob();
  // Stale texts, so the test can see open_server_conversations clear them at once.
  window.set_current_thread_title(QStringLiteral("ancien"));
  window.set_conversations_status(QStringLiteral("ancienne erreur"));
  window.set_conversations_sync_report(QStringLiteral("ancien rapport"));
  window.open_server_conversations(server_id(), QStringLiteral("Bureau"));
  // These hold right after the call, before any worker has finished: the page, labels, cleared
  // texts and the selection in the session are all set synchronously.
  EXPECT_EQ(window.current_page(), PageNumber::ConversationsPage);
  EXPECT_EQ(window.current_server_id(), server_id());
  EXPECT_EQ(window.current_server_label(), QStringLiteral("Bureau"));
  EXPECT_EQ(window.current_thread_title(), QString());
  EXPECT_EQ(window.conversations_status(), QString());
  EXPECT_EQ(window.conversations_sync_report(), QString());
  EXPECT_EQ(get_open_server(alice.app()), alice.server_id());
  // The thread list arrives only later, from a worker.
  ASSERT_TRUE(wait_until([this] { return window.threads_model_rows().size() == 1; }));
  EXPECT_EQ(window.threads_model_rows()[0].contact_name, QStringLiteral("Bob MARTIN"));

  struct Case {
    std::string id;
    QString title;
  };
  // The second identifier is in no list: the title stays empty, but the thread is still selected
  // and loaded.
  const Case cases[] = {{thread, QStringLiteral("Bob MARTIN")}, {std::string(32, 'f'), QString()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The page is reset each time, so each case shows open_conversation itself moving to the
    // thread page.
    window.set_current_page(PageNumber::ConversationsPage);
    window.set_message_draft(QStringLiteral("brouillon"));
    window.set_thread_status(QStringLiteral("erreur"));
    window.open_conversation(q(c.id));
    EXPECT_EQ(window.current_thread_title(), c.title);
    EXPECT_EQ(window.current_page(), PageNumber::ThreadPage);
    EXPECT_EQ(window.message_draft(), QString());
    // An identifier outside the list is still selected and loaded.
    EXPECT_EQ(get_open_thread(alice.app()), c.id);
    // Each load finishes before the next case opens a thread.
    run_until_idle();
  }
}

TEST_F(Conversations, WithoutAnOpenServerNothingIsLoadedOrStarted) {
  window.set_current_page(PageNumber::DirectoryPage);
  // Without an open server the page switches still happen, but nothing is selected or loaded.
  window.switch_to_conversations();
  EXPECT_EQ(window.current_page(), PageNumber::ConversationsPage);
  window.open_conversation(QStringLiteral("0123"));
  EXPECT_EQ(window.current_page(), PageNumber::ThreadPage);
  EXPECT_EQ(get_open_thread(alice.app()), std::nullopt);

  // None of these four starts anything without an open thread: no busy flag rises and the status
  // stays empty.
  window.sync_conversations();
  window.sync_thread();
  window.retry_send(QStringLiteral("0123"));
  window.confirm_contact(QStringLiteral("0123"));
  EXPECT_FALSE(window.conversations_sync_busy());
  EXPECT_FALSE(window.thread_sync_busy());
  EXPECT_FALSE(window.send_busy());
  EXPECT_EQ(window.thread_status(), QString());

  window.set_message_draft(QStringLiteral("Bonjour"));
  // Unlike the others, send_message reports the missing thread and keeps the draft.
  window.send_message();
  EXPECT_EQ(window.thread_status(), QStringLiteral("aucun fil ouvert"));
  EXPECT_FALSE(window.send_busy());
  EXPECT_EQ(window.message_draft(), QStringLiteral("Bonjour"));
  // A server open but no thread: the same.
  select_server(alice.app(), alice.server_id());
  window.set_thread_status({});
  window.send_message();
  EXPECT_EQ(window.thread_status(), QStringLiteral("aucun fil ouvert"));
  // No call of any of them reached the server's listing.
  EXPECT_EQ(server.count(Endpoint::List), 0u);
}

TEST_F(Conversations, TheDraftAsTypedAndTheSynchronisationThatFollows) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  struct Case {
    const char* name;
    QString draft;
    bool sent;
  };
  // Whitespace-only drafts, including a no-break space and an em space, are not sent; other drafts
  // go exactly as typed, untrimmed.
  const Case cases[] = {
      {"blank", QStringLiteral(" \n\t\u00a0\u2003\n"), false},
      {"empty", QString(), false},
      {"spaces kept", QStringLiteral("  Bonjour Bob\n  "), true},
      {"several lines", QStringLiteral("ligne 1\nligne 2"), true},
  };
  // The cases share one thread, so each sent draft is added to the list expected to be shown.
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lists_before = server.count(Endpoint::List);
    window.set_thread_status(QStringLiteral("ancien"));
    window.set_message_draft(c.draft);
    window.send_message();
    if (!c.sent) {
      EXPECT_FALSE(window.send_busy());
      // A draft that is not sent leaves the status and the draft exactly as they were.
      EXPECT_EQ(window.thread_status(), QStringLiteral("ancien"));
      EXPECT_EQ(window.message_draft(), c.draft);
      continue;
    }
    // The busy flag rises and the status clears before any worker runs.
    EXPECT_TRUE(window.send_busy());
    EXPECT_EQ(window.thread_status(), QString());
    run_until_idle();
    expected.append(c.draft);
    EXPECT_EQ(message_contents(), expected);
    EXPECT_EQ(window.message_draft(), QString());
    EXPECT_EQ(window.thread_status(), QString());
    // The send was followed by one synchronisation, which fetched the delivery.
    EXPECT_EQ(server.count(Endpoint::List), lists_before + 1);
    EXPECT_EQ(window.messages_model_rows().back().delivery_label, QStringLiteral("Envoyé"));
    EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  }
}

// After a key change the server's identity.json certifies the former key: the
// first message still goes, without it, and the thread says what that means.
TEST_F(Conversations, ASendThatLeavesAFormerKeysCertificateOutSaysSo) {
  // Carol's fixture key stands in for Alice's new key, installed and unlocked in her data folder.
  install_key(alice.data(), FixtureKey::Carol);
  ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
  // The administrator registered the new key with the server.
  server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                     velnari_test_support::fixture_key_pem(FixtureKey::Carol));
  // The thread is opened only after the key change.
  const std::string thread = thread_with_bob();
  open_thread(thread);
  struct Case {
    const char* name;
    QString status;
  };
  // Only the first send carries the long notice; the second ends with an empty status.
  const Case cases[] = {
      {"the first message, due the certificate",
       QStringLiteral("Message envoyé sans certificat d'organisation : celui de ce serveur a été établi pour votre "
                      "ancienne clé. Tout destinataire qui n'a pas votre nouvelle clé refuse ce message, même s'il "
                      "connaissait l'ancienne, et refusera les suivants tant qu'un administrateur n'aura pas signé "
                      "une nouvelle demande de signature (« Demander une signature admin ») et que le serveur n'aura "
                      "pas été ajouté de nouveau depuis le nouveau dossier.")},
      {"a later one, due none", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_message_draft(QStringLiteral("Bonjour"));
    window.send_message();
    run_until_idle();
    EXPECT_EQ(window.thread_status(), c.status);
    EXPECT_EQ(window.message_draft(), QString());
    EXPECT_EQ(window.messages_model_rows().back().delivery_label, QStringLiteral("Envoyé"));
    EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  }
  // Both messages reached the server's deposit.
  EXPECT_EQ(server.count(Endpoint::Deposit), 2u);
}

// The server still knows only the former key: the login is refused and
// nothing goes, which the thread says rather than « envoyé », and no
// synchronisation replaces it. Once the administrator registered the new key,
// the retry goes and tells that the certificate stayed out.
TEST_F(Conversations, ADepositRefusedAfterAKeyChangeIsNotCalledSentAndItsRetryTellsWhatWent) {
  // Here the server is not told of the new key, so Alice's login is refused.
  install_key(alice.data(), FixtureKey::Carol);
  ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
  const std::string thread = thread_with_bob();
  open_thread(thread);
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  run_until_idle();
  // The status starts with the server's refusal and ends with the notice about the former key.
  const QString status = window.thread_status();
  EXPECT_TRUE(status.startsWith(QStringLiteral("Message non envoyé : réponse du serveur non conforme : "
                                               "signature_invalid")))
      << status.toStdString();
  EXPECT_TRUE(status.endsWith(q(kFormerKeyNotSentText))) << status.toStdString();
  EXPECT_FALSE(status.contains(QStringLiteral("Message envoyé"))) << status.toStdString();
  // The message is still listed locally, and also as a failed send; no listing ran and the server
  // holds nothing.
  EXPECT_EQ(message_contents(), QStringList{QStringLiteral("Bonjour")});
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);
  EXPECT_EQ(server.count(Endpoint::List), 0u);
  EXPECT_TRUE(server.messages().empty());

  // Retried before the server knows the new key: refused again, for the same reason.
  window.retry_send(window.failed_sends_model_rows()[0].local_id);
  // Still refused, with the same notice at the end, and the failed row stays.
  run_until_idle();
  EXPECT_TRUE(window.thread_status().startsWith(QStringLiteral("Message non envoyé : ")))
      << window.thread_status().toStdString();
  EXPECT_TRUE(window.thread_status().endsWith(q(kFormerKeyNotSentText))) << window.thread_status().toStdString();
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);

  // Now the server knows the new key.
  server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                     velnari_test_support::fixture_key_pem(FixtureKey::Carol));
  window.retry_send(window.failed_sends_model_rows()[0].local_id);
  run_until_idle();
  // The retry goes through; the status holds only the notice that the certificate was left out,
  // and the failed row is gone.
  EXPECT_EQ(window.thread_status(), q(kCertificateLeftOutText));
  EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  EXPECT_EQ(server.messages().size(), 1u);
}

// What the thread says after one delivery attempt.
TEST(DeliveryAttemptText, SaysWhatWentAndWhatDidNot) {
  const QString not_sent = QStringLiteral("Message non envoyé : ");
  const QString waits = QStringLiteral(". Il reste sous « Envois échoués », d'où vous pouvez le réessayer.");
  struct Case {
    const char* name;
    OutboxStatus status;
    std::optional<std::string> error;
    bool left_out;
    QString text;
  };
  // A failure reads not_sent, then the error, then waits; a left-out certificate appends a space
  // and the former-key notice. In the last case the line break and the U+202E mark each become
  // U+FFFD.
  const Case cases[] = {
      {"sent", OutboxStatus::Sent, std::nullopt, false, QString()},
      {"sent without its certificate", OutboxStatus::Sent, std::nullopt, true, q(kCertificateLeftOutText)},
      {"cut by the bound", OutboxStatus::Failed, "Durée maximale atteinte (2 min)", false,
       not_sent + QStringLiteral("Durée maximale atteinte (2 min)") + waits},
      {"refused, due its certificate", OutboxStatus::Failed, "accès refusé par le serveur", true,
       not_sent + QStringLiteral("accès refusé par le serveur") + waits + QLatin1Char(' ') + q(kFormerKeyNotSentText)},
      {"a server's text on one line", OutboxStatus::Failed, "refus\n\u202etxet", false,
       not_sent + QStringLiteral("refus\uFFFD\uFFFDtxet") + waits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the status, the last error and the certificate flag are set; the rest of the outcome
    // keeps its defaults.
    SendOutcome outcome;
    outcome.entry.status = c.status;
    outcome.entry.last_error = c.error;
    outcome.certificate_left_out = c.left_out;
    EXPECT_EQ(delivery_attempt_text(outcome), c.text);
  }
}

TEST_F(Conversations, WhatIsTypedDuringASendIsKept) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  struct Case {
    const char* name;
    QString typed_meanwhile;
    QString left;
  };
  // Only the sent text is removed from the start of the draft: "Bonjour\nEt aussi" leaves "\nEt
  // aussi", while a rewritten draft is kept whole.
  const Case cases[] = {
      {"unchanged", QStringLiteral("Bonjour"), QString()},
      {"more typed", QStringLiteral("Bonjour\nEt aussi"), QStringLiteral("\nEt aussi")},
      {"rewritten", QStringLiteral("Autre chose"), QStringLiteral("Autre chose")},
      {"emptied", QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The delay is set again for each case, giving time to type while the deposit waits.
    server.delay(Endpoint::Deposit, std::chrono::milliseconds(400));
    window.set_message_draft(QStringLiteral("Bonjour"));
    window.send_message();
    // The send must still be running when the draft changes, or the case would test nothing.
    ASSERT_TRUE(window.send_busy());
    window.set_message_draft(c.typed_meanwhile);
    run_until_idle();
    // The sent message is always "Bonjour", whatever the draft became meanwhile.
    EXPECT_EQ(window.message_draft(), c.left);
    EXPECT_EQ(message_contents().back(), QStringLiteral("Bonjour"));
  }
}

TEST_F(Conversations, AFailedSendKeepsTheDraft) {
  // The returned thread is unused; this only makes Bob a known contact.
  thread_with_bob();
  // A thread that the store does not hold: the operation itself fails.
  open_thread(std::string(32, 'e'));
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  run_until_idle();
  EXPECT_FALSE(window.send_busy());
  // The draft is kept and an error is shown; nothing was deposited.
  EXPECT_EQ(window.message_draft(), QStringLiteral("Bonjour"));
  EXPECT_FALSE(window.thread_status().isEmpty());
  EXPECT_EQ(server.count(Endpoint::Deposit), 0u);
  // No synchronisation after a failure.
  EXPECT_EQ(server.count(Endpoint::List), 0u);
}

TEST_F(Conversations, AFailedDeliveryIsListedAndRetriedWithoutSynchronising) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  // Deposits are refused with a 503 answer.
  server.refuse(Endpoint::Deposit, {.status = 503, .code = "server_not_ready", .message = "maintenance"});
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  run_until_idle();
  // A failed delivery is no failure of the send; the thread says it did not go.
  EXPECT_EQ(window.message_draft(), QString());
  // The send itself succeeded, so the draft was cleared, while the status says the message did not
  // go and the message appears as a failed send.
  EXPECT_TRUE(window.thread_status().startsWith(QStringLiteral("Message non envoyé : ")))
      << window.thread_status().toStdString();
  EXPECT_EQ(message_contents(), QStringList{QStringLiteral("Bonjour")});
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);
  // A copy, because the model rows are replaced by the later reloads.
  const FailedSendItem failed = window.failed_sends_model_rows()[0];
  EXPECT_FALSE(failed.error_text.isEmpty());

  struct Case {
    const char* name;
    QString entry;
    bool status_shown;
    qsizetype failed_left;
  };
  // An unknown entry shows an error and leaves the failed row. The second case expects the deposit
  // to go through this time and the row to disappear.
  const Case cases[] = {
      {"unknown entry", QStringLiteral("00000000000000000000000000000000"), true, 1},
      {"delivered this time", failed.local_id, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lists_before = server.count(Endpoint::List);
    window.set_message_draft(QStringLiteral("brouillon"));
    window.set_thread_status(QStringLiteral("ancien"));
    window.retry_send(c.entry);
    // Retrying raises the busy flag and clears the status at once.
    EXPECT_TRUE(window.send_busy());
    EXPECT_EQ(window.thread_status(), QString());
    run_until_idle();
    EXPECT_EQ(!window.thread_status().isEmpty(), c.status_shown);
    EXPECT_EQ(window.failed_sends_model_rows().size(), c.failed_left);
    // A retry never touches the draft and starts no listing.
    EXPECT_EQ(window.message_draft(), QStringLiteral("brouillon"));
    EXPECT_EQ(server.count(Endpoint::List), lists_before);
  }
}

// What the server said in its refusal reaches the failed send's row on one line.
TEST_F(Conversations, AServersRefusalTextIsShownOnOneLine) {
  open_thread(thread_with_bob());
  // The refusal's message holds a line break, a right-to-left override and a zero-width space.
  server.refuse(Endpoint::Deposit,
                {.status = 503, .code = "server_not_ready", .message = "maintenance\nce soir \u202Etxt.exe\u200B"});
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  run_until_idle();
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);
  const QString shown = window.failed_sends_model_rows()[0].error_text;
  // Each of the three becomes U+FFFD, so the row shows one line in its own direction.
  EXPECT_TRUE(shown.contains(QStringLiteral("maintenance\uFFFDce soir \uFFFDtxt.exe\uFFFD"))) << shown.toStdString();
  for (QChar c : {QChar(u'\n'), QChar(0x202E), QChar(0x200B)}) EXPECT_FALSE(shown.contains(c)) << shown.toStdString();
}

TEST_F(Conversations, ASendEndingWhileTheThreadSynchronisesStartsNoSecondOne) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  // Holding both endpoints keeps the deposit and then the listing waiting until they are released.
  server.hold(Endpoint::Deposit);
  server.hold(Endpoint::List);
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  // Pressed while the send holds the operation lock (the server holds its
  // deposit): it waits, and is still running (the server holds its list) when
  // the send's result arrives.
  ASSERT_TRUE(wait_until([&] { return server.count(Endpoint::Deposit) == 1; }));
  // Pressed while the deposit is still held: the busy flag rises at once.
  window.sync_thread();
  EXPECT_TRUE(window.thread_sync_busy());
  server.release(Endpoint::Deposit);
  // The send ends while the thread synchronisation still waits on the held listing.
  EXPECT_TRUE(wait_until([&] { return !window.send_busy(); }));
  server.release(Endpoint::List);
  run_until_idle();
  EXPECT_EQ(window.message_draft(), QString());
  // Only one listing reached the server, so the send's result started no second synchronisation.
  EXPECT_EQ(server.count(Endpoint::List), 1u);
}

TEST_F(Conversations, SynchronisingFromBothPages) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  struct Case {
    const char* name;
    bool ready;
    QString report;
    QString status;
  };
  // set_ready(false) makes the server report that it is not ready; the report keeps its "rien de
  // nouveau" part and appends the stop.
  const Case cases[] = {
      {"nothing new", true, QStringLiteral("Bureau : rien de nouveau"), QString()},
      {"stopped", false, QStringLiteral("Bureau : rien de nouveau — arrêt : Serveur non prêt"),
       QStringLiteral("Serveur non prêt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_ready(c.ready);
    window.set_conversations_status(QStringLiteral("ancien"));
    window.set_conversations_sync_report(QStringLiteral("ancien"));
    window.sync_conversations();
    // Starting a synchronisation clears the status and the report before the worker runs.
    EXPECT_TRUE(window.conversations_sync_busy());
    EXPECT_EQ(window.conversations_status(), QString());
    EXPECT_EQ(window.conversations_sync_report(), QString());
    run_until_idle();
    EXPECT_EQ(window.conversations_sync_report(), c.report);
    EXPECT_EQ(window.conversations_status(), c.status);

    // The thread page shows the stop, never the report.
    window.set_thread_status(QStringLiteral("ancien"));
    window.sync_thread();
    EXPECT_TRUE(window.thread_sync_busy());
    EXPECT_EQ(window.thread_status(), QString());
    run_until_idle();
    // The thread page's status is empty when the server is ready, and the stop's text otherwise.
    EXPECT_EQ(window.thread_status(), c.status);
  }
}

TEST_F(Conversations, ASynchronisationErrorIsShownOnItsPage) {
  // An identifier for a server that Alice's store does not hold.
  window.open_server_conversations(QStringLiteral("00000000-0000-4000-8000-00000000dead"), QStringLiteral("Disparu"));
  run_until_idle();
  // An arbitrary thread is selected directly, so the thread page has something to synchronise.
  select_thread(alice.app(), std::string(32, 'c'));
  window.sync_conversations();
  run_until_idle();
  // The conversations page shows the session's error for a server it cannot find, and no report.
  EXPECT_EQ(window.conversations_status(), q(fmt_session_error(SessionError::server_not_found())));
  EXPECT_EQ(window.conversations_sync_report(), QString());
  // The thread page: the synchronisation's error, then the reload's, since
  // that thread cannot be read either.
  window.sync_thread();
  EXPECT_TRUE(window.thread_sync_busy());
  run_until_idle();
  EXPECT_FALSE(window.thread_status().isEmpty());
}

TEST_F(Conversations, AcceptingOrRefusingANewSender) {
  struct Case {
    const char* name;
    bool accept;
    qsizetype threads_after;
    std::size_t directory_reloads;
  };
  // Accepting creates one thread and reloads the directory once; refusing does neither.
  const Case cases[] = {{"accepted", true, 1, 1}, {"refused", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Alice each time, who does not know Bob.
    TestUser receiver(FixtureKey::Alice, connection());
    AppWindow shown;
    // No counted workers here, so the waits below watch the rows themselves.
    InterfaceLink own_link{WindowHandle(shown), std::make_shared<SessionGeneration>()};
    std::vector<std::string> reloads;
    register_conversation_handlers(
        shown, {.link = own_link,
                .app = receiver.shared_app(),
                .reload_conversations = &reload_conversations,
                .reload_thread = &reload_thread,
                .reload_directory = [&reloads](const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id) {
                  reloads.push_back(std::move(server_id));
                }});
    TestUser bob(FixtureKey::Bob, connection());
    bob.know(FixtureKey::Alice);
    auto bob_thread = open_contact_thread(bob.app(), bob.server_id(), member_file_name(FixtureKey::Alice));
    ASSERT_TRUE(bob_thread.has_value());
    // Bob's message looks like markup, and the preview must keep it exactly as typed.
    ASSERT_TRUE(send_thread_message(bob.app(), bob.server_id(), *bob_thread, "Bonjour <b>Alice</b>").has_value());

    shown.open_server_conversations(q(receiver.server_id()), QStringLiteral("Bureau"));
    shown.sync_conversations();
    ASSERT_TRUE(wait_until([&] { return shown.pending_contacts_model_rows().size() == 1; }));
    EXPECT_EQ(shown.conversations_sync_report(), QStringLiteral("Bureau : 1 confirmation(s) en attente"));
    const PendingContactItem pending = shown.pending_contacts_model_rows()[0];
    EXPECT_EQ(pending.sender_name, QStringLiteral("Bob MARTIN"));
    EXPECT_EQ(pending.preview, QStringLiteral("Bonjour <b>Alice</b>"));

    if (c.accept)
      shown.confirm_contact(pending.key);
    else
      shown.reject_contact(pending.key);
    // No busy flag, nothing cleared before the result.
    EXPECT_EQ(shown.conversations_sync_report(), QStringLiteral("Bureau : 1 confirmation(s) en attente"));
    ASSERT_TRUE(wait_until([&] { return shown.pending_contacts_model_rows().isEmpty(); }));
    // Accepting leaves one thread and refusing none.
    ASSERT_TRUE(wait_until([&] { return shown.threads_model_rows().size() == c.threads_after; }));
    EXPECT_EQ(shown.conversations_status(), QString());
    EXPECT_EQ(reloads.size(), c.directory_reloads);

    // The same row clicked again: already handled, and the lists are reloaded.
    shown.set_threads_model({});
    if (c.accept)
      shown.confirm_contact(pending.key);
    else
      shown.reject_contact(pending.key);
    ASSERT_TRUE(wait_until([&] { return !shown.conversations_status().isEmpty(); }));
    // A second click on the same row reports that it was already handled, and still reloads the
    // lists.
    EXPECT_EQ(shown.conversations_status(), QStringLiteral("confirmation déjà traitée"));
    ASSERT_TRUE(wait_until([&] { return shown.threads_model_rows().size() == c.threads_after; }));
    // The directory is reloaded again only for an accepted sender.
    EXPECT_EQ(reloads.size(), 2 * c.directory_reloads);
  }
}

TEST_F(Conversations, AListingErrorKeepsTheThreadsAndRefreshesThePendingSenders) {
  thread_with_bob();
  open_server();
  ASSERT_EQ(window.threads_model_rows().size(), 1);
  // A stale pending row that the listing must replace.
  window.set_pending_contacts_model({PendingContactItem{
      .preview = QStringLiteral("x"), .key = QStringLiteral("k"), .sender_name = QStringLiteral("n")}});
  // Corrupting the metadata container makes the listing fail.
  velnari_test_support::write_file(alice.data() / "servers" / alice.server_id() / "reraderavi" / "metadata.enc",
                                   "pas un conteneur");
  window.switch_to_conversations();
  run_until_idle();
  EXPECT_FALSE(window.conversations_status().isEmpty());
  // The old threads stay on screen while the pending senders are refreshed, here to none.
  EXPECT_EQ(window.threads_model_rows().size(), 1);
  EXPECT_TRUE(window.pending_contacts_model_rows().isEmpty());
}

TEST_F(Conversations, AnotherServerOrThreadDoesNotShowThePreviousRows) {
  const std::string thread = thread_with_bob();
  open_thread(thread);
  // A refused deposit leaves one message row and one failed-send row to watch.
  server.refuse(Endpoint::Deposit, {.status = 503, .code = "server_not_ready", .message = "maintenance"});
  window.set_message_draft(QStringLiteral("Bonjour"));
  window.send_message();
  run_until_idle();
  ASSERT_EQ(window.messages_model_rows().size(), 1);
  ASSERT_EQ(window.failed_sends_model_rows().size(), 1);

  // The same thread again keeps its rows while it reloads.
  window.set_current_page(PageNumber::ConversationsPage);
  window.open_conversation(q(thread));
  // Reopening the same thread keeps its rows while it reloads.
  EXPECT_EQ(window.messages_model_rows().size(), 1);
  run_until_idle();
  // Another thread: emptied at once.
  window.open_conversation(QString(32, QLatin1Char('a')));
  // Another thread empties both lists at once, before its load.
  EXPECT_TRUE(window.messages_model_rows().isEmpty());
  EXPECT_TRUE(window.failed_sends_model_rows().isEmpty());
  run_until_idle();

  // Another server: its lists start empty, and a late result of the first
  // server's reload is not shown under the new label.
  window.open_server_conversations(server_id(), QStringLiteral("Bureau"));
  ASSERT_TRUE(wait_until([this] { return window.threads_model_rows().size() == 1; }));
  // This reload of Alice's server is overtaken by the next line, which opens another server.
  reload_conversations(link, alice.shared_app(), alice.server_id());
  window.open_server_conversations(QString(32, QLatin1Char('d')), QStringLiteral("Autre"));
  EXPECT_TRUE(window.threads_model_rows().isEmpty());
  EXPECT_TRUE(window.pending_contacts_model_rows().isEmpty());
  run_until_idle();
  // Even after every worker is done, the late rows of the first server are not shown.
  EXPECT_TRUE(window.threads_model_rows().isEmpty());
  // A thread reload that ends after another thread was opened is not shown either.
  window.open_server_conversations(server_id(), QStringLiteral("Bureau"));
  run_until_idle();
  // Another thread is selected directly in the session, so the reload of the old thread ends up
  // stale.
  select_thread(alice.app(), std::string(32, 'b'));
  reload_thread(link, alice.shared_app(), alice.server_id(), thread);
  run_until_idle();
  // That reload's messages are not shown.
  EXPECT_TRUE(window.messages_model_rows().isEmpty());
}

TEST(ConversationsThroughASharedFolder, SendAndReceive) {
  velnari_test_support::TempDir shared;
  // Both users share one folder as their server, so there is no HTTPS server here.
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  auto thread = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
  ASSERT_TRUE(thread.has_value());
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  // Only the link and the state are given; the reloads keep their defaults.
  register_conversation_handlers(window, {.link = link, .app = alice.shared_app()});

  window.open_server_conversations(q(alice.server_id()), QStringLiteral("Bureau"));
  ASSERT_TRUE(wait_until([&] { return window.threads_model_rows().size() == 1; }));
  window.open_conversation(q(*thread));
  window.set_message_draft(QStringLiteral("Bonjour Bob"));
  window.send_message();
  ASSERT_TRUE(wait_until([&] { return !window.send_busy() && window.messages_model_rows().size() == 1; }));
  // The send's synchronisation must end before the next checks.
  ASSERT_TRUE(wait_until([&] { return !window.thread_sync_busy(); }));
  // A shared folder tracks no delivery: no label.
  EXPECT_EQ(window.messages_model_rows()[0].delivery_label, QString());
  // The message is Alice's own, with no delivery label.
  EXPECT_TRUE(window.messages_model_rows()[0].from_me);

  // Bob answers through the folder; Alice's thread page synchronises.
  const auto outgoing = shared.path() / ("rx_" + user_id_of(FixtureKey::Alice));
  // Bob's thread with Alice, in his own store.
  auto bob_thread = open_contact_thread(bob.app(), bob.server_id(), member_file_name(FixtureKey::Alice));
  ASSERT_TRUE(bob_thread.has_value());
  ASSERT_TRUE(send_thread_message(bob.app(), bob.server_id(), *bob_thread, "Bonjour Alice").has_value());
  // The receiving folder may not exist yet.
  std::filesystem::create_directories(outgoing);
  const auto bob_tx = shared.path() / ("tx_" + user_id_of(FixtureKey::Bob));
  // Moving Bob's outgoing files into Alice's incoming folder stands for the folder's delivery.
  for (const auto& name : velnari_test_support::list_names(bob_tx))
    std::filesystem::rename(bob_tx / name, outgoing / name);
  window.sync_thread();
  // The thread page's synchronisation brings Bob's answer as a second row, not marked as Alice's.
  ASSERT_TRUE(wait_until([&] { return window.messages_model_rows().size() == 2; }));
  EXPECT_EQ(window.messages_model_rows()[1].content, QStringLiteral("Bonjour Alice"));
  EXPECT_FALSE(window.messages_model_rows()[1].from_me);
  EXPECT_EQ(window.thread_status(), QString());
}

TEST(DraftAfterSend, OnlyTheSentTextGoes) {
  struct Case {
    const char* now;
    const char* sent;
    const char* left;
  };
  // Only a draft that begins with the sent text loses that prefix: "Bonjour et la suite" leaves "
  // et la suite", while "Bon", shorter than "Bonjour", is kept whole.
  const Case cases[] = {
      {"Bonjour", "Bonjour", ""},    {"Bonjour et la suite", "Bonjour", " et la suite"},
      {"Salut", "Bonjour", "Salut"}, {"", "Bonjour", ""},
      {"Bon", "Bonjour", "Bon"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(draft_after_send(QString::fromUtf8(c.now), QString::fromUtf8(c.sent)), QString::fromUtf8(c.left))
        << c.now;
}

}  // namespace
}  // namespace reraderavi::app
