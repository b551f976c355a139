// Two users and an administrator, real data folders, a real HTTPS server on
// 127.0.0.1 or a shared folder: sending, holding an unknown sender, accepting,
// answering and following the delivery; then the faults of a synchronisation.

#include "reraderavi/session/connections.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include "session_test_fixture.hpp"
#include "aes_core/stream.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using velnari_test_support::Endpoint;
using velnari_test_support::list_names;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;
using SK = ConnectionStatus::Kind;

// Synchronises the user's one server. A failure is recorded as a test error, and an empty report
// is returned so the caller's own expectations still run.
SyncReport synced(TestUser& user) {
  auto report = sync_server(user.app(), user.server_id());
  EXPECT_TRUE(report.has_value()) << error_text(report);
  return report.value_or(SyncReport{});
}

// Expects exactly one thread and returns its id. When none is listed it returns an empty id, so
// the next calls fail visibly instead of indexing an empty vector.
std::string only_thread(TestUser& user) {
  auto threads = list_server_threads(user.app(), user.server_id());
  EXPECT_TRUE(threads.has_value()) << error_text(threads);
  EXPECT_EQ(threads.value_or(std::vector<ThreadSummary>{}).size(), 1u);
  return threads && !threads->empty() ? (*threads)[0].id : "";
}

std::vector<ThreadMessage> messages_of(TestUser& user, const std::string& thread) {
  auto messages = load_thread_messages(user.app(), user.server_id(), thread);
  EXPECT_TRUE(messages.has_value()) << error_text(messages);
  // An empty list when loading fails; the failure has already been recorded.
  return messages.value_or(std::vector<ThreadMessage>{});
}

// Opens the thread with a known contact and sends one message.
OutboxEntry send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
  EXPECT_TRUE(thread.has_value()) << error_text(thread);
  auto entry = send_thread_message(from.app(), from.server_id(), thread.value_or(""), text);
  EXPECT_TRUE(entry.has_value()) << error_text(entry);
  // A default OutboxEntry when the send failed, after the failure has been recorded, so callers
  // keep running.
  return entry ? entry->entry : OutboxEntry{};
}

class OverHttps : public ::testing::Test {
 protected:
  // Registers accounts for Alice, Bob and Carol on one loopback server and waits until it serves,
  // before any test body runs. The options parameter lets a derived fixture start the server
  // differently.
  explicit OverHttps(LoopbackOptions options = {}) : server_(options) {
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Carol})
      server_.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    wait_until_serving(server_);
  }
  // Every user in a test gets the same connection text, built from this server's URL and its pin.
  std::string connection() const { return http_connection(server_.base_url(), {server_.pin()}); }

  LoopbackServer server_;
};

