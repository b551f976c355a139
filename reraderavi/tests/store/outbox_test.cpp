/*
 * Exercises the outbox: queuing a message, sealing it to a file, recording its entry in
 * index.json, depositing it through a transport, retrying it, and folding server delivery reports
 * back into the index. ScriptedTransport stands in for the server: it records each deposit and
 * replies from a queue of answers. The OutboxTest fixture gives Alice a conversation with Bob and
 * one OutboxIndexLock that every call in a test shares. The tests pin down the order the code must
 * keep: the entry is recorded before the sealed file is written, and the attempt is marked before
 * the server sees the file. They also require that concurrent writers of the index lose none of
 * each other's entries.
 */
#include "reraderavi/store/outbox/outbox.hpp"

#include "conversation_fixture.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/conversations/message.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

namespace reraderavi {
namespace {

using test::FixtureKey;
using test::kServerId;
using test::Party;
namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using TKind = MessageTransportError::Kind;

// A transport that records every deposit and answers from a script.
class ScriptedTransport : public MessageTransport {
 public:
  // One recorded submit call: a copy of the deposited bytes and the recipient fingerprint, so
  // tests can compare what reached the server with the sealed file on disk.
  struct Deposit {
    std::vector<std::uint8_t> bytes;
    rsa_core::Fingerprint recipient;
  };
  // Kept in call order; tests read indices 0 and 1 to compare a first deposit with its retry.
  std::vector<Deposit> deposits;
  // Consumed front first, one answer per submit. When the queue is empty, submit succeeds with no
  // transport id, which the tests treat as a shared-folder deposit (delivery stays NotTracked).
  std::deque<TransportResult<std::optional<std::string>>> answers;
  // Runs before the deposit is recorded, so a hook sees the index exactly as it stood when the
  // server was reached; tests also use it to request a stop mid-request.
  std::function<void()> on_submit;
  // Reported by addresses_by_fingerprint; the unreadable-recipient test flips it to show that a
  // missing fingerprint blocks only a transport that addresses by fingerprint.
  bool by_fingerprint = true;

  bool addresses_by_fingerprint() const override { return by_fingerprint; }

  // Order matters here: hook, then record, then answer. A hook therefore never sees its own
  // deposit in the deposits list.
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                             const rsa_core::Fingerprint& recipient) override {
    if (on_submit) on_submit();
    deposits.push_back({{file_bytes.begin(), file_bytes.end()}, recipient});
    if (answers.empty()) return std::optional<std::string>{};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // The receiving side is stubbed: nothing waits, every fetch fails with FileNotFound,
  // acknowledgement succeeds and a status query returns no report, since only sending is tested.
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override { return {}; }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage&) override {
    return std::unexpected(MessageTransportError::of(TKind::FileNotFound));
  }
  TransportResult<void> acknowledge_message(const WaitingMessage&, bool) override { return {}; }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string>) override {
    return std::optional<std::vector<ReportedDelivery>>{};
  }
};

