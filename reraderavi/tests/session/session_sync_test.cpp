/*
 * Tests per-server synchronisation (run_server_sync) and the multi-server summary
 * (summarize_servers), first with a scripted transport and then with a loopback HTTPS server. In
 * the scripted tests, SyncTest sets up SyncSeams so that each opened transport is a
 * ScriptedTransport over one shared Script. Each received file is judged by scripted_verdict from
 * the first word of its identifier. A test fills the Script, calls sync(), and checks the
 * SyncReport, the fetches and acknowledgements the Script recorded, and what is left in the
 * server's incoming folder. The Script and the app state persist across sync() calls within a
 * test, so several tests run a sequence of synchronisations to check what the session remembers
 * between them. The HTTPS tests drive two fixture users through real sends with a clock tied to
 * the server's request count; the last tests check the report text and the summary over three
 * servers.
 */
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include "reraderavi/store/servers/admin_import.hpp"
#include "reraderavi/store/ids.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::list_names;
using TK = MessageTransportError::Kind;
using SK = ConnectionStatus::Kind;

// What the scripted server holds and what it was asked.
struct Script {
  // Each entry becomes one WaitingRemote, in this order. The transport never removes an entry, so
  // an acknowledged identifier stays listed until a test edits this vector.
  std::vector<std::string> waiting;  // transport identifiers; a file's bytes are its identifier
  // When set, every listing fails with this error, so nothing is fetched.
  std::optional<MessageTransportError> list_error;
  // fetch_message pops the front failure at each call. A queue of two failures makes the first two
  // attempts fail and the third succeed; an empty or absent queue means success.
  std::map<std::string, std::deque<MessageTransportError>> fetch_failures;  // consumed one per call
  // Unlike fetch failures, these are never consumed: a listed identifier fails at every
  // acknowledgement until its entry is erased.
  std::map<std::string, MessageTransportError> ack_failures;
  // Starts engaged and empty, meaning the transport answers status queries with nothing to report.
  // Resetting it to nullopt makes the transport answer that it tracks no deliveries.
  std::optional<std::vector<ReportedDelivery>> deliveries = std::vector<ReportedDelivery>{};
  std::optional<MessageTransportError> query_error;

  // The fields from here down are written by the transport and by the open seam, and only read by
  // the assertions.
  int opened = 0;
  // Every fetch attempt in call order, failed attempts included.
  std::vector<std::string> fetches;
  // Only acknowledgements that succeeded; a scripted acknowledgement failure leaves no entry.
  std::vector<std::pair<std::string, bool>> acks;  // (identifier, refused)
  // The identifiers sent in each status query, recorded before any scripted query error is
  // returned.
  std::vector<std::vector<std::string>> queries;
};

// The scripted transport only lists WaitingRemote items; std::get throws std::bad_variant_access
// for any other alternative.
std::string id_of(const WaitingMessage& item) { return std::get<WaitingRemote>(item).transport_id; }