TEST_F(OverHttps, ExchangeWithASenderFirstHeldThenAccepted) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);

  OutboxEntry sent = send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  EXPECT_EQ(sent.status, OutboxStatus::Sent);
  // Over HTTPS a deposit gets a transport id and starts as Distributed. Later status updates move
  // it on from there.
  ASSERT_TRUE(sent.transport_id.has_value());
  EXPECT_EQ(sent.delivery, DeliveryState::Distributed);

  // value_or(false) turns an error from the wait into a failed expectation instead of a crash.
  EXPECT_EQ(wait_for_messages(bob.app(), bob.server_id(), 25).value_or(false), true);
  SyncReport held = synced(bob);
  // Alice is unknown to Bob, so her message is held as a pending confirmation and put in no
  // thread. Its file stays in Bob's incoming folder, and the server message stays unacknowledged
  // until Bob decides.
  EXPECT_EQ(format_sync_report(held), "Bureau : 1 confirmation(s) en attente");
  auto pending = list_pending_confirmations(bob.app(), bob.server_id());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].sender_firstname, "Alice");
  EXPECT_EQ(pending[0].sender_lastname, "Lefèvre");
  EXPECT_EQ(pending[0].content, "Bonjour Bob");
  EXPECT_EQ(list_names(bob.incoming()).size(), 1u);
  EXPECT_FALSE(server_.message(*sent.transport_id)->acknowledged);

  // Accepting acknowledges the server message without a nack, deletes the held file and adds Alice
  // to Bob's directory. A second accept of the same id is refused as already handled.
  auto accepted = accept_pending_sender(bob.app(), bob.server_id(), pending[0].message_id);
  ASSERT_TRUE(accepted.has_value()) << error_text(accepted);
  EXPECT_EQ(fmt_session_error(accept_pending_sender(bob.app(), bob.server_id(), pending[0].message_id).error()),
            "confirmation déjà traitée");
  EXPECT_TRUE(list_names(bob.incoming()).empty());
  EXPECT_TRUE(server_.message(*sent.transport_id)->acknowledged);
  EXPECT_EQ(server_.message(*sent.transport_id)->nack_count, 0u);
  auto contacts = list_directory(bob.data(), bob.server_id());
  ASSERT_TRUE(contacts.has_value());
  bool lists_alice = false;
  for (const auto& c : *contacts) lists_alice = lists_alice || c.file_name == member_file_name(FixtureKey::Alice);
  EXPECT_TRUE(lists_alice);

  const std::string bob_thread = only_thread(bob);
  auto received = messages_of(bob, bob_thread);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message.content, "Bonjour Bob");
  // The thread message keeps the pending message's id and timestamp. A received message carries no
  // delivery state.
  EXPECT_EQ(received[0].message.message_id, pending[0].message_id);
  EXPECT_EQ(received[0].message.timestamp, pending[0].timestamp);
  EXPECT_FALSE(received[0].message.from_me);
  EXPECT_EQ(received[0].delivery, std::nullopt);

  auto answer = send_thread_message(bob.app(), bob.server_id(), bob_thread, "Bonjour Alice");
  ASSERT_TRUE(answer.has_value()) << error_text(answer);
  EXPECT_EQ(answer->entry.status, OutboxStatus::Sent);

  SyncReport back = synced(alice);
  // Alice's synchronisation brings Bob's answer and one status update, which moves her own message
  // to Received.
  EXPECT_EQ(format_sync_report(back), "Bureau : 1 nouveau(x) message(s), 1 statut(s) mis à jour");
  auto thread = messages_of(alice, only_thread(alice));
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[0].message.content, "Bonjour Bob");
  EXPECT_TRUE(thread[0].message.from_me);
  EXPECT_EQ(thread[0].delivery, DeliveryState::Received);
  EXPECT_EQ(thread[1].message.content, "Bonjour Alice");
  EXPECT_EQ(thread[1].delivery, std::nullopt);

  // Bob then sees one status update of his own, and a further synchronisation of Alice finds
  // nothing new.
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 statut(s) mis à jour");
  EXPECT_EQ(format_sync_report(synced(alice)), "Bureau : rien de nouveau");
}

TEST_F(OverHttps, RefusingASenderAcknowledgesAndStoresNothing) {
  TestUser carol(FixtureKey::Carol, connection());
  TestUser bob(FixtureKey::Bob, connection());
  carol.know(FixtureKey::Bob);
  OutboxEntry first = send_to(carol, FixtureKey::Bob, "Premier");
  synced(bob);
  auto pending = list_pending_confirmations(bob.app(), bob.server_id());
  ASSERT_EQ(pending.size(), 1u);
  auto refused = refuse_pending_sender(bob.app(), bob.server_id(), pending[0].message_id);
  ASSERT_TRUE(refused.has_value()) << error_text(refused);
  // Refusing acknowledges the message rather than sending a nack, and keeps neither a file nor a
  // thread.
  EXPECT_TRUE(server_.message(*first.transport_id)->acknowledged);
  EXPECT_EQ(server_.count(Endpoint::Nack), 0u);
  EXPECT_TRUE(list_names(bob.incoming()).empty());
  EXPECT_TRUE(list_server_threads(bob.app(), bob.server_id()).value().empty());

  // Carol's thread already holds a message of hers, so the next one carries no
  // certificate: from a sender who stayed unknown, it is refused.
  OutboxEntry second = send_to(carol, FixtureKey::Bob, "Second");
  // The second message, without a certificate from a sender who stayed unknown, is refused: one
  // file refused and one nack on the server.
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 fichier(s) refusé(s)");
  EXPECT_EQ(server_.message(*second.transport_id)->nack_count, 1u);
}