// A changed inode shows index.json was replaced by a new file rather than left alone. If stat
// fails, the test failure is recorded and the zeroed struct yields inode 0.
std::uint64_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Pairs each transport error with its expected French text; io and non_conforming_response append
// their detail after a fixed lead-in.
TEST(TransportErrorTexts, OneTextPerVariant) {
  const std::pair<MessageTransportError, std::string> cases[] = {
      {MessageTransportError::io("No such file or directory"), "erreur système : No such file or directory"},
      {MessageTransportError::of(TKind::Unreachable), "serveur injoignable"},
      {MessageTransportError::of(TKind::TlsIdentityChanged),
       "identité TLS modifiée : l'identité TLS du serveur ne correspond plus à celle attendue"},
      {MessageTransportError::of(TKind::ServerNotReady), "serveur non prêt (horloge non synchronisée)"},
      {MessageTransportError::of(TKind::CertificateExpired), "certificat expiré : contactez l'administrateur"},
      {MessageTransportError::of(TKind::AccessDenied), "accès refusé par le serveur"},
      {MessageTransportError::of(TKind::RecipientUnknown), "destinataire inconnu du serveur"},
      {MessageTransportError::of(TKind::MessageTooLarge), "message trop gros pour ce serveur"},
      {MessageTransportError::of(TKind::RecipientMailboxFull), "boîte du destinataire pleine : réessayez plus tard"},
      {MessageTransportError::of(TKind::TooManyRequests), "trop de requêtes : réessayez plus tard"},
      {MessageTransportError::of(TKind::Sha256Mismatch),
       "SHA-256 reçu différent du SHA-256 annoncé (erreur de transfert)"},
      {MessageTransportError::of(TKind::FileNotFound), "fichier introuvable sur le serveur"},
      {MessageTransportError::non_conforming_response("transport_id"),
       "réponse du serveur non conforme : transport_id"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt_transport_error(error), text);
}

// A wrapped MessageError gets the "reraderavi : " lead-in, while io and serialization errors get
// their own lead-ins before the inner text.
TEST(OutboxErrorTexts, LeadInsAndInnerTexts) {
  EXPECT_EQ(format_outbox_error(OutboxError::from_message(MessageError::of(MessageError::Kind::EmptyMessage))),
            "reraderavi : message vide");
  EXPECT_EQ(format_outbox_error(OutboxError::entry_not_found()), "entrée introuvable dans la file d'attente");
  EXPECT_EQ(format_outbox_error(OutboxError::io("Is a directory")), "erreur système : Is a directory");
  EXPECT_EQ(format_outbox_error(OutboxError::serialization("JSON invalide")),
            "erreur de sérialisation : JSON invalide");
}

// The empty index is pinned byte for byte (two-space indent, no trailing newline). The full entry
// fixes the key order and shows an absent transport_id written as null.
TEST(OutboxIndexJson, WritesEveryKeyInOrder) {
  EXPECT_EQ(write_outbox_index(OutboxIndex{}).value(), "{\n  \"entries\": []\n}");
  // Aggregate order is local_id, thread_id, status, created_at, last_attempt_at, last_error,
  // message_id, recipient_fingerprint_hex, transport_id, delivery; a negative created_at (-4) is
  // accepted.
  OutboxEntry e{"l1", "t1",         OutboxStatus::Failed,        -4, 17, "boîte pleine", "m1",
                "ab", std::nullopt, DeliveryState::Undeliverable};
  EXPECT_EQ(write_outbox_index(OutboxIndex{{e}}).value(),
            "{\n  \"entries\": [\n    {\n      \"local_id\": \"l1\",\n      \"thread_id\": \"t1\",\n"
            "      \"status\": \"Failed\",\n      \"created_at\": -4,\n      \"last_attempt_at\": 17,\n"
            "      \"last_error\": \"boîte pleine\",\n      \"message_id\": \"m1\",\n"
            "      \"recipient_fingerprint_hex\": \"ab\",\n      \"transport_id\": null,\n"
            "      \"delivery\": \"Undeliverable\"\n    }\n  ]\n}");
  // Flipping which optionals are present lets the round trip cover both forms. Two identical
  // entries must both survive the read, so duplicate local_ids are not merged.
  e.last_attempt_at.reset();
  e.last_error.reset();
  e.transport_id = "t";
  EXPECT_EQ(read_outbox_index(write_outbox_index(OutboxIndex{{e, e}}).value()).value(), (OutboxIndex{{e, e}}));
}

TEST(OutboxIndexJson, ReadingRules) {
  // Wraps one entry object in the smallest valid document.
  auto with = [](const std::string& entry) { return read_outbox_index("{\"entries\":[" + entry + "]}"); };
  // Only local_id, thread_id, status and created_at are required. Unknown keys, even with nested
  // objects, are skipped. A missing message_id or fingerprint reads as "", and a missing delivery
  // reads as NotTracked.
  auto minimal = with(R"({"local_id":"l","thread_id":"t","status":"Pending","created_at":3,"autre":{"x":1}})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->entries[0], (OutboxEntry{"l", "t", OutboxStatus::Pending, 3, std::nullopt, std::nullopt, "", "",
                                              std::nullopt, DeliveryState::NotTracked}));
  EXPECT_TRUE(read_outbox_index(R"({"entries":[],"version":2})").has_value());
  // Each of these must be rejected: missing created_at, unknown status or delivery text, null for
  // message_id or delivery, a repeated key, created_at as a string, and last_error as a number.
  for (std::string bad : {
           std::string(R"({"local_id":"l","thread_id":"t","status":"Pending"})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Envoyé","created_at":3})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Sent","created_at":3,"delivery":"Lu"})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Sent","created_at":3,"message_id":null})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Sent","created_at":3,"delivery":null})"),
           std::string(R"({"local_id":"l","local_id":"l","thread_id":"t","status":"Sent","created_at":3})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Sent","created_at":"3"})"),
           std::string(R"({"local_id":"l","thread_id":"t","status":"Sent","created_at":3,"last_error":4})"),
       })
    EXPECT_FALSE(with(bad).has_value()) << bad;
  // Trailing content after the document is rejected, and so is a document without "entries".
  EXPECT_FALSE(read_outbox_index(R"({"entries":[]} [])").has_value());
  EXPECT_FALSE(read_outbox_index(R"({})").has_value());
}

// Only entries that are Distributed and carry a transport id contribute, in index order. "b" lacks
// an id and "c" is Received, so the result is t1 then t4.
TEST(OutboxConversions, DistributedEntriesWithAnIdentifier) {
  auto entry = [](std::string id, DeliveryState d, std::optional<std::string> t) {
    OutboxEntry e;
    e.local_id = std::move(id);
    e.delivery = d;
    e.transport_id = std::move(t);
    return e;
  };
  EXPECT_EQ(select_distributed_entries(
                {entry("a", DeliveryState::Distributed, "t1"), entry("b", DeliveryState::Distributed, std::nullopt),
                 entry("c", DeliveryState::Received, "t3"), entry("d", DeliveryState::Distributed, "t4")}),
            (std::vector<std::string>{"t1", "t4"}));
}

class OutboxTest : public ::testing::Test {
 protected:
  // Alice must know Bob before the conversation can start; value() aborts the test if the thread
  // cannot be created.
  void SetUp() override {
    alice_.know(FixtureKey::Bob);
    thread_ = start_conversation(data(), kServerId, alice_.key(), test::member_file_name(FixtureKey::Bob)).value();
  }
  const fs::path& data() const { return alice_.data(); }
  // All outbox state for kServerId lives under outbox_dir; index.json is the single file every
  // index writer replaces.
  fs::path index_path() const { return outbox_dir(data(), kServerId).value() / "index.json"; }
  // Keeps only the entry from enqueue_and_send. max is the server's size limit, and nullopt means
  // no limit.
  OutboxResult<OutboxEntry> send(std::string_view content, std::optional<std::uint64_t> max = std::nullopt) {
    auto sent = enqueue_and_send(index_lock_, data(), kServerId, alice_.key(), thread_, content, transport_, max);
    if (!sent) return std::unexpected(sent.error());
    return std::move(sent->entry);
  }
  // Creates the directory first, because tests plant an index before any send has created the
  // outbox folder.
  void write_index(std::string_view text) const {
    fs::create_directories(outbox_dir(data(), kServerId).value());
    ts::write_file(index_path(), text);
  }

