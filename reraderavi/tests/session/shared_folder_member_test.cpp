// What a member of a shared folder can write into it, against real data
// folders and a real share: a file another program holds, links in place of
// the folders, a folder filled with entries, and messages refused while their
// sender was still unknown.

#include "reraderavi/session/connections.hpp"
#include "reraderavi/session/contacts.hpp"
#include "reraderavi/session/local_folder_transport.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::list_names;
using velnari_test_support::write_file;

SyncReport synced(TestUser& user) {
  auto report = sync_server(user.app(), user.server_id());
  EXPECT_TRUE(report.has_value()) << error_text(report);
  return report.value_or(SyncReport{});
}

// Opens the thread with a known contact and sends one message.
OutboxEntry send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
  EXPECT_TRUE(thread.has_value()) << error_text(thread);
  auto sent = send_thread_message(from.app(), from.server_id(), thread.value_or(""), text);
  EXPECT_TRUE(sent.has_value()) << error_text(sent);
  return sent ? sent->entry : OutboxEntry{};
}

// Every message the user's threads hold, in text order.
std::vector<std::string> contents_of(TestUser& user) {
  std::vector<std::string> contents;
  for (const auto& thread : list_server_threads(user.app(), user.server_id()).value_or(std::vector<ThreadSummary>{}))
    for (const auto& m :
         load_thread_messages(user.app(), user.server_id(), thread.id).value_or(std::vector<ThreadMessage>{}))
      contents.push_back(m.message.content);
  std::sort(contents.begin(), contents.end());
  return contents;
}

fs::path rx_of(const fs::path& shared, FixtureKey user) { return shared / ("rx_" + user_id_of(user)); }
fs::path tx_of(const fs::path& shared, FixtureKey user) { return shared / ("tx_" + user_id_of(user)); }

// A member's file named to sort first, which another program holds with a
// lease: it is passed over and named, the message after it is received, and
// the next synchronisation takes it once the lease is given up.
TEST(SharedFolderMember, ALeasedFileSortingFirstHoldsBackNoMessage) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  const fs::path incoming = rx_of(shared.path(), FixtureKey::Bob);
  send_to(alice, FixtureKey::Bob, "Premier");
  relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
  fs::rename(incoming / list_names(incoming).at(0), incoming / "0000.enc");
  send_to(alice, FixtureKey::Bob, "Second");
  relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
  velnari_test_support::LeasedFile lease(incoming / "0000.enc");
  if (!lease.held()) GTEST_SKIP() << "no lease granted here";

  SyncReport held = synced(bob);
  EXPECT_EQ(held.stopped_at, std::nullopt);
  EXPECT_EQ(format_sync_report(held), "Bureau : 1 nouveau(x) message(s), 1 fichier(s) du dossier partagé à relire à "
                                      "la prochaine synchronisation (« 0000.enc »)");
  EXPECT_EQ(contents_of(bob), std::vector<std::string>{"Second"});
  EXPECT_EQ(list_names(incoming), std::vector<std::string>{"0000.enc"});

  lease.release();
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 nouveau(x) message(s)");
  EXPECT_EQ(contents_of(bob), (std::vector<std::string>{"Premier", "Second"}));
  EXPECT_TRUE(list_names(incoming).empty());
}

// rx_ and tx_ replaced by links to a folder of the member's choosing: the
// synchronisation stops on the link, takes and deletes nothing there, and a
// send writes nothing there.
TEST(SharedFolderMember, FoldersReplacedByLinksAreNotFollowed) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  const fs::path chosen = shared / "choisi";
  fs::create_directories(chosen);
  const fs::path outgoing = tx_of(shared.path(), FixtureKey::Alice);
  fs::rename(outgoing / list_names(outgoing).at(0), chosen / "message.enc");
  fs::create_directory_symlink(chosen, rx_of(shared.path(), FixtureKey::Bob));

  SyncReport report = synced(bob);
  EXPECT_EQ(format_sync_report(report),
            "Bureau : rien de nouveau — arrêt : dossier du partage remplacé par un lien, qui n'est pas suivi : rx_" +
                user_id_of(FixtureKey::Bob));
  EXPECT_TRUE(contents_of(bob).empty());
  EXPECT_EQ(list_names(chosen), std::vector<std::string>{"message.enc"});

  fs::remove_all(outgoing);
  fs::create_directory_symlink(chosen, outgoing);
  OutboxEntry sent = send_to(alice, FixtureKey::Bob, "Encore");
  EXPECT_EQ(sent.status, OutboxStatus::Failed);
  EXPECT_EQ(sent.last_error,
            "dossier du partage remplacé par un lien, qui n'est pas suivi : tx_" + user_id_of(FixtureKey::Alice));
  EXPECT_EQ(list_names(chosen), std::vector<std::string>{"message.enc"});
}