// MessageTransport whose answers all come from the shared Script and whose calls are all logged in
// it. Every transport opened during one test, including one per server in the summary tests, reads
// and writes that same Script.
class ScriptedTransport final : public MessageTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // Sending is not exercised through this transport: it accepts any bytes and answers with an
  // empty optional.
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t>,
                                                             const rsa_core::Fingerprint&) override {
    return std::optional<std::string>{};
  }
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override {
    if (script_->list_error) return std::unexpected(*script_->list_error);
    std::vector<WaitingMessage> items;
    // The second member of each listed item is left empty.
    for (const auto& id : script_->waiting) items.emplace_back(WaitingRemote{id, std::nullopt});
    return items;
  }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& item) override {
    const std::string id = id_of(item);
    // Recorded before the failure check, so failed attempts are counted too; this is how the
    // digest test sees three fetches of one identifier.
    script_->fetches.push_back(id);
    // operator[] inserts an empty queue for an identifier with no scripted failure, which then
    // falls through to success.
    auto& failures = script_->fetch_failures[id];
    if (!failures.empty()) {
      auto failure = failures.front();
      failures.pop_front();
      return std::unexpected(failure);
    }
    // The downloaded bytes are the identifier's characters, so scripted_verdict can read the
    // verdict back from the stored file. For example, "held-m1" downloads as the seven bytes of
    // that text.
    return std::vector<std::uint8_t>(id.begin(), id.end());
  }
  TransportResult<void> acknowledge_message(const WaitingMessage& item, bool refuse) override {
    const std::string id = id_of(item);
    // Checked before recording, so a failed acknowledgement never appears in Script::acks.
    if (auto failure = script_->ack_failures.find(id); failure != script_->ack_failures.end())
      return std::unexpected(failure->second);
    script_->acks.emplace_back(id, refuse);
    return {};
  }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> ids) override {
    // Recording happens before the error check, so a failing query still shows which identifiers
    // the session asked about.
    script_->queries.emplace_back(ids.begin(), ids.end());
    if (script_->query_error) return std::unexpected(*script_->query_error);
    return script_->deliveries;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The store's verdict, named by the file's first word: "stored-…", "known-…",
// "held-<message_id>", or the MessageError it gives.
MessageResult<ReceiveOutcome> scripted_verdict(const fs::path& file) {
  // Reads the downloaded file back; its bytes are the transport identifier.
  const auto bytes = velnari_test_support::read_file(file);
  const std::string text(bytes.begin(), bytes.end());
  // The word is everything before the first '-'. If the text has no '-', find returns npos and the
  // whole text becomes the word. For example, "stored-big" gives "stored".
  const std::string word = text.substr(0, text.find('-'));
  using K = MessageError::Kind;
  // Maps words to the MessageError kind each one returns. errors.at throws std::out_of_range for a
  // word that is neither in this map nor one of the three outcomes handled below.
  static const std::map<std::string, K> errors = {{"unreadable", K::Unreadable},
                                                  {"malformed", K::Malformed},
                                                  {"badsig", K::BadSignature},
                                                  {"unknown", K::UnknownSender},
                                                  {"untrusted", K::UntrustedCertificate},
                                                  {"wrongkey", K::WrongKeyPassword},
                                                  {"io", K::Io},
                                                  {"thread", K::ThreadNotFound},
                                                  {"damaged", K::ContactModified}};
  if (word == "stored") return StoredOutcome{"fil"};
  if (word == "known") return AlreadyKnownOutcome{};
  // substr(5) skips "held-", so "held-m1" is held under message id "m1", which
  // take_pending_confirmation later looks up. The held file is the downloaded file itself.
  if (word == "held") return HeldMessage{file, text.substr(5), "Alice", "Lefèvre", {1, 2, 3}, "bonjour", 1700000000};
  return std::unexpected(MessageError::of(errors.at(word)));
}

std::shared_ptr<const UnlockedKey> bob_key() {
  // Unlocked once per test process and shared by every test. The temporary directory holding the
  // key file is removed when the lambda returns, so only the unlocked key in memory remains.
  static const auto key = [] {
    TempDir data;
    install_key(data.path(), FixtureKey::Bob);
    return std::make_shared<const UnlockedKey>(UnlockedKey::unlock(data.path(), kKeyPassword).value());
  }();
  return key;
}

// Builds a folder-type server whose path does not exist. The open_transport seams in these
// fixtures never read the connection fields.
Server folder_server(std::string server_id, std::string label = "Bureau") {
  Server s;
  s.server_id = std::move(server_id);
  s.label = std::move(label);
  // The server's user is Bob, the owner of the key that bob_key unlocks.
  s.server_user_id = user_id_of(FixtureKey::Bob);
  s.connection_type = "repertoire_local";
  s.connection_path = "/inexistant/partage";
  return s;
}

// Each test gets a fresh data directory, a session unlocked with Bob's key, and seams that route
// every transport and verdict through the Script.
class SyncTest : public ::testing::Test {
 public:
  void SetUp() override {
    app_ = new_app_state(dir_ / "donnees");
    app_->with_session([](SessionState& s) {
      s.content_key_password = velnari_commun::SecretText(kKeyPassword);
      s.unlocked_key = bob_key();
    });
    // Captures this and reads script_ and open_error_ at each call, so replacing script_ or
    // setting open_error_ after SetUp takes effect at the next sync. The opened counter counts
    // every attempt, failed ones included.
    seams_.open_transport = [this](AppState&, const Server&) -> SessionResult<std::unique_ptr<MessageTransport>> {
      ++script_->opened;
      if (open_error_) return std::unexpected(*open_error_);
      return std::unique_ptr<MessageTransport>(std::make_unique<ScriptedTransport>(script_));
    };
    // Every server gets scripted_verdict; the server and the unlocked key are ignored.
    seams_.make_receiver = [](AppState&, const Server&, const UnlockedKey&) -> ReceiveFile { return scripted_verdict; };
  }

  SyncReport sync() { return run_server_sync(*app_, server_, seams_); }
  // Where held and stored files land for this server; list_names on it shows what a sync left
  // behind.
  fs::path incoming() const { return app_->data_dir / "servers" / server_.server_id / "incoming"; }
  std::vector<std::pair<std::string, bool>> acks() const { return script_->acks; }

  // Saves a new outbox index with one sent, distributed entry per transport id, replacing any
  // saved index. Message ids are "m-" plus the transport id. Tracked entries are what make a
  // finished sync query delivery states.
  void track(std::vector<std::string> transport_ids) {
    OutboxIndex index;
    for (auto& id : transport_ids) {
      OutboxEntry entry;
      entry.local_id = new_local_id();
      entry.status = OutboxStatus::Sent;
      entry.message_id = "m-" + id;
      entry.transport_id = id;
      entry.delivery = DeliveryState::Distributed;
      index.entries.push_back(entry);
    }
    // An ASSERT inside this void helper returns only from the helper on failure, not from the
    // calling test.
    ASSERT_TRUE(save_outbox(app_->data_dir, server_.server_id, index).has_value());
  }

  TempDir dir_;
  std::shared_ptr<AppState> app_;
  Server server_ = folder_server("5f0c2a1e-8b3d-4c6a-9e7f-112233445566");
  // Shared with every ScriptedTransport the seam creates, so recorded calls accumulate across
  // successive syncs within one test.
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::optional<SessionError> open_error_;
  SyncSeams seams_;
};

TEST_F(SyncTest, VerdictTable) {
  script_->waiting = {"stored-1",  "known-1",     "held-m1", "unreadable-1", "malformed-1", "badsig-1",
                      "unknown-1", "untrusted-1", "io-1",    "thread-1",     "damaged-1"};
  // One file per verdict word, in listing order.
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  // All eleven are downloaded, which shows that no verdict in this list ends the sync.
  EXPECT_EQ(report.downloaded, 11u);
  // A damaged document of the sender in the local directory is a local fault:
  // the message stays on the server, unanswered, until the directory is repaired.
  EXPECT_EQ(report.damaged_sender_documents, 1u);
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(report.already_known, 1u);
  EXPECT_EQ(report.pending_confirmations, 1u);
  // The five refusals (unreadable, malformed, badsig, unknown, untrusted) are acknowledged with
  // refuse set. io and thread are the two dropped files, left unanswered, like the held and
  // damaged ones.
  EXPECT_EQ(report.refused_files, 5u);
  EXPECT_EQ(report.dropped_files, 2u);
  EXPECT_EQ(report.transfer_errors, 0u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false},
                                                               {"known-1", false},
                                                               {"unreadable-1", true},
                                                               {"malformed-1", true},
                                                               {"badsig-1", true},
                                                               {"unknown-1", true},
                                                               {"untrusted-1", true}}));
  // Only the held file stays, and the confirmation points at it.
  auto left = list_names(incoming());
  // Stored, refused, dropped and damaged files all leave nothing behind; only the held file stays.
  ASSERT_EQ(left.size(), 1u);
  // Taking the confirmation removes it from the pending list and returns the held message with its
  // listed item.
  auto pending = take_pending_confirmation(*app_, server_.server_id, "m1");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->held.held_file, incoming() / left[0]);
  EXPECT_EQ(id_of(pending->item), "held-m1");
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 1 nouveau(x) message(s), 1 confirmation(s) en attente, 5 fichier(s) refusé(s), "
            "2 fichier(s) non enregistré(s) (erreur locale, laissé(s) sur le serveur), 1 message(s) laissé(s) sur le "
            "serveur : document de l'expéditeur modifié dans le répertoire local");
}

TEST_F(SyncTest, KeyLockedStopsBeforeAnyContact) {
  // Locking first means the sync must notice the missing key before opening anything; opened
  // staying at zero proves it.
  lock_session(*app_);
  script_->waiting = {"stored-1"};
  SyncReport report = sync();
  // Equality with a report that sets only the id, the label and the status shows that every
  // counter stayed at zero.
  EXPECT_EQ(report, (SyncReport{server_.server_id, "Bureau", ConnectionStatus::of(SK::KeyLocked)}));
  EXPECT_EQ(script_->opened, 0);
  EXPECT_EQ(format_sync_report(report), "Bureau : rien de nouveau — arrêt : Clé de chiffrement verrouillée");
}

TEST_F(SyncTest, AKeyFileThatNoLongerMatchesStopsAtKeyLocked) {
  script_->waiting = {"stored-1", "wrongkey-1", "stored-2"};
  // The wrongkey verdict ends the sync at once. stored-2 is never fetched. wrongkey-1 counts as
  // downloaded but is neither acknowledged nor kept, and no delivery query follows.
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, ConnectionStatus::of(SK::KeyLocked));
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(report.downloaded, 2u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}}));
  EXPECT_TRUE(list_names(incoming()).empty());
  EXPECT_TRUE(script_->queries.empty());
}