  Party alice_{FixtureKey::Alice};
  std::string thread_;
  ScriptedTransport transport_;
  // Shared by every call in a test, so the concurrency tests can hook its seam and watch how many
  // callers wait on it.
  OutboxIndexLock index_lock_;
};

TEST_F(OutboxTest, AnHttpsDepositIsFollowed) {
  // A returned id makes this deposit behave as an HTTPS server's, so the entry must become Sent
  // and Distributed with that id.
  transport_.answers.push_back(std::optional<std::string>("0123456789abcdef0123456789abcdef"));
  const auto before = now_unix_seconds();
  auto entry = send("Bonjour");
  ASSERT_TRUE(entry.has_value()) << format_outbox_error(entry.error());
  EXPECT_EQ(entry->status, OutboxStatus::Sent);
  EXPECT_EQ(entry->delivery, DeliveryState::Distributed);
  EXPECT_EQ(entry->transport_id, "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(entry->last_error.has_value());
  EXPECT_GE(entry->created_at, before);
  EXPECT_GE(*entry->last_attempt_at, entry->created_at);
  EXPECT_EQ(entry->thread_id, thread_);
  // local_id is expected to be 32 characters long.
  EXPECT_EQ(entry->local_id.size(), 32u);
  EXPECT_EQ(entry->recipient_fingerprint_hex, bytes_to_hex(ts::fixture_fingerprint(FixtureKey::Bob)));

  ASSERT_EQ(transport_.deposits.size(), 1u);
  EXPECT_EQ(transport_.deposits[0].recipient, ts::fixture_fingerprint(FixtureKey::Bob));
  // The deposited bytes must equal the sealed file kept in the outbox, so a retry can resend the
  // same file.
  EXPECT_EQ(transport_.deposits[0].bytes,
            ts::read_file(outbox_message_path(data(), kServerId, entry->local_id).value()));
  EXPECT_EQ(load_outbox(data(), kServerId).value().entries, std::vector<OutboxEntry>{*entry});
  // The file on disk must match write_outbox_index's text for the single entry exactly, not merely
  // parse to the same value.
  EXPECT_EQ(ts::read_file(index_path()), [&] {
    auto text = write_outbox_index(OutboxIndex{{*entry}}).value();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());

  // The message is in the thread and the delivery is known by its message_id.
  auto messages = open_thread_messages(data(), kServerId, alice_.key(), thread_).value();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message_id, entry->message_id);
  EXPECT_EQ(delivery_by_message_id(data(), kServerId).at(entry->message_id), DeliveryState::Distributed);
  EXPECT_EQ(tracked_transport_ids(data(), kServerId).value(), std::vector<std::string>{*entry->transport_id});
}

// The index names the user's correspondents in the clear: whatever the umask,
// and also over an index an earlier version left readable to others.
TEST_F(OutboxTest, TheIndexIsTheUsersAlone) {
  // Returns the permission bits, or 0 when stat fails, so a missing file also fails the 0600
  // check.
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
  };
  // With umask 0 and a pre-existing 0644 index, only the code itself can bring the file down to
  // 0600; the old umask is restored before the assertions.
  const mode_t old_umask = ::umask(0);
  write_index(R"({"entries": []})");
  ::chmod(index_path().c_str(), 0644);
  auto entry = send("entre nous");
  ::umask(old_umask);
  ASSERT_TRUE(entry.has_value()) << format_outbox_error(entry.error());
  EXPECT_EQ(mode_of(index_path()), 0600u);
}

TEST_F(OutboxTest, ASharedFolderDepositIsNotFollowed) {
  // No answer is queued, so the deposit returns no id: the entry is Sent but untracked and adds
  // nothing to the tracked ids.
  auto entry = send("Par le dossier partagé").value();
  EXPECT_EQ(entry.status, OutboxStatus::Sent);
  EXPECT_EQ(entry.delivery, DeliveryState::NotTracked);
  EXPECT_FALSE(entry.transport_id.has_value());
  EXPECT_TRUE(tracked_transport_ids(data(), kServerId).value().empty());
}

TEST_F(OutboxTest, TheEntryIsOnDiskAsPendingBeforeTheDeposit) {
  std::optional<OutboxIndex> seen;
  // Loads the index at the moment of deposit; the entry must already be there as Pending with its
  // final message_id.
  transport_.on_submit = [&] { seen = load_outbox(data(), kServerId).value(); };
  auto entry = send("suivi").value();
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->entries.size(), 1u);
  EXPECT_EQ(seen->entries[0].local_id, entry.local_id);
  EXPECT_EQ(seen->entries[0].status, OutboxStatus::Pending);
  EXPECT_EQ(seen->entries[0].message_id, entry.message_id);
}