TEST_F(OverHttps, TheServerStopsInTheMiddle) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  for (const char* text : {"un", "deux", "trois"}) send_to(alice, FixtureKey::Bob, text);

  // The first acknowledgement never gets an answer (and neither would a repetition of it).
  server_.drop_connection(Endpoint::Ack, 2);
  // Bob stores the first message, then the connection of its acknowledgement drops. The
  // synchronisation stops as Unreachable after one new message.
  SyncReport cut = synced(bob);
  server_.clear_script();
  EXPECT_EQ(cut.stopped_at, ConnectionStatus::of(SK::Unreachable));
  EXPECT_EQ(cut.new_messages, 1u);
  EXPECT_EQ(messages_of(bob, only_thread(bob)).size(), 1u);

  SyncReport rest = synced(bob);
  EXPECT_EQ(rest.stopped_at, std::nullopt);
  // The next synchronisation downloads the unacknowledged first message again and counts it as
  // already known, then takes the other two. All three end acknowledged and the incoming folder
  // empty.
  EXPECT_EQ(rest.already_known, 1u);
  EXPECT_EQ(rest.new_messages, 2u);
  std::vector<std::string> contents;
  for (const auto& m : messages_of(bob, only_thread(bob))) contents.push_back(m.message.content);
  // Sorted, because the test does not assert the order within the thread.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"deux", "trois", "un"}));
  for (const auto& stored : server_.messages()) EXPECT_TRUE(stored.acknowledged);
  EXPECT_TRUE(list_names(bob.incoming()).empty());
}

TEST_F(OverHttps, ARefusedTokenIsRenewedOnceAndWrongDigestsAreFetchedAgain) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  EXPECT_EQ(synced(bob).stopped_at, std::nullopt);
  const auto tokens = server_.count(Endpoint::Token);
  send_to(alice, FixtureKey::Bob, "un");

  server_.expire_tokens();
  server_.wrong_digest(2);
  SyncReport report = synced(bob);
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(report.transfer_errors, 0u);
  // With two wrong digests scripted, the one message is downloaded three times before it is taken,
  // and no transfer error is counted.
  EXPECT_EQ(server_.count(Endpoint::Download), 3u);
  // Alice authenticated for her deposit; Bob once again after the expiry.
  EXPECT_EQ(server_.count(Endpoint::Token), tokens + 2);

  send_to(alice, FixtureKey::Bob, "deux");
  server_.wrong_digest(3);
  SyncReport mismatched = synced(bob);
  // With three wrong digests the synchronisation gives up on the message as one transfer error,
  // and the next synchronisation takes it.
  EXPECT_EQ(mismatched.transfer_errors, 1u);
  EXPECT_EQ(format_sync_report(mismatched), "Bureau : 1 erreur(s) de transfert");
  EXPECT_EQ(synced(bob).new_messages, 1u);
}

// A synchronisation that a slow server would stretch for minutes: the lock
// empties the session at once and stops it; it returns without having
// touched the message, and the key goes with it.
TEST_F(OverHttps, LockingStopsATrickledSynchronisationAndForgetsEverything) {
  TestUser carol(FixtureKey::Carol, connection());
  TestUser bob(FixtureKey::Bob, connection());
  carol.know(FixtureKey::Bob);
  const OutboxEntry sent = send_to(carol, FixtureKey::Bob, "Bonjour");
  ASSERT_TRUE(sent.transport_id.has_value());
  // Every list request is slowed by 300 ms each time, so the synchronisation would run for a long
  // while.
  server_.trickle(Endpoint::List, std::chrono::milliseconds(300), LoopbackServer::kAlways);
  // A weak pointer to the unlocked key lets the test check that the key is destroyed once the
  // session and the running synchronisation have both let it go.
  std::weak_ptr<const UnlockedKey> key = bob.app().with_session([](SessionState& s) { return s.unlocked_key; });
  ASSERT_FALSE(key.expired());

  SyncReport report;
  std::thread worker([&] { report = synced(bob); });
  while (server_.count(Endpoint::List) == 0) std::this_thread::yield();
  SessionState taken = take_locked_session(bob.app());
  // The session holds nothing from this moment, the operation still running or not.
  EXPECT_FALSE(require_app_password(bob.app()).has_value());
  EXPECT_FALSE(content_key_unlocked(bob.app()));
  EXPECT_FALSE(taken.app_password || taken.content_key_password || taken.unlocked_key);
  delete_held_files(bob.app(), std::move(taken));
  worker.join();

  // Once the worker has returned, nothing holds the key any more.
  EXPECT_TRUE(key.expired());
  ASSERT_TRUE(report.stopped_at.has_value());
  // The synchronisation stops as KeyLocked before any download, ack or nack. The message stays
  // unacknowledged on the server and nothing is held.
  EXPECT_EQ(report.stopped_at->kind, SK::KeyLocked);
  EXPECT_EQ(report.downloaded, 0u);
  EXPECT_EQ(server_.count(Endpoint::Download) + server_.count(Endpoint::Ack) + server_.count(Endpoint::Nack), 0u);
  EXPECT_TRUE(list_pending_confirmations(bob.app(), bob.server_id()).empty());
  EXPECT_FALSE(server_.message(*sent.transport_id)->acknowledged);

  // After the next unlock the same message is held.
  server_.clear_script();
  ASSERT_TRUE(unlock_with_app_password(bob.app(), kAppPassword).has_value());
  ASSERT_TRUE(unlock_content_key(bob.app(), kKeyPassword).has_value());
  EXPECT_EQ(synced(bob).pending_confirmations, 1u);
  EXPECT_EQ(list_names(bob.incoming()).size(), 1u);
}