TEST_F(SyncTest, DigestMismatchesAreDownloadedAgainThreeTimesInAll) {
  const auto mismatch = MessageTransportError::of(TK::Sha256Mismatch);
  script_->waiting = {"stored-1", "stored-2", "stored-3"};
  // stored-1 fails twice and succeeds on its third download. stored-2 fails all three, so three
  // downloads is the limit. It becomes one transfer error, stays unacknowledged, and the sync
  // moves on to stored-3.
  script_->fetch_failures["stored-1"] = {mismatch, mismatch};
  script_->fetch_failures["stored-2"] = {mismatch, mismatch, mismatch};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  // downloaded counts only successful downloads: stored-1 and stored-3.
  EXPECT_EQ(report.downloaded, 2u);
  EXPECT_EQ(report.new_messages, 2u);
  EXPECT_EQ(report.transfer_errors, 1u);
  EXPECT_EQ(script_->fetches, (std::vector<std::string>{"stored-1", "stored-1", "stored-1", "stored-2", "stored-2",
                                                        "stored-2", "stored-3"}));
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}, {"stored-3", false}}));
  EXPECT_EQ(format_sync_report(report), "Bureau : 2 nouveau(x) message(s), 1 erreur(s) de transfert");
}

TEST_F(SyncTest, ADownloadFailureStopsAndLeavesTheRest) {
  // Tracks one sent entry, so a sync that ran to its end would send a delivery query; its absence
  // below shows the sync stopped.
  track({"00112233445566778899aabbccddeeff"});
  script_->waiting = {"stored-1", "stored-2", "stored-3", "stored-4", "stored-5"};
  script_->fetch_failures["stored-3"] = {MessageTransportError::of(TK::Unreachable)};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, ConnectionStatus::of(SK::Unreachable));
  EXPECT_EQ(report.new_messages, 2u);
  // stored-1 to stored-3 were asked for, the third failing; stored-4 and stored-5 never were.
  EXPECT_EQ(script_->fetches.size(), 3u);
  EXPECT_EQ(acks().size(), 2u);
  EXPECT_TRUE(script_->queries.empty());
  EXPECT_EQ(format_sync_report(report), "Bureau : 2 nouveau(x) message(s) — arrêt : Serveur injoignable");
}

TEST_F(SyncTest, EarlyStops) {
  struct Case {
    std::function<void(SyncTest&)> arrange;
    ConnectionStatus status;
  };
  // The cases cover each stage of a sync: opening the transport (three open errors, one of them
  // from the servers document), listing, fetching, acknowledging a refusal, and the delivery
  // query. Each case expects the status the sync stops at.
  const std::vector<Case> cases = {
      {[](SyncTest& t) { t.open_error_ = SessionError::content_key_locked(); }, ConnectionStatus::of(SK::KeyLocked)},
      {[](SyncTest& t) { t.open_error_ = SessionError::transport(MessageTransportError::of(TK::AccessDenied)); },
       ConnectionStatus::of(SK::AccessDenied)},
      {[](SyncTest& t) {
         t.open_error_ = SessionError::transport(
             MessageTransportError::non_conforming_response("identifiant utilisateur invalide"));
       },
       ConnectionStatus::other("réponse du serveur non conforme : identifiant utilisateur invalide")},
      {[](SyncTest& t) {
         t.open_error_ = SessionError::servers(ServersError::invalid_document("type de connexion inconnu : ftp"));
       },
       ConnectionStatus::other(
           format_servers_error(ServersError::invalid_document("type de connexion inconnu : ftp")))},
      {[](SyncTest& t) { t.script_->list_error = MessageTransportError::of(TK::TlsIdentityChanged); },
       ConnectionStatus::of(SK::TlsIdentityChanged)},
      {[](SyncTest& t) {
         t.script_->waiting = {"stored-1"};
         t.script_->fetch_failures["stored-1"] = {MessageTransportError::of(TK::CertificateExpired)};
       },
       ConnectionStatus::of(SK::CertificateExpired)},
      {[](SyncTest& t) {
         t.script_->waiting = {"badsig-1"};
         // The refusal of badsig-1 is acknowledged, so a failed acknowledgement of a refusal ends
         // the sync just as one for a stored message does.
         t.script_->ack_failures["badsig-1"] = MessageTransportError::of(TK::ServerNotReady);
       },
       ConnectionStatus::of(SK::NotReady)},
      {[](SyncTest& t) {
         t.track({"00112233445566778899aabbccddeeff"});
         // Tracking one entry with nothing listed leads the sync straight to the delivery query,
         // and that query is where this error is raised.
         t.script_->query_error = MessageTransportError::of(TK::TooManyRequests);
       },
       ConnectionStatus::other("trop de requêtes : réessayez plus tard")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // SetUp builds a new app state but leaves script_ and open_error_ as they were, so both are
    // reset by hand. The open seam reads them through this, so the new Script is the one used.
    SetUp();
    script_ = std::make_shared<Script>();
    open_error_.reset();
    cases[i].arrange(*this);
    EXPECT_EQ(sync().stopped_at, cases[i].status) << "cas " << i;
  }
}

TEST_F(SyncTest, AFailedAcknowledgementKeepsWhatWasStored) {
  script_->waiting = {"stored-1", "stored-2"};
  // The failure comes after stored-1's verdict: it still counts as new and its file is gone from
  // incoming, but stored-2 is never fetched.
  script_->ack_failures["stored-1"] = MessageTransportError::of(TK::Unreachable);
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, ConnectionStatus::of(SK::Unreachable));
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_TRUE(list_names(incoming()).empty());
  EXPECT_EQ(script_->fetches, std::vector<std::string>{"stored-1"});
}

TEST_F(SyncTest, IncomingFolderThatCannotBeMade) {
  // A regular file at the server's directory path makes servers/<id>/incoming impossible to
  // create. The sync stops with Other and a non-empty reason before any fetch.
  fs::create_directories(app_->data_dir / "servers");
  velnari_test_support::write_file(app_->data_dir / "servers" / server_.server_id, std::string_view("fichier"));
  script_->waiting = {"stored-1"};
  SyncReport report = sync();
  ASSERT_TRUE(report.stopped_at.has_value());
  EXPECT_EQ(report.stopped_at->kind, SK::Other);
  EXPECT_FALSE(report.stopped_at->text.empty());
  EXPECT_TRUE(script_->fetches.empty());
}