TEST_F(OutboxTest, TheThreadShowsNoMessageWhoseEntryCouldNotBeSaved) {
  // A folder where index.json belongs: the entry cannot be written.
  fs::create_directories(index_path() / "x");
  // A directory at index.json makes saving the entry fail with Io. The message then must not
  // appear in the thread, no deposit is made and no .enc file is left behind.
  auto entry = send("jamais suivi");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().kind, OutboxError::Kind::Io);
  EXPECT_TRUE(open_thread_messages(data(), kServerId, alice_.key(), thread_).value().empty());
  EXPECT_TRUE(transport_.deposits.empty());
  std::vector<std::string> sealed;
  for (const auto& e : fs::directory_iterator(outbox_dir(data(), kServerId).value()))
    if (e.path().extension() == ".enc") sealed.push_back(e.path().filename());
  EXPECT_TRUE(sealed.empty());
}

TEST_F(OutboxTest, AFailedDepositIsRecordedThenRetried) {
  // Mailbox full fails the deposit, yet a send still returns an entry: Failed, carrying the
  // error's text, with its message already visible in the thread.
  transport_.answers.push_back(std::unexpected(MessageTransportError::of(TKind::RecipientMailboxFull)));
  auto failed = send("plus tard").value();
  EXPECT_EQ(failed.status, OutboxStatus::Failed);
  EXPECT_EQ(failed.last_error, "boîte du destinataire pleine : réessayez plus tard");
  EXPECT_FALSE(failed.transport_id.has_value());
  EXPECT_EQ(failed.delivery, DeliveryState::NotTracked);
  EXPECT_EQ(open_thread_messages(data(), kServerId, alice_.key(), thread_).value().size(), 1u);
  EXPECT_EQ(load_outbox_sorted(data(), kServerId).value(), std::vector<OutboxEntry>{failed});

  // The retry deposits the same sealed bytes again and moves the entry to Sent and Distributed
  // with the new id.
  transport_.answers.push_back(std::optional<std::string>("ffffffffffffffffffffffffffffffff"));
  auto retried = retry_outbox_entry(index_lock_, data(), kServerId, failed.local_id, transport_, std::nullopt).value();
  EXPECT_EQ(retried.status, OutboxStatus::Sent);
  EXPECT_FALSE(retried.last_error.has_value());
  EXPECT_EQ(retried.transport_id, "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(retried.delivery, DeliveryState::Distributed);
  EXPECT_EQ(transport_.deposits.size(), 2u);
  EXPECT_EQ(transport_.deposits[0].bytes, transport_.deposits[1].bytes);
  EXPECT_EQ(load_outbox(data(), kServerId).value().entries, std::vector<OutboxEntry>{retried});

  // A Sent entry is attempted no more, but the index is written again.
  const auto inode = inode_of(index_path());
  EXPECT_EQ(retry_outbox_entry(index_lock_, data(), kServerId, failed.local_id, transport_, std::nullopt).value(),
            retried);
  EXPECT_EQ(transport_.deposits.size(), 2u);
  EXPECT_NE(inode_of(index_path()), inode);
}

TEST_F(OutboxTest, TheServersMaximumSizeIsCheckedBeforeAnyContact) {
  // A 1-byte limit fails the entry as too large before the transport is called.
  auto too_big = send("taille", 1).value();
  EXPECT_EQ(too_big.status, OutboxStatus::Failed);
  EXPECT_EQ(too_big.last_error, "message trop gros pour ce serveur");
  EXPECT_TRUE(transport_.deposits.empty());

  // The limit is inclusive and is measured against the sealed file's size: size-1 keeps it Failed,
  // exactly size lets it through.
  const auto size = fs::file_size(outbox_message_path(data(), kServerId, too_big.local_id).value());
  auto one_over = retry_outbox_entry(index_lock_, data(), kServerId, too_big.local_id, transport_, size - 1).value();
  EXPECT_EQ(one_over.status, OutboxStatus::Failed);
  EXPECT_TRUE(transport_.deposits.empty());
  auto exact = retry_outbox_entry(index_lock_, data(), kServerId, too_big.local_id, transport_, size).value();
  EXPECT_EQ(exact.status, OutboxStatus::Sent);
  EXPECT_EQ(transport_.deposits.size(), 1u);
  EXPECT_EQ(send("sans limite").value().status, OutboxStatus::Sent);
}

TEST_F(OutboxTest, RetryNeedsTheEntryAndItsFile) {
  // An id with no entry yields EntryNotFound and its text.
  auto unknown =
      retry_outbox_entry(index_lock_, data(), kServerId, "00000000000000000000000000000000", transport_, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(format_outbox_error(unknown.error()), "entrée introuvable dans la file d'attente");

  // Unreachable leaves the entry Failed and therefore retryable; removing its sealed file then
  // makes the retry report EntryNotFound as well.
  transport_.answers.push_back(std::unexpected(MessageTransportError::of(TKind::Unreachable)));
  auto entry = send("x").value();
  fs::remove(outbox_message_path(data(), kServerId, entry.local_id).value());
  auto no_file = retry_outbox_entry(index_lock_, data(), kServerId, entry.local_id, transport_, std::nullopt);
  ASSERT_FALSE(no_file.has_value());
  EXPECT_EQ(no_file.error().kind, OutboxError::Kind::EntryNotFound);

  // A sealed file with no entry.
  ts::write_file(outbox_message_path(data(), kServerId, "11111111111111111111111111111111").value(), std::string("x"));
  auto no_entry =
      retry_outbox_entry(index_lock_, data(), kServerId, "11111111111111111111111111111111", transport_, std::nullopt);
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_EQ(no_entry.error().kind, OutboxError::Kind::EntryNotFound);
}

// An entry written before recipients were recorded has no fingerprint: an
// HTTPS server needs one, a shared folder does not.
TEST_F(OutboxTest, AnUnreadableRecipientIsSentOnlyWhereNoneIsNeeded) {
  for (bool by_fingerprint : {true, false}) {
    SCOPED_TRACE(by_fingerprint ? "HTTPS" : "shared folder");
    // write_index replaces the index on each pass, so both passes start from the same entry, one
    // that lacks message_id and fingerprint.
    write_index(R"({"entries":[{"local_id":"22222222222222222222222222222222","thread_id":"t","status":"Failed",)"
                R"("created_at":5}]})");
    ts::write_file(outbox_message_path(data(), kServerId, "22222222222222222222222222222222").value(),
                   std::string("sealed"));
    auto index = load_outbox(data(), kServerId).value();
    EXPECT_EQ(index.entries[0].message_id, "");
    EXPECT_EQ(index.entries[0].recipient_fingerprint_hex, "");
    EXPECT_EQ(index.entries[0].delivery, DeliveryState::NotTracked);
    EXPECT_TRUE(delivery_by_message_id(data(), kServerId).empty());

    transport_.deposits.clear();
    transport_.by_fingerprint = by_fingerprint;
    auto retried =
        retry_outbox_entry(index_lock_, data(), kServerId, "22222222222222222222222222222222", transport_, std::nullopt)
            .value();
    // A fingerprint-addressed transport fails the entry with kUnreadableRecipientText without
    // being called; otherwise the sealed bytes are deposited and the entry is Sent.
    if (by_fingerprint) {
      EXPECT_EQ(retried.status, OutboxStatus::Failed);
      EXPECT_EQ(retried.last_error, std::string(kUnreadableRecipientText));
      EXPECT_TRUE(transport_.deposits.empty());
    } else {
      EXPECT_EQ(retried.status, OutboxStatus::Sent);
      ASSERT_EQ(transport_.deposits.size(), 1u);
      EXPECT_EQ(transport_.deposits[0].bytes, std::vector<std::uint8_t>({'s', 'e', 'a', 'l', 'e', 'd'}));
    }
    // Whatever the outcome, the returned entry is what the index now holds.
    EXPECT_EQ(load_outbox(data(), kServerId).value().entries[0], retried);
  }
}

TEST_F(OutboxTest, DeliveryReportsAreStoredAsCodePlusOne) {
  const std::string ids[] = {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                             "cccccccccccccccccccccccccccccccc", "dddddddddddddddddddddddddddddddd"};
  // Four answers, one per send in order, so ids[i] becomes the transport id of message i.
  for (const auto& id : ids) transport_.answers.push_back(std::optional<std::string>(id));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send("message " + std::to_string(i)).has_value());
  EXPECT_EQ(tracked_transport_ids(data(), kServerId).value(), std::vector<std::string>(std::begin(ids), std::end(ids)));

  const auto inode = inode_of(index_path());
  // Reporting code 0 for an already Distributed entry, or any code for an unknown id, changes
  // nothing: the count is 0 and the unchanged inode shows no rewrite.
  const ReportedDelivery unchanged[] = {{ids[0], 0}, {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", 1}};
  EXPECT_EQ(apply_delivery_statuses(index_lock_, data(), kServerId, unchanged).value(), 0u);
  EXPECT_EQ(inode_of(index_path()), inode);

  const ReportedDelivery reports[] = {{ids[0], 0}, {ids[1], 1}, {ids[2], 2}, {ids[3], 3}};
  // The result counts entries whose state changed. Codes 0 to 3 map to Distributed, Received,
  // Undeliverable and Unknown, and ids[0] stays Distributed, so 3 changed.
  EXPECT_EQ(apply_delivery_statuses(index_lock_, data(), kServerId, reports).value(), 3u);
  std::vector<DeliveryState> states;
  const auto outbox = load_outbox(data(), kServerId);
  for (const auto& e : outbox.value().entries) states.push_back(e.delivery);
  EXPECT_EQ(states, (std::vector<DeliveryState>{DeliveryState::Distributed, DeliveryState::Received,
                                                DeliveryState::Undeliverable, DeliveryState::Unknown}));
  // Only the Distributed one is still followed.
  EXPECT_EQ(tracked_transport_ids(data(), kServerId).value(), std::vector<std::string>{ids[0]});
}

// Every writer of the index beside a second send that records its entry
// outside the operation (before it waits for its turn), at the two places
// where that record may come: while the writer's request is out (the writer
// read the index before it and writes it after), and while the writer holds
// the index between reading and writing it back. Nothing either writes is lost.
TEST_F(OutboxTest, AnEntryRecordedBesideAnotherWriterKeepsBoth) {
  enum class Point { DuringTheRequest, WhileTheIndexIsHeld };
  // before sets up what the writer acts on, write runs the writer (which calls at_request at its
  // request point), and kept checks that the writer's own change survived.
  struct Case {
    const char* writer;
    std::function<void()> before;  // what the writer finds
    std::function<void()> write;
    std::function<void(const OutboxIndex&)> kept;  // what the writer must have left
  };
  const std::string tracked_id(32, 'a');
  std::string own_local_id;
  // Reassigned on each pass; it records the second send only at the request point, and only once.
  std::function<void()> at_request;  // the writer's request, through its transport
  // Returns a pointer into the given index, or nullptr when no entry has that local_id.
  const auto entry_of = [&](const OutboxIndex& index, std::string_view local_id) -> const OutboxEntry* {
    for (const OutboxEntry& e : index.entries)
      if (e.local_id == local_id) return &e;
    return nullptr;
  };
  const Case cases[] = {
      {"a synchronisation writing delivery states",
       [&] {
         // A tracked send gives the synchronisation an id to report on.
         transport_.answers.push_back(std::optional<std::string>(tracked_id));
         own_local_id = send("suivi").value().local_id;
       },
       [&] {
         // Reads the tracked ids, lets the second send record its entry where the status query
         // would run, then applies Received; the write must keep the entry recorded in between.
         auto tracked = tracked_transport_ids(data(), kServerId).value();
         ASSERT_EQ(tracked, std::vector<std::string>{tracked_id});
         at_request();  // the server's answer to the status query
         const ReportedDelivery received[] = {{tracked_id, 1}};
         EXPECT_EQ(apply_delivery_statuses(index_lock_, data(), kServerId, received).value(), 1u);
       },
       [&](const OutboxIndex& index) {
         const OutboxEntry* own = entry_of(index, own_local_id);
         ASSERT_NE(own, nullptr);
         EXPECT_EQ(own->delivery, DeliveryState::Received);
       }},
      {"a retry recording its attempt",
       [&] {
         // An Unreachable first attempt leaves a Failed entry for the retry to act on.
         transport_.answers.push_back(std::unexpected(MessageTransportError::of(TKind::Unreachable)));
         own_local_id = send("plus tard").value().local_id;
       },
       [&] {
         transport_.on_submit = [&] { at_request(); };
         transport_.answers.push_back(std::optional<std::string>(tracked_id));
         EXPECT_EQ(
             retry_outbox_entry(index_lock_, data(), kServerId, own_local_id, transport_, std::nullopt).value().status,
             OutboxStatus::Sent);
       },
       [&](const OutboxIndex& index) {
         const OutboxEntry* own = entry_of(index, own_local_id);
         ASSERT_NE(own, nullptr);
         EXPECT_EQ(own->status, OutboxStatus::Sent);
         EXPECT_EQ(own->transport_id, tracked_id);
       }},
      {"a send recording its outcome", [] {},
       [&] {
         transport_.on_submit = [&] { at_request(); };
         transport_.answers.push_back(std::optional<std::string>(tracked_id));
         own_local_id = send("premier").value().local_id;
       },
       [&](const OutboxIndex& index) {
         const OutboxEntry* own = entry_of(index, own_local_id);
         ASSERT_NE(own, nullptr);
         EXPECT_EQ(own->status, OutboxStatus::Sent);
         EXPECT_EQ(own->delivery, DeliveryState::Distributed);
       }},
  };
  for (Point point : {Point::DuringTheRequest, Point::WhileTheIndexIsHeld}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.writer) +
                   (point == Point::DuringTheRequest ? ", during its request" : ", while it holds the index"));
      // Each pass starts from an empty outbox with no hook or leftover answers from the previous
      // case.
      fs::remove_all(outbox_dir(data(), kServerId).value());
      transport_.on_submit = nullptr;
      transport_.answers.clear();
      c.before();

      // The second send, as its worker does it before it waits for its turn.
      std::optional<PreparedSend> second;
      // Uses its own ConversationStore but the shared lock, as a separate worker would. Its ASSERT
      // only leaves the lambda, so second is checked again after the writer finishes.
      auto record_second = [&] {
        auto store = std::make_shared<ConversationStore>(data(), std::string(kServerId), alice_.key());
        auto prepared = prepare_send(index_lock_, store, thread_, "pendant ce temps");
        ASSERT_TRUE(prepared.has_value()) << format_outbox_error(prepared.error());
        second = std::move(*prepared);
      };
      std::thread beside;
      std::atomic<bool> beside_done = false;
      // std::exchange makes the second send fire at most once per pass, though the hook or seam
      // may run on every read.
      bool fired = false;
      at_request = [&] {
        if (point == Point::DuringTheRequest && !std::exchange(fired, true)) record_second();
      };
      if (point == Point::WhileTheIndexIsHeld)
        index_lock_.set_seam_after_read([&] {
          if (std::exchange(fired, true)) return;
          beside = std::thread([&] {
            record_second();
            beside_done = true;
          });
          // Until the second send waits for the index (or, were nothing to
          // hold it, has written its entry already).
          while (index_lock_.waiting() == 0 && !beside_done) std::this_thread::yield();
        });
      c.write();
      // The seam is cleared before the join so that later reads do not start another thread.
      index_lock_.set_seam_after_read(nullptr);
      if (beside.joinable()) beside.join();
      ASSERT_TRUE(fired);
      ASSERT_TRUE(second.has_value());

      const OutboxIndex index = load_outbox(data(), kServerId).value();
      // Two entries are expected: the writer's own and the second send's, unchanged and still
      // waiting for its turn.
      EXPECT_EQ(index.entries.size(), 2u);
      const OutboxEntry* recorded = entry_of(index, second->local_id);
      ASSERT_NE(recorded, nullptr);
      EXPECT_TRUE(waits_for_its_turn(*recorded));
      EXPECT_EQ(*recorded, second->entry);
      c.kept(index);
    }
  }
}