// The lock of a session with a held sender while an operation runs: the
// session is empty at once, the held file goes once the operation is done.
TEST_F(OverHttps, LockingForgetsTheHeldSenderAndDeletesItsFileAfterTheRunningOperation) {
  TestUser carol(FixtureKey::Carol, connection());
  TestUser bob(FixtureKey::Bob, connection());
  carol.know(FixtureKey::Bob);
  send_to(carol, FixtureKey::Bob, "Bonjour");
  EXPECT_EQ(synced(bob).pending_confirmations, 1u);
  ASSERT_EQ(list_names(bob.incoming()).size(), 1u);

  // Holding the operation lock here stands for an operation still running.
  std::unique_lock running(bob.app().operation_lock);
  SessionState taken = take_locked_session(bob.app());
  EXPECT_TRUE(list_pending_confirmations(bob.app(), bob.server_id()).empty());
  // delete_held_files runs on its own thread. The held file is still there while the lock is held,
  // and it is gone only after running.unlock() and the join.
  std::thread clean_up([&] { delete_held_files(bob.app(), std::move(taken)); });
  EXPECT_EQ(list_names(bob.incoming()).size(), 1u);
  running.unlock();
  clean_up.join();
  EXPECT_TRUE(list_names(bob.incoming()).empty());
  // Deleting the held file sends neither an ack nor a nack, so the message stays on the server.
  EXPECT_EQ(server_.count(Endpoint::Ack) + server_.count(Endpoint::Nack), 0u);
}

TEST_F(OverHttps, APinMismatchStopsAtTheServerInformation) {
  TestUser bob(
      FixtureKey::Bob,
      http_connection(server_.base_url(), {LoopbackServer::pin_of(velnari_test_support::TlsIdentity::Secondary)}));
  // Pinning the secondary identity while the server presents the other one stops at the server
  // information step.
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : rien de nouveau — arrêt : Identité TLS modifiée");
}

// A port of 127.0.0.1 on which nothing listens.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the value-initialisation, so bind lets the system pick a free port on
  // loopback.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // getsockname reads back the chosen port, and the socket is already closed, so nothing listens
  // on it.
  return ntohs(address.sin_port);
}