TEST_F(SyncTest, DeliveryStates) {
  const std::string a = "00112233445566778899aabbccddeeff";
  const std::string b = "ffeeddccbbaa99887766554433221100";
  // Nothing tracked: no query at all.
  EXPECT_EQ(sync().stopped_at, std::nullopt);
  EXPECT_TRUE(script_->queries.empty());

  track({a, b});
  // a is reported with 1 and becomes Received; b is reported with 0 and keeps its state, so
  // exactly one status counts as updated.
  script_->deliveries = std::vector<ReportedDelivery>{{a, 1}, {b, 0}};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  // The query carries the tracked transport ids in outbox order.
  EXPECT_EQ(script_->queries.back(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(report.updated_statuses, 1u);
  EXPECT_EQ(format_sync_report(report), "Bureau : 1 statut(s) mis à jour");
  EXPECT_EQ(delivery_by_message_id(app_->data_dir, server_.server_id).at("m-" + a), DeliveryState::Received);

  // A transport that tracks nothing ends the synchronisation there.
  script_->deliveries.reset();
  // No entry changes when the transport reports it tracks nothing, and the sync does not stop.
  EXPECT_EQ(sync().updated_statuses, 0u);

  // A corrupt outbox index ends the sync with Other rather than being read as an empty outbox.
  velnari_test_support::write_file(outbox_dir(app_->data_dir, server_.server_id).value() / "index.json",
                                   std::string_view("{pas du JSON"));
  auto unreadable = sync();
  ASSERT_TRUE(unreadable.stopped_at.has_value());
  EXPECT_EQ(unreadable.stopped_at->kind, SK::Other);
}

TEST_F(SyncTest, AHeldMessageIsDownloadedOnceWhileItIsHeld) {
  script_->waiting = {"held-m1", "stored-1"};
  // The held file stays in incoming and held-m1 is not acknowledged.
  EXPECT_EQ(sync().pending_confirmations, 1u);
  const auto first = list_names(incoming());
  ASSERT_EQ(first.size(), 1u);
  // Still listed, unanswered: the session knows it and downloads it no more.
  script_->waiting = {"held-m1", "stored-2"};
  // held-m1 is listed again but neither fetched nor counted as pending a second time; only
  // stored-2 is downloaded.
  SyncReport again = sync();
  EXPECT_EQ(again.downloaded, 1u);
  EXPECT_EQ(again.pending_confirmations, 0u);
  EXPECT_EQ(format_sync_report(again), "Bureau : 1 nouveau(x) message(s)");
  EXPECT_EQ(script_->fetches, (std::vector<std::string>{"held-m1", "stored-1", "stored-2"}));
  EXPECT_EQ(list_names(incoming()), first);
  ASSERT_EQ(list_pending_confirmations(*app_, server_.server_id).size(), 1u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}, {"stored-2", false}}));

  // Taken out of the list (an accept whose storing failed), it is downloaded and held again.
  auto taken = take_pending_confirmation(*app_, server_.server_id, "m1");
  ASSERT_TRUE(taken.has_value());
  // The confirmation still points at the file kept since the first sync.
  EXPECT_EQ(taken->held.held_file, incoming() / first[0]);
  script_->waiting = {"held-m1"};
  // With no pending confirmation left, held-m1 is downloaded and held again, making a fourth
  // fetch.
  EXPECT_EQ(sync().pending_confirmations, 1u);
  EXPECT_EQ(script_->fetches.back(), "held-m1");
  EXPECT_EQ(script_->fetches.size(), 4u);
}

TEST_F(SyncTest, HeldSendersAreBoundedAndTheRestWaitsOnTheServer) {
  // Lists kMaxPendingConfirmations + 1 held items, held-m0 to held-m<k>, followed by one stored
  // file. The expected text shows twenty pending, so the last held item is the one over the limit.
  for (std::size_t i = 0; i <= kMaxPendingConfirmations; ++i) script_->waiting.push_back("held-m" + std::to_string(i));
  script_->waiting.push_back("stored-1");
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.pending_confirmations, kMaxPendingConfirmations);
  // The item over the limit does not stop the sync: stored-1 behind it is still received, and its
  // file is not kept in incoming.
  EXPECT_EQ(report.held_over_limit, 1u);
  EXPECT_EQ(report.new_messages, 1u);
  EXPECT_EQ(list_names(incoming()).size(), kMaxPendingConfirmations);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}}));
  const std::string last = "held-m" + std::to_string(kMaxPendingConfirmations);
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 1 nouveau(x) message(s), 20 confirmation(s) en attente, 1 message(s) d'expéditeur(s) à "
            "confirmer laissé(s) sur le serveur : trop d'expéditeurs en attente");

  // While the list is full, the one left is not downloaded again, and still reported.
  const std::size_t fetched = script_->fetches.size();
  // pop_back drops stored-1, leaving only the held items listed.
  script_->waiting.pop_back();
  SyncReport full = sync();
  // Nothing is fetched. The twenty are already pending, and the one over the limit is set aside
  // while the list is full.
  EXPECT_EQ(script_->fetches.size(), fetched);
  EXPECT_EQ(full.held_over_limit, 1u);
  EXPECT_EQ(full.pending_confirmations, 0u);

  // Once the user has answered one, it is downloaded and held.
  ASSERT_TRUE(take_pending_confirmation(*app_, server_.server_id, "m0").has_value());
  // Removes held-m0 from the listing, as the server would once the message has been answered.
  script_->waiting.erase(script_->waiting.begin());
  SyncReport room = sync();
  EXPECT_EQ(room.pending_confirmations, 1u);
  EXPECT_EQ(room.held_over_limit, 0u);
  // Only the item left over is fetched, filling the list back to its limit.
  EXPECT_EQ(script_->fetches.size(), fetched + 1);
  EXPECT_EQ(script_->fetches.back(), last);
  EXPECT_EQ(list_pending_confirmations(*app_, server_.server_id).size(), kMaxPendingConfirmations);
  // No held item is ever acknowledged, neither the pending ones nor the one over the limit.
  EXPECT_TRUE(std::ranges::none_of(acks(), [](const auto& ack) { return ack.first.starts_with("held-"); }));
}

TEST_F(SyncTest, AMessageTooLargeStaysOnTheServerAndIsNotDownloadedAgain) {
  script_->waiting = {"stored-1", "stored-2", "stored-3"};
  // Only one failure is queued, so any later fetch of stored-2 would succeed; the unchanged fetch
  // list below shows it is set aside, not retried.
  script_->fetch_failures["stored-2"] = {MessageTransportError::of(TK::MessageTooLarge)};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.new_messages, 2u);
  EXPECT_EQ(report.oversized_files, 1u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}, {"stored-3", false}}));
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 2 nouveau(x) message(s), 1 message(s) trop gros laissé(s) sur le serveur");
  script_->waiting = {"stored-2"};
  SyncReport again = sync();
  EXPECT_EQ(again.oversized_files, 1u);
  // The second sync fetched nothing, yet it still reports stored-2 as too large.
  EXPECT_EQ(script_->fetches, (std::vector<std::string>{"stored-1", "stored-2", "stored-3"}));
  // Gone from the server, it is forgotten: the same identifier listed later is a new message.
  script_->waiting = {};
  sync();
  script_->waiting = {"stored-2"};
  // An empty listing clears the set-aside entry. The failure queue for stored-2 is empty now, so
  // this download succeeds.
  EXPECT_EQ(sync().new_messages, 1u);
}