// A deposit cut by the person's lock may have reached the server: it says so.
// A server that truly cannot be reached still says it.
TEST_F(OutboxTest, ADepositTheLockCutSaysSoAndAnUnreachableServerSaysItIs) {
  struct Case {
    const char* what;
    bool locked_during_the_request;
    std::string_view text;
  };
  // Both cases answer Unreachable; only a stop requested during the request changes the text to
  // kLockInterruptedSendText.
  const Case cases[] = {
      {"the lock cuts the request", true, kLockInterruptedSendText},
      {"the server cannot be reached", false, "serveur injoignable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velnari_commun::StopSource session;
    // Stopping inside on_submit makes the stop land while the deposit is in progress.
    transport_.on_submit = [&] {
      if (c.locked_during_the_request) session.request_stop();
    };
    transport_.answers.push_back(std::unexpected(MessageTransportError::of(TKind::Unreachable)));
    auto store = std::make_shared<ConversationStore>(data(), std::string(kServerId), alice_.key());
    auto prepared = prepare_send(index_lock_, store, thread_, c.what);
    ASSERT_TRUE(prepared.has_value()) << format_outbox_error(prepared.error());
    // The prepared send is moved into send_prepared; the failure arrives as a Failed entry, not as
    // an error.
    auto sent = send_prepared(index_lock_, std::move(*prepared), store, transport_, std::nullopt, session.get_token());
    ASSERT_TRUE(sent.has_value()) << format_outbox_error(sent.error());
    EXPECT_EQ(sent->entry.status, OutboxStatus::Failed);
    EXPECT_EQ(sent->entry.last_error, std::string(c.text));

    // A retry cut so says the same.
    velnari_commun::StopSource again;
    // A fresh stop source, because the first one is already stopped; the retry must report the
    // same text.
    transport_.on_submit = [&] {
      if (c.locked_during_the_request) again.request_stop();
    };
    transport_.answers.push_back(std::unexpected(MessageTransportError::of(TKind::Unreachable)));
    auto retried = retry_outbox_entry(index_lock_, data(), kServerId, sent->entry.local_id, transport_, std::nullopt,
                                      again.get_token());
    ASSERT_TRUE(retried.has_value()) << format_outbox_error(retried.error());
    EXPECT_EQ(retried->last_error, std::string(c.text));
  }
}

// The entry comes before the sealed file, and the attempt is marked on it
// before the server sees the file: at every point a stop leaves, the next
// start tells what it can of the message.
TEST_F(OutboxTest, TheEntryIsRecordedBeforeTheSealAndMarkedBeforeTheDeposit) {
  auto store = std::make_shared<ConversationStore>(data(), std::string(kServerId), alice_.key());
  std::optional<bool> sealed_file_at_record;
  // Counts .enc files at the first index read under the lock. None may exist yet, which shows the
  // entry is recorded before the seal. Later reads return early.
  index_lock_.set_seam_after_read([&] {
    if (sealed_file_at_record) return;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(outbox_dir(data(), kServerId).value()))
      files += e.path().extension() == ".enc";
    sealed_file_at_record = files > 0;
  });
  auto prepared = prepare_send(index_lock_, store, thread_, "dans l'ordre");
  index_lock_.set_seam_after_read(nullptr);
  ASSERT_TRUE(prepared.has_value()) << format_outbox_error(prepared.error());
  EXPECT_EQ(sealed_file_at_record, false);
  // After preparing, the sealed file and entry exist and the entry waits for its turn, but the
  // message is not yet in its thread.
  EXPECT_TRUE(fs::exists(prepared->sealed_path));
  EXPECT_EQ(load_outbox(data(), kServerId).value().entries, std::vector<OutboxEntry>{prepared->entry});
  EXPECT_TRUE(waits_for_its_turn(prepared->entry));
  // Not in its thread while it waits.
  EXPECT_TRUE(open_thread_messages(data(), kServerId, alice_.key(), thread_).value().empty());

  std::optional<OutboxEntry> at_deposit;
  // At deposit time the entry is still Pending but already carries last_attempt_at, so the attempt
  // is marked before the server sees the file.
  transport_.on_submit = [&] { at_deposit = load_outbox(data(), kServerId).value().entries.at(0); };
  auto sent = send_prepared(index_lock_, std::move(*prepared), store, transport_, std::nullopt);
  ASSERT_TRUE(sent.has_value()) << format_outbox_error(sent.error());
  ASSERT_TRUE(at_deposit.has_value());
  EXPECT_EQ(at_deposit->status, OutboxStatus::Pending);
  EXPECT_TRUE(at_deposit->last_attempt_at.has_value());
  EXPECT_EQ(open_thread_messages(data(), kServerId, alice_.key(), thread_).value().size(), 1u);

  // A seal that fails leaves neither entry nor file.
  std::string too_long(kMaxExchangedMessageBytes, 'x');
  auto refused = prepare_send(index_lock_, store, thread_, too_long);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(load_outbox(data(), kServerId).value().entries.size(), 1u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(outbox_dir(data(), kServerId).value()))
    files += e.path().extension() == ".enc";
  EXPECT_EQ(files, 1u);
}