TEST(ServerInformation, ProtocolAndReadiness) {
  LoopbackOptions newer;
  newer.protocol = 2;
  newer.max_file_bytes = 1000;
  LoopbackServer future(newer);
  TestUser bob(FixtureKey::Bob, http_connection(future.base_url(), {future.pin()}));
  // A server announcing protocol 2 is refused as UnsupportedProtocol before any challenge request,
  // and its limit is not stored.
  EXPECT_EQ(synced(bob).stopped_at, ConnectionStatus::of(SK::UnsupportedProtocol));
  EXPECT_EQ(server_info_value(bob.app(), bob.server_id()), std::nullopt);
  EXPECT_EQ(future.count(Endpoint::Challenge), 0u);

  LoopbackOptions waiting;
  waiting.ready = false;
  waiting.max_file_bytes = 1234;
  waiting.status_batch_max = 7;
  LoopbackServer not_ready(waiting);
  TestUser carol(FixtureKey::Carol, http_connection(not_ready.base_url(), {not_ready.pin()}));
  EXPECT_EQ(format_sync_report(synced(carol)), "Bureau : rien de nouveau — arrêt : Serveur non prêt");
  // A server that is not ready stops the synchronisation, but its information is kept: the
  // 1234-byte limit is stored.
  EXPECT_EQ(server_info_value(carol.app(), carol.server_id()), 1234u);
  auto transport = prepare_connection(carol.app(), carol.server());
  ASSERT_TRUE(transport.has_value());
  // A transport prepared afterwards takes the server's batch maximum of 7.
  EXPECT_EQ((*transport)->status_batch(), 7u);

  TestUser dave(FixtureKey::Dave,
                http_connection("https://127.0.0.1:" + std::to_string(closed_port()), {LoopbackServer::pin_of({})}));
  // Nothing listens on the port, so the synchronisation stops as Unreachable.
  EXPECT_EQ(synced(dave).stopped_at, ConnectionStatus::of(SK::Unreachable));
}

// The server's file-size limit, read from its information answer, and the
// envelope around such a file bound a download; beyond, nothing is kept, the
// message stays on the server, is not downloaded again, and the rest of the
// synchronisation goes on.
TEST(DownloadBound, AFileBeyondTheServersLimitStaysOnTheServerAndTheRestIsTaken) {
  LoopbackOptions small;
  small.max_file_bytes = 20000;
  LoopbackServer server(small);
  server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                     velnari_test_support::fixture_key_pem(FixtureKey::Alice));
  const auto bob_box = server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Bob)),
                                          velnari_test_support::fixture_key_pem(FixtureKey::Bob));
  wait_until_serving(server);
  TestUser bob(FixtureKey::Bob, http_connection(server.base_url(), {server.pin()}));
  bob.know(FixtureKey::Alice);
  // Download bound derived from the server's 20000-byte limit together with the envelope; a file
  // one byte longer is oversized.
  const std::uint64_t bound = aes_core::max_recipients_file_size(20000);
  const std::string too_big = server.put_message(bob_box, std::vector<std::uint8_t>(bound + 1, 0x42));
  // The large file is set aside at once; a message from Alice follows it.
  EXPECT_EQ(synced(bob).oversized_files, 1u);
  TestUser alice(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
  alice.know(FixtureKey::Bob);
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");

  SyncReport report = synced(bob);
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.oversized_files, 1u);
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 1 nouveau(x) message(s), 1 message(s) trop gros laissé(s) sur le serveur");
  EXPECT_TRUE(list_names(bob.incoming()).empty());
  // The oversized message is neither acknowledged nor refused on the server, and nothing of it is
  // kept locally.
  EXPECT_FALSE(server.message(too_big)->acknowledged);
  EXPECT_EQ(server.message(too_big)->nack_count, 0u);
  const std::size_t downloads = server.count(Endpoint::Download);
  EXPECT_EQ(synced(bob).oversized_files, 1u);
  // A later synchronisation counts it again but does not download it again.
  EXPECT_EQ(server.count(Endpoint::Download), downloads);

  // Exactly at the bound, the same transport takes the file.
  const std::string at_bound = server.put_message(bob_box, std::vector<std::uint8_t>(bound, 0x43));
  auto transport = prepare_connection(bob.app(), bob.server());
  ASSERT_TRUE(transport.has_value());
  // Calling fetch_message directly: a file of exactly the bound comes back whole, and one byte
  // more is refused as MessageTooLarge.
  auto fetched = (*transport)->fetch_message(WaitingRemote{at_bound, std::nullopt});
  ASSERT_TRUE(fetched.has_value()) << fmt_transport_error(fetched.error());
  EXPECT_EQ(fetched->size(), bound);
  auto refused = (*transport)->fetch_message(WaitingRemote{too_big, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, MessageTransportError::Kind::MessageTooLarge);
}