// A sender's second message carries no certificate: refused while the sender
// is unknown, it is taken by the first synchronisation after the sender is
// accepted, with no lock in between.
TEST(SharedFolderMember, AMessageRefusedWhileItsSenderWasUnknownIsTakenOnceTheSenderIsAccepted) {
  TempDir shared;
  TestUser carol(FixtureKey::Carol, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  carol.know(FixtureKey::Bob);
  send_to(carol, FixtureKey::Bob, "Premier");
  relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);
  EXPECT_EQ(synced(bob).pending_confirmations, 1u);
  send_to(carol, FixtureKey::Bob, "Second");
  relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 fichier(s) refusé(s)");

  auto pending = list_pending_confirmations(bob.app(), bob.server_id());
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(accept_pending_sender(bob.app(), bob.server_id(), pending[0].message_id).has_value());
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 nouveau(x) message(s)");
  EXPECT_EQ(contents_of(bob), (std::vector<std::string>{"Premier", "Second"}));
  EXPECT_TRUE(list_names(rx_of(shared.path(), FixtureKey::Bob)).empty());
}

// The user's own changes to the directory do the same; a file set aside as
// too large stays aside.
TEST(SharedFolderMember, AContactImportedOrRemovedHasTheRefusedFilesReadAgain) {
  TempDir shared;
  TestUser carol(FixtureKey::Carol, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  carol.know(FixtureKey::Bob);
  send_to(carol, FixtureKey::Bob, "Premier");
  relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);
  EXPECT_EQ(synced(bob).pending_confirmations, 1u);
  auto pending = list_pending_confirmations(bob.app(), bob.server_id());
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(refuse_pending_sender(bob.app(), bob.server_id(), pending[0].message_id).has_value());
  send_to(carol, FixtureKey::Bob, "Second");
  relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);
  const fs::path incoming = rx_of(shared.path(), FixtureKey::Bob);
  write_file(incoming / "trop-gros.enc", std::string(kMaxMessageFileBytes + 1, 'x'));
  EXPECT_EQ(format_sync_report(synced(bob)),
            "Bureau : 1 fichier(s) refusé(s), 1 message(s) trop gros laissé(s) sur le serveur");
  EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 message(s) trop gros laissé(s) sur le serveur");

  auto imported =
      import_contact_document(bob.app(), bob.server_id(), velnari_commun::as_bytes(member_document(FixtureKey::Carol)));
  ASSERT_TRUE(imported.has_value());
  SyncReport after_import = synced(bob);
  EXPECT_EQ(after_import.new_messages, 1u);
  EXPECT_EQ(after_import.oversized_files, 1u);
  EXPECT_EQ(contents_of(bob), std::vector<std::string>{"Second"});

  write_file(incoming / "bruit.enc", std::string_view("pas un fichier scellé"));
  EXPECT_EQ(synced(bob).refused_files, 1u);
  EXPECT_EQ(synced(bob).refused_files, 0u);
  ASSERT_TRUE(remove_contact(bob.app(), bob.server_id(), *imported).has_value());
  SyncReport after_removal = synced(bob);
  EXPECT_EQ(after_removal.refused_files, 1u);
  EXPECT_EQ(after_removal.downloaded, 1u);
  EXPECT_EQ(list_names(incoming), (std::vector<std::string>{"bruit.enc", "trop-gros.enc"}));
}

// The shared folder's transport, telling whether its listing has returned.
class WatchedListing final : public MessageTransport {
 public:
  WatchedListing(std::unique_ptr<MessageTransport> inner, bool& listed) : inner_(std::move(inner)), listed_(listed) {}
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> bytes,
                                                             const rsa_core::Fingerprint& recipient) override {
    return inner_->submit_message(bytes, recipient);
  }
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override {
    return inner_->list_waiting_messages();
  }
  TransportResult<WaitingListing> list_for_sync(const std::unordered_set<std::string>& kept_aside,
                                                const ListingBounds& bounds) override {
    auto listing = inner_->list_for_sync(kept_aside, bounds);
    listed_ = true;
    return listing;
  }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) override {
    return inner_->fetch_message(message);
  }
  TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) override {
    return inner_->acknowledge_message(message, refuse);
  }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> ids) override {
    return inner_->query_delivery_states(ids);
  }

 private:
  std::unique_ptr<MessageTransport> inner_;
  bool& listed_;
};