TEST(OutboxConversions, EveryReportedStateCode) {
  // Covers all 256 codes: 0, 1 and 2 map to their states and every other code maps to Unknown.
  for (int code = 0; code <= 255; ++code) {
    const DeliveryState expected = code == 0   ? DeliveryState::Distributed
                                   : code == 1 ? DeliveryState::Received
                                   : code == 2 ? DeliveryState::Undeliverable
                                               : DeliveryState::Unknown;
    EXPECT_EQ(delivery_state_of_code(static_cast<std::uint8_t>(code)), expected) << code;
  }
}

TEST_F(OutboxTest, SortingAndTheMessageMap) {
  // The test expects b (created 9) before a and c (both created 5), with a and c keeping their
  // index order.
  write_index(
      R"({"entries":[)"
      R"({"local_id":"a","thread_id":"t","status":"Sent","created_at":5,"message_id":"m","delivery":"Received"},)"
      R"({"local_id":"b","thread_id":"t","status":"Failed","created_at":9,"message_id":"n"},)"
      R"({"local_id":"c","thread_id":"t","status":"Pending","created_at":5,"message_id":"m",)"
      R"("delivery":"Undeliverable"}]})");
  std::vector<std::string> order;
  const auto sorted = load_outbox_sorted(data(), kServerId).value();
  for (const auto& e : sorted) order.push_back(e.local_id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  // Two entries share message_id m, and the later one's state (Undeliverable) wins. An entry with
  // no delivery key appears as NotTracked.
  const auto map = delivery_by_message_id(data(), kServerId);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("m"), DeliveryState::Undeliverable);
  EXPECT_EQ(map.at("n"), DeliveryState::NotTracked);
}