// A shared folder's file that cannot be read, or that another program took
// since the listing, ends nothing: the rest are received. The unreadable one
// is not tried again until the lock, and named at every synchronisation.
TEST_F(SyncTest, AFileThatCannotBeReadOrIsGoneStopsNothing) {
  script_->waiting = {"stored-1", "stored-2", "stored-3", "stored-4"};
  script_->fetch_failures["stored-2"] = {MessageTransportError{TK::Unreadable, "Permission non accordée"}};
  // FileNotFound does not end the sync. It is not counted as unreadable and does not appear in the
  // report text.
  script_->fetch_failures["stored-3"] = {MessageTransportError::of(TK::FileNotFound)};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.new_messages, 2u);
  EXPECT_EQ(report.unreadable_files, 1u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-1", false}, {"stored-4", false}}));
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 2 nouveau(x) message(s), 1 fichier(s) illisible(s) laissé(s) dans le dossier partagé");
  script_->waiting = {"stored-2"};
  EXPECT_EQ(sync().unreadable_files, 1u);
  // The second sync does not fetch stored-2 again, but still counts it as unreadable.
  EXPECT_EQ(script_->fetches, (std::vector<std::string>{"stored-1", "stored-2", "stored-3", "stored-4"}));
}

// A shared folder's file that could not be opened this time (another
// program's lease on it, say) ends nothing and is not set aside: the next
// synchronisation tries it again.
TEST_F(SyncTest, AFileNotReadThisTimeIsTriedAgainAtTheNext) {
  script_->waiting = {"stored-1", "stored-2", "stored-3"};
  // NotReadNow, unlike Unreadable, leaves the file free to be tried again at the next sync.
  script_->fetch_failures["stored-1"] = {MessageTransportError{TK::NotReadNow, "Resource temporarily unavailable"}};
  SyncReport report = sync();
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.new_messages, 2u);
  EXPECT_EQ(report.unread_files, 1u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::string, bool>>{{"stored-2", false}, {"stored-3", false}}));
  script_->waiting = {"stored-1"};
  SyncReport next = sync();
  EXPECT_EQ(next.new_messages, 1u);
  EXPECT_EQ(next.unread_files, 0u);
  // Two fetches: the failed one and the retry, which succeeds because the single queued failure
  // was consumed.
  EXPECT_EQ(std::ranges::count(script_->fetches, "stored-1"), 2);
}

// A refusal holds for the directory it was decided on: once the directory
// changes, the refused files are read again; those set aside as too large
// or unreadable stay aside, and a refusal decided while the change was made
// is not set aside.
TEST_F(SyncTest, AChangeOfTheDirectoryForgetsTheRefusalsOnly) {
  // One file of each kind: refused, too large, unreadable.
  script_->waiting = {"unknown-1", "stored-big", "stored-unreadable"};
  script_->fetch_failures["stored-big"] = {MessageTransportError::of(TK::MessageTooLarge)};
  script_->fetch_failures["stored-unreadable"] = {MessageTransportError{TK::Unreadable, "Permission non accordée"}};
  SyncReport first = sync();
  EXPECT_EQ(first.refused_files, 1u);
  EXPECT_EQ(first.oversized_files, 1u);
  EXPECT_EQ(first.unreadable_files, 1u);
  // All three are set aside, so the second sync downloads nothing.
  EXPECT_EQ(sync().downloaded, 0u);

  // Forgets only the refusals: unknown-1 is fetched and refused again, while the too-large and
  // unreadable files stay aside and are still reported.
  forget_refused_files(*app_, server_.server_id);
  SyncReport after = sync();
  EXPECT_EQ(after.refused_files, 1u);
  EXPECT_EQ(after.new_messages, 0u);
  EXPECT_EQ(after.oversized_files, 1u);
  EXPECT_EQ(after.unreadable_files, 1u);
  EXPECT_EQ(std::ranges::count(script_->fetches, "unknown-1"), 2);
  EXPECT_EQ(std::ranges::count(script_->fetches, "stored-big"), 1);
  EXPECT_EQ(std::ranges::count(script_->fetches, "stored-unreadable"), 1);

  // The receiver forgets refusals while judging each file, so the refusal of unknown-2 is decided
  // during a change of the directory.
  seams_.make_receiver = [this](AppState&, const Server&, const UnlockedKey&) -> ReceiveFile {
    return [this](const fs::path& file) {
      forget_refused_files(*app_, server_.server_id);
      return scripted_verdict(file);
    };
  };
  script_->waiting = {"unknown-2"};
  sync();
  // The next sync fetches unknown-2 again and refuses it again, since that refusal was not set
  // aside.
  EXPECT_EQ(sync().refused_files, 1u);
  EXPECT_EQ(std::ranges::count(script_->fetches, "unknown-2"), 2);
}

// A transport that keeps a refused file listed (a shared folder) would have
// it downloaded and decrypted again at every synchronisation: it is set aside
// until the lock, once the refusal went through.
TEST_F(SyncTest, ARefusedFileIsNotDownloadedAgainUntilTheLock) {
  script_->waiting = {"badsig-1", "stored-1"};
  // The refusal's acknowledgement fails, which stops the sync before stored-1.
  script_->ack_failures["badsig-1"] = MessageTransportError::of(TK::Unreachable);
  EXPECT_EQ(sync().stopped_at, ConnectionStatus::of(SK::Unreachable));
  // The refusal did not reach the server: the file is refused again, not passed over.
  script_->ack_failures.clear();
  SyncReport refused = sync();
  EXPECT_EQ(refused.refused_files, 1u);
  EXPECT_EQ(refused.new_messages, 1u);
  // badsig-1 is downloaded and refused again before stored-1, because the earlier refusal never
  // reached the server.
  EXPECT_EQ(script_->fetches, (std::vector<std::string>{"badsig-1", "badsig-1", "stored-1"}));

  // Still listed: not downloaded, and not reported as news again.
  script_->waiting = {"badsig-1", "stored-2"};
  SyncReport again = sync();
  EXPECT_EQ(format_sync_report(again), "Bureau : 1 nouveau(x) message(s)");
  EXPECT_EQ(again.downloaded, 1u);
  EXPECT_EQ(script_->fetches.back(), "stored-2");
  EXPECT_EQ(std::ranges::count(script_->fetches, "badsig-1"), 2);

  // A new session reads it again.
  lock_session(*app_);
  // Restores the session as SetUp does. The new session does not carry the set-aside files of the
  // one that was locked.
  app_->with_session([](SessionState& s) {
    s.content_key_password = velnari_commun::SecretText(kKeyPassword);
    s.unlocked_key = bob_key();
  });
  script_->waiting = {"badsig-1"};
  EXPECT_EQ(format_sync_report(sync()), "Bureau : 1 fichier(s) refusé(s)");
  EXPECT_EQ(std::ranges::count(script_->fetches, "badsig-1"), 3);
}