// A lock, or the deadline, while a folder full of entries is being listed:
// the listing ends at its next look at either, nothing is taken, and after a
// lock the key goes with the synchronisation.
TEST(SharedFolderMember, ALockOrTheDeadlineEndsTheListingOfAFullFolder) {
  struct Case {
    const char* name;
    bool lock;  // otherwise the deadline passes
    std::optional<ConnectionStatus> stopped_at;
  };
  const Case cases[] = {
      {"lock", true, ConnectionStatus::of(ConnectionStatus::Kind::KeyLocked)},
      {"deadline", false, ConnectionStatus::other(std::string(kSyncTimeLimitText))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared;
    TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
    TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
    alice.know(FixtureKey::Bob);
    bob.know(FixtureKey::Alice);
    send_to(alice, FixtureKey::Bob, "Bonjour Bob");
    relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
    const fs::path incoming = rx_of(shared.path(), FixtureKey::Bob);
    for (std::uint32_t i = 0; i < 4 * kListingCheckInterval; ++i)
      write_file(incoming / ("bruit-" + std::to_string(i)), std::string_view());
    std::weak_ptr<const UnlockedKey> key = bob.app().with_session([](SessionState& s) { return s.unlocked_key; });

    // The first read of the clock after the one that set the deadline: the listing's first look.
    SyncSeams seams = default_sync_seams();
    bool listed = false;
    std::optional<bool> listed_at_trigger;
    seams.open_transport = [&](AppState& app,
                               const Server& server) -> SessionResult<std::unique_ptr<MessageTransport>> {
      auto inner = open_transport(app, server);
      if (!inner) return std::unexpected(inner.error());
      return std::make_unique<WatchedListing>(std::move(*inner), listed);
    };
    const auto start = std::chrono::steady_clock::now();
    int reads = 0;
    int reads_after = 0;
    std::optional<SessionState> taken;
    seams.now = [&] {
      ++reads;
      if (reads > 2) ++reads_after;
      if (reads == 2) listed_at_trigger = listed;
      if (reads == 2 && c.lock) taken = take_locked_session(bob.app());
      const bool past = reads >= 2 && !c.lock;
      return start + (past ? kMaxSyncDuration + std::chrono::minutes(1) : std::chrono::minutes(0));
    };
    SyncReport report = [&] {
      std::lock_guard operation(bob.app().operation_lock);
      return run_server_sync(bob.app(), bob.server(), seams);
    }();
    if (taken) delete_held_files(bob.app(), std::move(*taken));
    EXPECT_EQ(listed_at_trigger, false);
    EXPECT_EQ(report.stopped_at, c.stopped_at);
    EXPECT_EQ(report.downloaded, 0u);
    // Past the deadline what follows may look at the clock; past a lock nothing does.
    if (c.lock) {
      EXPECT_EQ(reads_after, 0);
    }
    EXPECT_EQ(key.expired(), c.lock);
    EXPECT_EQ(list_names(incoming).size(), 4 * kListingCheckInterval + 1);
  }
}

// A folder of more entries than a listing examines: the synchronisation says
// so, and stops there.
TEST(SharedFolderMember, AFolderOfMoreEntriesThanExaminedIsSaidToBeTooFull) {
  TempDir shared;
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  const fs::path incoming = rx_of(shared.path(), FixtureKey::Bob);
  fs::create_directories(incoming);
  for (std::uint32_t i = 0; i <= kMaxExaminedEntries; ++i)
    write_file(incoming / ("bruit-" + std::to_string(i)), std::string_view());
  SyncReport report = synced(bob);
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.examination_cut_after, kMaxExaminedEntries);
  EXPECT_EQ(format_sync_report(report),
            "Bureau : dossier partagé trop rempli : seules ses 10\u00a0000 premières entrées examinées");
}

}  // namespace
}  // namespace reraderavi