// A server that announces no limit at all (2^64 - 1) still gets no more than
// the client's own maximum, which the longest message that can be sent fits.
TEST(DownloadBound, TheClientsMaximumHoldsWhateverTheServerAnnounces) {
  LoopbackOptions unbounded;
  unbounded.max_file_bytes = UINT64_MAX;
  LoopbackServer server(unbounded);
  server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                     velnari_test_support::fixture_key_pem(FixtureKey::Alice));
  const auto bob_box = server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Bob)),
                                          velnari_test_support::fixture_key_pem(FixtureKey::Bob));
  wait_until_serving(server);
  TestUser alice(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
  TestUser bob(FixtureKey::Bob, http_connection(server.base_url(), {server.pin()}));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  synced(bob);
  // The announced maximum is stored as it came, even though it means no limit.
  EXPECT_EQ(server_info_value(bob.app(), bob.server_id()), UINT64_MAX);

  // One byte past the client's own maximum, put straight into Bob's box.
  const std::string beyond = server.put_message(bob_box, std::vector<std::uint8_t>(kMaxMessageFileBytes + 1, 0x44));
  // A long text, each of its characters escaped in six in the JSON text.
  const std::string longest(kMaxExchangedMessageBytes / 6 - 2048, '\x01');
  send_to(alice, FixtureKey::Bob, longest);
  // The deposit plus the file put in directly make two server messages. The sealed longest text is
  // above 200 KiB.
  ASSERT_EQ(server.messages().size(), 2u);
  for (const auto& m : server.messages()) {
    if (m.transport_id != beyond) {
      EXPECT_GT(m.bytes.size(), std::size_t{200} * 1024);
    }
  }

  SyncReport report = synced(bob);
  EXPECT_EQ(report.stopped_at, std::nullopt);
  // The longest text is taken whole, and the file beyond the client's maximum stays unacknowledged
  // as oversized.
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(report.oversized_files, 1u);
  EXPECT_FALSE(server.message(beyond)->acknowledged);
  EXPECT_EQ(messages_of(bob, only_thread(bob)).at(0).message.content, longest);
}

// However slow the server, a synchronisation ends past its longest duration
// and the next one goes on from there.
TEST_F(OverHttps, ASynchronisationEndsPastItsLongestDuration) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  for (int i = 0; i < 4; ++i) send_to(alice, FixtureKey::Bob, "Message " + std::to_string(i));
  SyncSeams seams = default_sync_seams();
  // Each download takes a minute.
  const auto start = std::chrono::steady_clock::now();
  // The seam clock moves one minute for each download the server has answered. After n downloads
  // the synchronisation sees start + n minutes.
  seams.now = [&] { return start + std::chrono::minutes(server_.count(Endpoint::Download)); };
  auto server = find_server(bob.app(), bob.server_id());
  ASSERT_TRUE(server.has_value()) << error_text(server);
  // run_server_sync is called directly so the seams reach it, so the test takes the operation lock
  // itself.
  SyncReport report = [&] {
    std::lock_guard operation(bob.app().operation_lock);
    return run_server_sync(bob.app(), *server, seams);
  }();
  // The number of whole minutes in the longest duration: the synchronisation makes that many
  // downloads and stores that many messages before it stops.
  const auto within = static_cast<std::uint32_t>(kMaxSyncDuration / std::chrono::minutes(1));
  EXPECT_EQ(report.stopped_at, ConnectionStatus::other(std::string(kSyncTimeLimitText)));
  EXPECT_EQ(report.new_messages, within);
  EXPECT_EQ(server_.count(Endpoint::Download), within);
  // The second download ends at the bound: its message is stored, and its
  // acknowledgement, past the bound, waits for the next synchronisation.
  std::size_t acknowledged = 0;
  for (const auto& m : server_.messages()) acknowledged += m.acknowledged ? 1 : 0;
  // The acknowledgement of the last download falls past the bound, so one message fewer is
  // acknowledged, and no status request is sent.
  EXPECT_EQ(acknowledged, within - 1);
  EXPECT_EQ(server_.count(Endpoint::Status), 0u);

  SyncReport next = synced(bob);
  EXPECT_EQ(next.stopped_at, std::nullopt);
  EXPECT_EQ(next.new_messages, 4u - within);
  // The next synchronisation downloads the unacknowledged message again as already known and takes
  // the remaining 4 - within.
  EXPECT_EQ(next.already_known, 1u);
  for (const auto& m : server_.messages()) EXPECT_TRUE(m.acknowledged);
}