TEST_F(SyncTest, ASynchronisationStopsPastItsLongestDuration) {
  track({"00112233445566778899aabbccddeeff"});
  // Each download takes a minute.
  const auto start = std::chrono::steady_clock::now();
  // The clock reads start plus one minute per fetch made so far, so time advances only when a
  // download happens.
  seams_.now = [this, start] { return start + std::chrono::minutes(script_->fetches.size()); };
  script_->waiting = {"stored-1", "stored-2", "stored-3", "stored-4", "stored-5"};
  SyncReport report = sync();
  // kMaxSyncDuration in whole minutes. The expected text gives two minutes, so within is 2 and the
  // sync stops before a third fetch.
  const auto within = static_cast<std::size_t>(kMaxSyncDuration / std::chrono::minutes(1));
  EXPECT_EQ(report.stopped_at, ConnectionStatus::other(std::string(kSyncTimeLimitText)));
  EXPECT_EQ(report.new_messages, within);
  EXPECT_EQ(script_->fetches.size(), within);
  EXPECT_EQ(acks().size(), within);
  // A sync stopped by the time limit sends no delivery query.
  EXPECT_TRUE(script_->queries.empty());
  EXPECT_EQ(format_sync_report(report),
            "Bureau : 2 nouveau(x) message(s) — arrêt : Durée maximale atteinte (2 min) : la suite à la prochaine "
            "synchronisation");
  // The next one takes the rest.
  seams_.now = [] { return std::chrono::steady_clock::now(); };
  SyncReport next = sync();
  EXPECT_EQ(next.stopped_at, std::nullopt);
  // All five identifiers are still listed; the sum holds however the session splits them between
  // known and new.
  EXPECT_EQ(next.already_known + next.new_messages, 5u);
  // The single query comes from this sync; the one cut by time sent none.
  EXPECT_EQ(script_->queries.size(), 1u);
}

// ---- Over the real HTTPS transport: the bound over every request ----

namespace wire = reraderavi_protocole::wire;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;

// Alice and Bob, who know each other, on one loopback server.
struct TwoUsers {
  explicit TwoUsers(LoopbackOptions options = {}) : server(options) {
    // Registers both accounts from fixture keys. bob_box keeps the fingerprint returned for Bob's
    // account, used later to pick out his messages.
    server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                       velnari_test_support::fixture_key_pem(FixtureKey::Alice));
    bob_box = server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Bob)),
                                 velnari_test_support::fixture_key_pem(FixtureKey::Bob));
    // Connections are made only once the server is serving, pinned to its certificate; the users
    // sit in optionals so they can be built after that.
    wait_until_serving(server);
    alice.emplace(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
    bob.emplace(FixtureKey::Bob, http_connection(server.base_url(), {server.pin()}));
    // Each user knows the other, so Alice's messages reach Bob as a known sender.
    alice->know(FixtureKey::Bob);
    bob->know(FixtureKey::Alice);
  }

  void send(TestUser& from, FixtureKey to, std::string_view text) {
    // Opens Alice's or Bob's thread with the recipient and sends one message. The ASSERTs return
    // only from this helper, so callers go on even if a send fails.
    auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
    ASSERT_TRUE(thread.has_value()) << error_text(thread);
    auto entry = send_thread_message(from.app(), from.server_id(), *thread, text);
    ASSERT_TRUE(entry.has_value()) << error_text(entry);
    ASSERT_EQ(entry->entry.status, OutboxStatus::Sent);
  }

  SyncReport sync_bob(const SyncSeams& seams) {
    // Holds Bob's operation_lock around the sync, as a running operation would.
    std::lock_guard operation(bob->app().operation_lock);
    return run_server_sync(bob->app(), bob->server(), seams);
  }

  LoopbackServer server;
  velnari_test_support::Fingerprint bob_box{};
  std::optional<TestUser> alice;
  std::optional<TestUser> bob;
};

// Bob's synchronisation reads a clock on which each request the server
// receives takes `step`, and which jumps by `after_listing` once the listing
// is made; the real time passes on it too, so that a request cut to the time
// left really ends then.
SyncSeams clock_of(const LoopbackServer& server, std::chrono::seconds step, std::chrono::seconds after_listing) {
  SyncSeams seams = default_sync_seams();
  // Baselines are taken when the seams are built, so requests made by earlier sends are not
  // counted.
  const std::size_t requests_before = server.requests().size();
  const std::size_t listings_before = server.count(Endpoint::List);
  // Captures the server by reference, so the LoopbackServer must outlive every use of these seams.
  // For example, with a 20 s step and four requests since the baseline, the clock reads real time
  // plus 80 s.
  seams.now = [&server, step, after_listing, requests_before, listings_before] {
    const auto requests = static_cast<int>(server.requests().size() - requests_before);
    const bool listed = server.count(Endpoint::List) > listings_before;
    return std::chrono::steady_clock::now() + step * requests + (listed ? after_listing : std::chrono::seconds(0));
  };
  return seams;
}

// What a synchronisation asked of the server, and what it stored.
struct Counts {
  // Each field is a difference in the server's counters across the cut sync, except new_messages,
  // which comes from the report.
  std::size_t downloads, logins, status_batches, acknowledgements;
  std::uint32_t new_messages;
  bool operator==(const Counts&) const = default;
};
// gtest calls this PrintTo overload to print Counts in failure messages instead of raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << c.downloads << " téléchargement(s), " << c.logins << " connexion(s), " << c.status_batches
      << " lot(s) d'états, " << c.acknowledgements << " accusé(s), " << c.new_messages << " nouveau(x)";
}