TEST_F(OutboxTest, MissingAndUnreadableIndexes) {
  // With no index, reads return empty results, and apply with no reports returns 0 without
  // creating the file.
  EXPECT_TRUE(load_outbox(data(), kServerId).value().entries.empty());
  EXPECT_TRUE(delivery_by_message_id(data(), kServerId).empty());
  EXPECT_TRUE(tracked_transport_ids(data(), kServerId).value().empty());
  EXPECT_EQ(apply_delivery_statuses(index_lock_, data(), kServerId, {}).value(), 0u);
  EXPECT_FALSE(fs::exists(index_path()));
  // save_outbox writes the same empty-index text that write_outbox_index produces.
  ASSERT_TRUE(save_outbox(data(), kServerId, OutboxIndex{}).has_value());
  EXPECT_EQ(ts::read_file(index_path()), (std::vector<std::uint8_t>{'{', '\n', ' ', ' ', '"', 'e', 'n', 't', 'r', 'i',
                                                                    'e', 's', '"', ':', ' ', '[', ']', '\n', '}'}));

  // An entry without created_at makes the whole index unreadable: the delivery map falls back to
  // empty, while tracked ids, sorted load and send all fail with Serialization.
  write_index(R"({"entries":[{"local_id":"a","thread_id":"t","status":"Sent","message_id":"m"}]})");
  auto unreadable = load_outbox(data(), kServerId);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, OutboxError::Kind::Serialization);
  EXPECT_EQ(format_outbox_error(unreadable.error()).rfind("erreur de sérialisation : ", 0), 0u);
  EXPECT_TRUE(delivery_by_message_id(data(), kServerId).empty());
  EXPECT_FALSE(tracked_transport_ids(data(), kServerId).has_value());
  EXPECT_FALSE(load_outbox_sorted(data(), kServerId).has_value());
  auto sending = send("bloqué");
  ASSERT_FALSE(sending.has_value());
  EXPECT_EQ(sending.error().kind, OutboxError::Kind::Serialization);
  // Nothing reaches the server for an entry that could not be recorded first.
  EXPECT_TRUE(transport_.deposits.empty());
}