TEST(ThroughASharedFolder, ExchangeWithASenderFirstHeldThenAccepted) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);

  OutboxEntry sent = send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  EXPECT_EQ(sent.status, OutboxStatus::Sent);
  // Through a shared folder there is no transport id and delivery is not tracked. The sealed file
  // sits in Alice's tx_ folder.
  EXPECT_EQ(sent.transport_id, std::nullopt);
  EXPECT_EQ(sent.delivery, DeliveryState::NotTracked);
  EXPECT_EQ(list_names(shared / ("tx_" + user_id_of(FixtureKey::Alice))).size(), 1u);
  relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);

  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 confirmation(s) en attente");
  auto pending = list_pending_confirmations(bob.app(), bob.server_id());
  ASSERT_EQ(pending.size(), 1u);
  // Held, so still in rx_ until the decision.
  EXPECT_EQ(list_names(shared / ("rx_" + user_id_of(FixtureKey::Bob))).size(), 1u);
  ASSERT_TRUE(accept_pending_sender(bob.app(), bob.server_id(), pending[0].message_id).has_value());
  EXPECT_TRUE(list_names(shared / ("rx_" + user_id_of(FixtureKey::Bob))).empty());

  const std::string bob_thread = only_thread(bob);
  ASSERT_EQ(messages_of(bob, bob_thread).size(), 1u);
  ASSERT_TRUE(send_thread_message(bob.app(), bob.server_id(), bob_thread, "Bonjour Alice").has_value());
  relay(shared.path(), FixtureKey::Bob, FixtureKey::Alice);

  EXPECT_EQ(format_sync_report(synced(alice)), "Bureau : 1 nouveau(x) message(s)");
  auto thread = messages_of(alice, only_thread(alice));
  ASSERT_EQ(thread.size(), 2u);
  // Alice's own message stays NotTracked after Bob's answer, and her report names only the new
  // message, with no status updates.
  EXPECT_EQ(thread[0].delivery, DeliveryState::NotTracked);
  EXPECT_EQ(thread[1].message.content, "Bonjour Alice");
  EXPECT_EQ(format_sync_report(synced(alice)), "Bureau : rien de nouveau");
}

// A refused file stays in the shared folder; it is read and refused once a
// session, not at every synchronisation, and again after a lock.
TEST(ThroughASharedFolder, RefusedFilesStayAndComeBack) {
  TempDir shared;
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  const fs::path incoming = shared / ("rx_" + user_id_of(FixtureKey::Bob));
  fs::create_directories(incoming);
  // A file named like a message but not sealed: it is refused and left in place.
  velnari_test_support::write_file(incoming / "bruit.enc", std::string_view("pas un fichier scellé"));
  SyncReport refused = synced(bob);
  EXPECT_EQ(format_sync_report(refused), "Bureau : 1 fichier(s) refusé(s)");
  EXPECT_EQ(refused.downloaded, 1u);
  // In the same session it is not read again: nothing downloaded, nothing reported.
  SyncReport again = synced(bob);
  EXPECT_EQ(format_sync_report(again), "Bureau : rien de nouveau");
  EXPECT_EQ(again.downloaded, 0u);
  EXPECT_EQ(list_names(incoming), std::vector<std::string>{"bruit.enc"});
  EXPECT_TRUE(list_names(bob.incoming()).empty());

  // After a lock and an unlock the same file is read and refused once more, so a refusal is
  // remembered only for the session.
  lock_session(bob.app());
  ASSERT_TRUE(unlock_with_app_password(bob.app(), kAppPassword).has_value());
  ASSERT_TRUE(unlock_content_key(bob.app(), kKeyPassword).has_value());
  SyncReport after_lock = synced(bob);
  EXPECT_EQ(format_sync_report(after_lock), "Bureau : 1 fichier(s) refusé(s)");
  EXPECT_EQ(after_lock.downloaded, 1u);
  EXPECT_EQ(list_names(incoming), std::vector<std::string>{"bruit.enc"});
}