TEST(SyncBound, EveryRequestEndsByTheDeadline) {
  struct Case {
    const char* name;
    std::uint32_t status_batch_max;
    int from_alice;  // messages waiting for Bob
    int from_bob;    // Bob's sends, whose delivery he follows
    std::chrono::seconds step;
    std::chrono::seconds after_listing;
    void (*script)(LoopbackServer&);
    Counts counts;  // in the synchronisation cut by the bound
  };
  using std::chrono::seconds;
  constexpr int kAlways = LoopbackServer::kAlways;
  const Case cases[] = {
      // Information, login (two requests), listing: 80 s; two downloads reach 120 s, the third is not begun.
      {"digest that never matches", 100, 1, 0, seconds(20), seconds(0),
       [](LoopbackServer& s) { s.wrong_digest(kAlways); }, Counts{2, 1, 0, 0, 0}},
      // The second download is refused for its token at 120 s: no new login past the bound.
      {"token refused at each download", 100, 1, 0, seconds(20), seconds(0),
       [](LoopbackServer& s) {
         s.wrong_digest(kAlways);
         s.forget_tokens_after(Endpoint::Download, kAlways);
       },
       Counts{2, 1, 0, 0, 0}},
      // Bob's token is known from his sends: information and listing take 40 s, four batches of one the rest.
      {"batches of one, slowly answered", 1, 0, 6, seconds(20), seconds(0), [](LoopbackServer&) {},
       Counts{0, 0, 4, 0, 0}},
      // The download ends at 120 s: the message is stored, its acknowledgement waits for the next time.
      {"acknowledgement past the bound", 100, 1, 0, seconds(24), seconds(0), [](LoopbackServer&) {},
       Counts{1, 1, 0, 0, 1}},
      // Two seconds are left after the listing: the download's two minutes are cut to them.
      {"time-out cut to the time left", 100, 1, 0, seconds(0), seconds(118),
       [](LoopbackServer& s) { s.delay(Endpoint::Download, std::chrono::minutes(1)); }, Counts{1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    LoopbackOptions options;
    options.status_batch_max = c.status_batch_max;
    TwoUsers users(options);
    for (int i = 0; i < c.from_alice; ++i) users.send(*users.alice, FixtureKey::Bob, "Bonjour " + std::to_string(i));
    for (int i = 0; i < c.from_bob; ++i) users.send(*users.bob, FixtureKey::Alice, "Salut " + std::to_string(i));
    LoopbackServer& server = users.server;
    c.script(server);
    // Snapshot taken after both users' sends, which made requests of their own. new_messages has
    // no server counter, so it starts at zero.
    const Counts before{server.count(Endpoint::Download), server.count(Endpoint::Challenge),
                        server.count(Endpoint::Status), server.count(Endpoint::Ack), 0};

    SyncReport cut = users.sync_bob(clock_of(server, c.step, c.after_listing));
    EXPECT_EQ(cut.stopped_at, ConnectionStatus::other(std::string(kSyncTimeLimitText))) << c.name;
    EXPECT_TRUE(format_sync_report(cut).ends_with(" — arrêt : " + std::string(kSyncTimeLimitText))) << c.name;
    // Stopping on time is not a transfer error, even when the digest never matches.
    EXPECT_EQ(cut.transfer_errors, 0u) << c.name;
    const Counts made{server.count(Endpoint::Download) - before.downloads,
                      server.count(Endpoint::Challenge) - before.logins,
                      server.count(Endpoint::Status) - before.status_batches,
                      server.count(Endpoint::Ack) - before.acknowledgements, cut.new_messages};
    EXPECT_EQ(made, c.counts) << c.name;

    // The next synchronisation, with time to spare, takes what was left.
    server.clear_script();
    SyncReport next = users.sync_bob(default_sync_seams());
    EXPECT_EQ(next.stopped_at, std::nullopt) << c.name;
    EXPECT_EQ(next.new_messages + next.already_known, static_cast<std::uint32_t>(c.from_alice)) << c.name;
    // Every message to Bob's box is acknowledged by the end, including one whose acknowledgement
    // the cut sync left undone.
    for (const auto& message : server.messages()) {
      if (message.recipient == users.bob_box) {
        EXPECT_TRUE(message.acknowledged) << c.name;
      }
    }
  }
}

// A server's 100 000 header lines on a 1 kB message: that download fails, the
// message is not set aside as too large and comes at the next synchronisation.
TEST(SyncOverHttps, AnOversizedHeaderBlockIsAFailureOfThatDownload) {
  TwoUsers users;
  users.send(*users.alice, FixtureKey::Bob, "Bonjour");
  velnari_test_support::HeaderPairs lines;
  // One hundred thousand short header lines are added to every download response.
  for (int i = 0; i < 100000; ++i) lines.emplace_back("x-ligne-" + std::to_string(i), "v");
  users.server.extra_headers(Endpoint::Download, std::move(lines));

  SyncReport flooded = users.sync_bob(default_sync_seams());
  EXPECT_EQ(flooded.stopped_at, ConnectionStatus::other("réponse du serveur non conforme : en-têtes trop longs"));
  // The failure is not treated as a message too large, so nothing is set aside and the next sync
  // downloads the message.
  EXPECT_EQ(flooded.oversized_files, 0u);
  EXPECT_EQ(flooded.downloaded, 0u);
  EXPECT_EQ(format_sync_report(flooded),
            "Bureau : rien de nouveau — arrêt : réponse du serveur non conforme : en-têtes trop longs");

  SyncReport next = users.sync_bob(default_sync_seams());
  EXPECT_EQ(next.stopped_at, std::nullopt);
  EXPECT_EQ(next.new_messages, 1u);
  EXPECT_EQ(next.oversized_files, 0u);
  // The only message on the server, Alice's, is acknowledged by the second sync.
  EXPECT_TRUE(users.server.messages().front().acknowledged);
}

TEST(SyncReportText, Lines) {
  // downloaded is fixed at 9 in every report, and none of the expected texts mention it.
  auto report = [](std::uint32_t n, std::uint32_t known, std::uint32_t pending, std::uint32_t refused,
                   std::uint32_t transfer, std::uint32_t statuses, std::optional<ConnectionStatus> stop) {
    SyncReport r;
    r.label = "Bureau";
    r.new_messages = n;
    r.already_known = known;
    r.pending_confirmations = pending;
    r.refused_files = refused;
    r.transfer_errors = transfer;
    r.updated_statuses = statuses;
    r.downloaded = 9;
    r.stopped_at = std::move(stop);
    return r;
  };
  EXPECT_EQ(format_sync_report(report(0, 0, 0, 0, 0, 0, {})), "Bureau : rien de nouveau");
  // Already-known messages alone still read as nothing new.
  EXPECT_EQ(format_sync_report(report(0, 3, 0, 0, 0, 0, {})), "Bureau : rien de nouveau");
  EXPECT_EQ(format_sync_report(report(2, 0, 0, 0, 0, 0, ConnectionStatus::of(SK::Unreachable))),
            "Bureau : 2 nouveau(x) message(s) — arrêt : Serveur injoignable");
  // The parts appear in a fixed order joined by commas, with the stop after an em dash.
  EXPECT_EQ(format_sync_report(report(1, 0, 2, 3, 4, 5, ConnectionStatus::other("erreur système : Disk full"))),
            "Bureau : 1 nouveau(x) message(s), 2 confirmation(s) en attente, 3 fichier(s) refusé(s), 4 erreur(s) de "
            "transfert, 5 statut(s) mis à jour — arrêt : erreur système : Disk full");
  // What was not kept for a local reason is never reported as nothing new.
  SyncReport local = report(0, 0, 0, 0, 0, 0, {});
  local.dropped_files = 4;
  EXPECT_EQ(format_sync_report(local),
            "Bureau : 4 fichier(s) non enregistré(s) (erreur locale, laissé(s) sur le serveur)");
  local.dropped_files = 0;
  local.damaged_sender_documents = 2;
  EXPECT_EQ(format_sync_report(local), "Bureau : 2 message(s) laissé(s) sur le serveur : document de l'expéditeur "
                                       "modifié dans le répertoire local");
  local.damaged_sender_documents = 0;
  local.oversized_files = 1;
  local.held_over_limit = 2;
  EXPECT_EQ(format_sync_report(local), "Bureau : 1 message(s) trop gros laissé(s) sur le serveur, 2 message(s) "
                                       "d'expéditeur(s) à confirmer laissé(s) sur le serveur : trop d'expéditeurs "
                                       "en attente");
  local.oversized_files = 0;
  local.held_over_limit = 0;
  local.special_entries = 3;
  EXPECT_EQ(format_sync_report(local), "Bureau : 3 entrée(s) ignorée(s) dans le dossier partagé : lien, tube, "
                                       "périphérique, socket ou dossier");
  local.special_entries = 0;
  // Files passed over this time: the first ones named, as the folder spells them.
  local.unread_files = 1;
  local.unread_file_names = {"0000.enc"};
  // A single unread file is named in guillemets after the count.
  EXPECT_EQ(format_sync_report(local),
            "Bureau : 1 fichier(s) du dossier partagé à relire à la prochaine synchronisation (« 0000.enc »)");
  local.unread_files = 5;
  local.unread_file_names = {"a.enc", "b.enc", "c.enc"};
  // Only the first three names are spelled out, followed by the number of others (5 − 3 = 2). The
  // cut count is printed with a no-break space as thousands separator.
  local.examination_cut_after = 10000;
  EXPECT_EQ(
      format_sync_report(local),
      "Bureau : 5 fichier(s) du dossier partagé à relire à la prochaine synchronisation (« a.enc », « b.enc », "
      "« c.enc » et 2 autre(s)), dossier partagé trop rempli : seules ses 10\u00a0000 premières entrées examinées");
  std::vector<SyncReport> reports = {report(0, 0, 0, 0, 0, 0, {}), report(1, 0, 0, 0, 0, 0, {})};
  // One line per report, in the reports' order.
  EXPECT_EQ(connection_status_labels(reports),
            (std::vector<std::string>{"Bureau : rien de nouveau", "Bureau : 1 nouveau(x) message(s)"}));
}

// Three servers in servers.enc; the opener decides per server.
class SummarizeTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // The application password is defined first because save_servers encrypts the server list with
    // it.
    ASSERT_TRUE(define_app_password(*app_, kAppPassword, kAppPassword).has_value());
    ServersFile file;
    file.servers = {folder_server("11111111-1111-4111-8111-111111111111", "Un"),
                    folder_server("22222222-2222-4222-8222-222222222222", "Deux"),
                    folder_server("33333333-3333-4333-8333-333333333333", "Trois")};
    ASSERT_TRUE(save_servers(app_->data_dir, kAppPassword, file).has_value());
    servers_ = file;
    // All three servers share one Script, so each lists stored-1 and each reports one new message.
    script_->waiting = {"stored-1"};
  }
  ServersFile servers_;
};