TEST_F(OutboxTest, MessageFailuresCarryTheirText) {
  // Whitespace-only content counts as empty, and an unknown thread id gives its own message error.
  // Neither contacts the transport nor records an entry.
  auto blank = send(" \n");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(format_outbox_error(blank.error()), "reraderavi : message vide");
  auto no_thread =
      enqueue_and_send(index_lock_, data(), kServerId, alice_.key(), "absent", "x", transport_, std::nullopt);
  ASSERT_FALSE(no_thread.has_value());
  EXPECT_EQ(format_outbox_error(no_thread.error()), "reraderavi : fil de conversation introuvable");
  EXPECT_TRUE(transport_.deposits.empty());
  EXPECT_TRUE(load_outbox(data(), kServerId).value().entries.empty());
}

TEST_F(OutboxTest, AnUnreadableSealedFileFailsTheAttempt) {
  OutboxEntry entry;
  entry.recipient_fingerprint_hex = bytes_to_hex(ts::fixture_fingerprint(FixtureKey::Bob));
  // attempt_delivery fills in the entry passed to it. A missing sealed file marks it Failed with
  // the io text and an attempt time, and nothing is deposited.
  attempt_delivery(transport_, data() / "absent.enc", std::nullopt, entry);
  EXPECT_EQ(entry.status, OutboxStatus::Failed);
  EXPECT_EQ(entry.last_error, "erreur système : No such file or directory");
  EXPECT_TRUE(entry.last_attempt_at.has_value());
  EXPECT_TRUE(transport_.deposits.empty());
}

}  // namespace
}  // namespace reraderavi