// Whoever can write into the share leaves there, named like messages, a pipe
// nobody writes to, a link to /dev/zero, a socket and a folder: the
// synchronisation neither waits on the pipe nor reads the link, takes the
// real message and says what it passed over.
TEST(ThroughASharedFolder, EntriesThatAreNoRegularFileAreSkippedAndCounted) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
  const fs::path incoming = shared / ("rx_" + user_id_of(FixtureKey::Bob));
  // Four entries that are no regular file, each named like a message: a pipe, a link to /dev/zero,
  // a folder and a bound socket.
  velnari_test_support::make_fifo(incoming / "0-tube.enc");
  fs::create_symlink("/dev/zero", incoming / "0-zero.enc");
  fs::create_directory(incoming / "0-dossier.enc");
  const velnari_test_support::BoundSocket socket(incoming / "0-socket.enc");

  SyncReport report;
  EXPECT_TRUE(velnari_test_support::ends_while_nobody_writes(incoming / "0-tube.enc", [&] { report = synced(bob); }));
  EXPECT_EQ(report.stopped_at, std::nullopt);
  // Only the real message is downloaded. The report groups the four skipped entries in one count.
  EXPECT_EQ(report.downloaded, 1u);
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 1 nouveau(x) message(s), 4 entrée(s) ignorée(s) dans le dossier partagé : lien, tube, "
            "périphérique, socket ou dossier");
  EXPECT_EQ(messages_of(bob, only_thread(bob)).back().message.content, "Bonjour Bob");
  // Left where they are, and named at every synchronisation while they stay.
  EXPECT_EQ(list_names(incoming).size(), 4u);
  // They are counted again at the next synchronisation.
  EXPECT_EQ(synced(bob).special_entries, 4u);
}

// More files than one synchronisation takes, the real message after all of
// them in path order: the first synchronisation takes the first
// kMaxListedMessages, the next one the rest, passing over those it refused.
TEST(ThroughASharedFolder, MoreFilesThanOneSynchronisationTakesWaitForTheNext) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  const fs::path outgoing = shared / ("tx_" + user_id_of(FixtureKey::Alice));
  const fs::path incoming = shared / ("rx_" + user_id_of(FixtureKey::Bob));
  fs::create_directories(incoming);
  // Alice's sealed file is moved into Bob's rx_ as zzzz.enc, so in path order it comes after every
  // numbered junk file.
  fs::rename(outgoing / list_names(outgoing).at(0), incoming / "zzzz.enc");
  constexpr std::uint32_t kJunk = kMaxListedMessages + 100;
  for (std::uint32_t i = 0; i < kJunk; ++i) {
    std::string digits = std::to_string(i);
    // Zero-padded to four digits so that path order is numeric order, for example 7 becomes
    // "0007.enc" and sorts before "0100.enc".
    velnari_test_support::write_file(incoming / (std::string(4 - digits.size(), '0') + digits + ".enc"),
                                     std::string_view("pas un fichier scellé"));
  }

  SyncReport first = synced(bob);
  EXPECT_EQ(first.stopped_at, std::nullopt);
  EXPECT_EQ(first.downloaded, kMaxListedMessages);
  // The first synchronisation takes exactly kMaxListedMessages files, all junk, and refuses each
  // of them.
  EXPECT_EQ(first.refused_files, kMaxListedMessages);
  EXPECT_EQ(first.new_messages, 0u);

  SyncReport second = synced(bob);
  EXPECT_EQ(second.stopped_at, std::nullopt);
  // The second passes over the files already refused and takes the last 100 junk files plus
  // zzzz.enc: kJunk - kMaxListedMessages + 1 downloads.
  EXPECT_EQ(second.downloaded, kJunk - kMaxListedMessages + 1);
  EXPECT_EQ(format_sync_report(second), "Bureau : 1 nouveau(x) message(s), 100 fichier(s) refusé(s)");

  SyncReport third = synced(bob);
  EXPECT_EQ(format_sync_report(third), "Bureau : rien de nouveau");
  EXPECT_EQ(third.downloaded, 0u);
  // Every junk file stays in rx_. Only the real message has left it.
  EXPECT_EQ(list_names(incoming).size(), kJunk);
}

}  // namespace
}  // namespace reraderavi