TEST_F(SummarizeTest, EveryServerInListOrderEvenAfterAnUnreachableOne) {
  // Only Deux fails to open; the other two get scripted transports.
  seams_.open_transport = [this](AppState&, const Server& server) -> SessionResult<std::unique_ptr<MessageTransport>> {
    if (server.label == "Deux")
      return std::unexpected(SessionError::transport(MessageTransportError::of(TK::Unreachable)));
    return std::unique_ptr<MessageTransport>(std::make_unique<ScriptedTransport>(script_));
  };
  auto reports = summarize_servers(*app_, seams_);
  ASSERT_TRUE(reports.has_value()) << error_text(reports);
  // Deux's failure ends only its own line; Trois is still synchronised after it, in list order.
  EXPECT_EQ(
      connection_status_labels(*reports),
      (std::vector<std::string>{"Un : 1 nouveau(x) message(s)", "Deux : rien de nouveau — arrêt : Serveur injoignable",
                                "Trois : 1 nouveau(x) message(s)"}));
}

TEST_F(SummarizeTest, AServerRemovedMeanwhileIsSkipped) {
  seams_.open_transport = [this](AppState& app,
                                 const Server& server) -> SessionResult<std::unique_ptr<MessageTransport>> {
    // While opening Un, saves the list without Trois, as if the server were removed mid-summary.
    if (server.label == "Un") {
      ServersFile fewer = servers_;
      fewer.servers.pop_back();
      EXPECT_TRUE(save_servers(app.data_dir, kAppPassword, fewer).has_value());
    }
    return std::unique_ptr<MessageTransport>(std::make_unique<ScriptedTransport>(script_));
  };
  auto reports = summarize_servers(*app_, seams_);
  ASSERT_TRUE(reports.has_value()) << error_text(reports);
  // Trois gets no report and no directory, which shows the summary sees the saved list before
  // reaching it.
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[1].label, "Deux");
  EXPECT_FALSE(fs::exists(app_->data_dir / "servers" / "33333333-3333-4333-8333-333333333333"));
}

TEST_F(SummarizeTest, LockedAfterTheListIsReadReportsTheLockedKey) {
  // Filled by the summary thread and read only after join.
  std::optional<SessionResult<std::vector<SyncReport>>> reports;
  std::thread summary;
  {
    // Held as a running operation would hold it: the summary reads the list,
    // then waits here while the session is emptied, as a lock does.
    std::unique_lock operation(app_->operation_lock);
    summary = std::thread([&] { reports = summarize_servers(*app_, seams_); });
    while (!app_->with_session([](SessionState& s) { return s.server_list != nullptr; })) std::this_thread::yield();
    app_->with_session([](SessionState& s) { s = SessionState{}; });
  }
  summary.join();
  ASSERT_TRUE(reports.has_value());
  ASSERT_TRUE(reports->has_value()) << error_text(*reports);
  // The list was already read, so each server still gets a line, each stopped on the locked key.
  EXPECT_EQ(connection_status_labels(**reports),
            (std::vector<std::string>{"Un : rien de nouveau — arrêt : Clé de chiffrement verrouillée",
                                      "Deux : rien de nouveau — arrêt : Clé de chiffrement verrouillée",
                                      "Trois : rien de nouveau — arrêt : Clé de chiffrement verrouillée"}));
}

TEST_F(SummarizeTest, LockedApplication) {
  // With the application locked, both entry points fail with AppLockLocked instead of giving
  // per-server statuses.
  lock_session(*app_);
  auto reports = summarize_servers(*app_, seams_);
  ASSERT_FALSE(reports.has_value());
  EXPECT_EQ(reports.error().kind, SessionError::Kind::AppLockLocked);
  auto one = sync_server(*app_, "11111111-1111-4111-8111-111111111111");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind, SessionError::Kind::AppLockLocked);
}

}  // namespace
}  // namespace reraderavi
